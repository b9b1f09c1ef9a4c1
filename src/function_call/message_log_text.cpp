#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <variant>

#include "function_call/function_call.h"
#include "function_call/local_api_calls.h"

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// For a text that cannot be read: every member named "value" or "data" keeps its name, and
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
    if (token != "\"value\"" && token != "\"data\"") continue;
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

// A readable request without the one member of "args" that is secret.
std::string without_args_member(std::string_view text, const char* member) {
  rapidjson::Document doc;
  // Numbers stay numbers: read as strings, the writer would quote them.
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return blank_secret_members(text);
  for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
    if (std::string_view(m->name.GetString(), m->name.GetStringLength()) != "args" || !m->value.IsObject()) continue;
    auto& args = m->value;
    for (auto a = args.MemberBegin(); a != args.MemberEnd();) {
      if (std::string_view(a->name.GetString(), a->name.GetStringLength()) == member) a = args.EraseMember(a);
      else ++a;
    }
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string message_text_for_log(std::string_view message) {
  const auto call = read_function_call(message);
  if (!call) return blank_secret_members(message);
  if (std::holds_alternative<SetEncryptedValue>(*call)) return without_args_member(message, "value");
  if (std::holds_alternative<SetClipboardString>(*call)) return without_args_member(message, "data");
  return std::string(message);
}
