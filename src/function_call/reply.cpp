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

// The head with a text after it and the closing brace, in one allocation.
std::string with_text(std::string head, std::string_view text) {
  head.reserve(head.size() + text.size() + text.size() / 16 + 8);
  append_json_string(head, text);
  head += '}';
  return head;
}

// The whole reply for each kind of value, given its head.
struct ReplyText {
  std::string head;
  std::string operator()(std::nullptr_t) { return std::move(head) + "null}"; }
  std::string operator()(const std::string& text) { return with_text(std::move(head), text); }
  std::string operator()(SqlRows& rows) {
    // The rows' buffer has room to spare as it grew: the head moves them along in place.
    std::string out = std::move(rows.json);
    out.insert(0, head);
    out += '}';
    return out;
  }
};

}  // namespace

std::string write_reply(std::int64_t call_id, ReplyOutcome outcome) {
  std::string head = "{\"callId\":" + std::to_string(call_id) + (outcome ? ",\"result\":" : ",\"error\":");
  if (!outcome) return with_text(std::move(head), outcome.error());
  return std::visit(ReplyText{std::move(head)}, *outcome);
}
