#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <variant>

#include "function_call/function_call.h"
#include "function_call/json_events.h"
#include "function_call/local_api_calls.h"
#include "function_call/request_sinks.h"

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The names of the secret fields of all calls, each once.
constexpr auto SECRET_NAMES = [] {
  std::array<std::string_view, 2 * CALLS.size()> names{};
  size_t count = 0;
  for (const CallRow& row : CALLS)
    for (const CallField& field : row.field_list())
      if (field.secret && std::find(names.begin(), names.begin() + count, field.name) == names.begin() + count)
        names[count++] = field.name;
  return std::pair(names, count);
}();

bool is_secret_name(std::string_view quoted) {
  if (quoted.size() < 2) return false;
  const std::string_view name = quoted.substr(1, quoted.size() - 2);
  return std::find(SECRET_NAMES.first.begin(), SECRET_NAMES.first.begin() + SECRET_NAMES.second, name) !=
         SECRET_NAMES.first.begin() + SECRET_NAMES.second;
}

}  // namespace

// For a text that cannot be read: every member named as a secret field of any call keeps its name, and
// its value, a string, another single token, or a whole object or array, becomes "". Nothing
// else changes.
std::string blank_secret_members(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    const size_t start = i++;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    i = std::min(i + 1, text.size());
    const std::string_view token = text.substr(start, i - start);
    out += token;
    if (!is_secret_name(token)) continue;
    size_t j = i;
    while (j < text.size() && is_json_space(text[j])) ++j;
    if (j >= text.size() || text[j] != ':') continue;
    ++j;
    while (j < text.size() && is_json_space(text[j])) ++j;
    out.append(text.substr(i, j - i));
    if (j < text.size() && text[j] == '"') {
      ++j;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out += "\"\"";
    } else if (j < text.size() && (text[j] == '{' || text[j] == '[')) {
      // A page that forgot to turn its value into text: the whole structure is the secret.
      for (int depth = 0; j < text.size();) {
        const char c = text[j];
        if (c == '"') {
          ++j;
          while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
          j = std::min(j + 1, text.size());
          continue;
        }
        ++j;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) break;
      }
      out += "\"\"";
    } else if (j < text.size()) {
      while (j < text.size() && text[j] != ',' && text[j] != '}' && text[j] != ']' && !is_json_space(text[j])) ++j;
      out += "\"\"";
    }
    i = j;
  }
  return out;
}

namespace {

// Copies a readable request event by event, without the members of its "args" that are
// secret. Never through a document: writing one out recurses once per level, and a page may
// nest a skipped member 100 000 deep.
class WithoutArgsMembers : public LogCopy {
 public:
  void leave_out(std::span<const std::string_view> members) override { members_ = members; }
  std::string text() const override { return std::string(buffer_.GetString(), buffer_.GetSize()); }

  std::optional<std::string> on_event(const JsonEvent& event) override {
    if (leaving_out_) {
      if (left_out_.step(event)) leaving_out_ = false;
      return std::nullopt;
    }
    const bool value_of_args = next_is_args_;
    next_is_args_ = false;
    const auto size = static_cast<rapidjson::SizeType>(event.text.size());
    switch (event.kind) {
      case JsonEventKind::Key:
        if (args_depth_ != 0 && depth_ == args_depth_ &&
            std::find(members_.begin(), members_.end(), event.text) != members_.end()) {
          leaving_out_ = true;  // the name and its value, whatever it holds
          left_out_ = {};
          return std::nullopt;
        }
        next_is_args_ = depth_ == 1 && event.text == "args";
        writer_.Key(event.text.data(), size);
        break;
      case JsonEventKind::StartObject:
        ++depth_;
        if (value_of_args) args_depth_ = depth_;
        writer_.StartObject();
        break;
      case JsonEventKind::StartArray:
        ++depth_;
        writer_.StartArray();
        break;
      case JsonEventKind::EndObject:
      case JsonEventKind::EndArray:
        if (depth_ == args_depth_) args_depth_ = 0;
        --depth_;
        event.kind == JsonEventKind::EndObject ? writer_.EndObject() : writer_.EndArray();
        break;
      case JsonEventKind::Null: writer_.Null(); break;
      case JsonEventKind::Boolean: writer_.Bool(event.boolean); break;
      // Numbers as written, also those beyond the range of a double.
      case JsonEventKind::Number: writer_.RawValue(event.text.data(), event.text.size(), rapidjson::kNumberType); break;
      case JsonEventKind::String: writer_.String(event.text.data(), size); break;
    }
    return std::nullopt;
  }

 private:
  std::span<const std::string_view> members_;
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_{buffer_};
  size_t depth_ = 0;           // containers open around the next event
  size_t args_depth_ = 0;      // the depth inside the top-level "args" object, 0 elsewhere
  bool next_is_args_ = false;  // the name just written is the top-level "args"
  bool leaving_out_ = false;
  JsonValueTracker left_out_;
};

}  // namespace

std::unique_ptr<LogCopy> log_copy() { return std::make_unique<WithoutArgsMembers>(); }

std::span<const std::string_view> secret_fields(size_t variant) {
  static constexpr auto table = [] {
    std::array<std::pair<std::array<std::string_view, 2>, size_t>, CALLS.size()> out{};
    for (size_t v = 0; v < CALLS.size(); ++v)
      for (const CallField& field : CALLS[v].field_list())
        if (field.secret) out[v].first[out[v].second++] = field.name;
    return out;
  }();
  return {table[variant].first.data(), table[variant].second};
}

std::string without_secret_fields(std::string_view text, size_t variant) {
  const auto secrets = secret_fields(variant);
  if (secrets.empty()) return std::string(text);
  WithoutArgsMembers copy;
  copy.leave_out(secrets);
  if (!read_json_events(text, 0, text.size(), copy)) return blank_secret_members(text);
  return copy.text();
}

std::string message_text_for_log(std::string_view message) {
  const auto call = read_function_call(message);
  if (!call) return blank_secret_members(message);
  return without_secret_fields(message, call->index());
}
