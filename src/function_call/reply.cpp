#include "function_call/reply.h"

#include <utility>

#include "function_call/json_text.h"

namespace {

thread_local std::string t_kept_reply;

}  // namespace

void keep_reply_buffer(std::string&& buffer) {
  if (buffer.capacity() > kKeptReplyBytes || buffer.capacity() <= t_kept_reply.capacity()) return;
  t_kept_reply = std::move(buffer);
}

std::string take_reply_buffer() {
  std::string buffer = std::exchange(t_kept_reply, std::string());
  buffer.clear();
  return buffer;
}

SqlRows start_sql_rows() {
  SqlRows rows{.json = take_reply_buffer()};
  rows.json += "[]";
  return rows;
}

void add_sql_row(SqlRows& rows) {
  rows.json.pop_back();  // the closing bracket of the whole array
  rows.json += rows.count++ ? ",[]]" : "[]]";
}

void add_sql_text(SqlRows& rows, std::string_view text) {
  std::string& json = rows.json;
  const bool first = json[json.size() - 3] == '[';  // the last row is still "[]"
  json.resize(json.size() - 2);                      // its bracket and the array's
  if (!first) json += ',';
  append_json_string(json, text);
  json += "]]";
}

namespace {

struct ValueText {
  std::string& out;
  void operator()(std::nullptr_t) const { out += "null"; }
  void operator()(const std::string& text) const { append_json_string(out, text); }
  void operator()(const SqlRows& rows) const { out += rows.json; }
};

// What a reply other than rows will about need: one allocation instead of a growing string's many copies.
size_t size_hint(const ReplyOutcome& outcome) {
  if (!outcome) return outcome.error().size() + 48;
  if (const auto* text = std::get_if<std::string>(&*outcome)) return text->size() + text->size() / 16 + 48;
  return 48;
}

}  // namespace

std::string write_reply(std::int64_t call_id, ReplyOutcome outcome) {
  std::string head = "{\"callId\":" + std::to_string(call_id) + (outcome ? ",\"result\":" : ",\"error\":");
  if (outcome)
    if (auto* rows = std::get_if<SqlRows>(&*outcome)) {
      // The rows' buffer has room to spare as it grew: the head moves them along in place.
      std::string out = std::move(rows->json);
      out.insert(0, head);
      out += '}';
      return out;
    }
  std::string out = std::move(head);
  out.reserve(size_hint(outcome));
  if (outcome)
    std::visit(ValueText{out}, *outcome);
  else
    append_json_string(out, outcome.error());
  out += '}';
  return out;
}
