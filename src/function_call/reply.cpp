#include "function_call/reply.h"

#include "function_call/json_text.h"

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

// What the reply will about need: one allocation instead of a growing string's many copies.
size_t size_hint(const ReplyOutcome& outcome) {
  if (!outcome) return outcome.error().size() + 48;
  if (const auto* rows = std::get_if<SqlRows>(&*outcome)) return rows->json.size() + 48;
  if (const auto* text = std::get_if<std::string>(&*outcome)) return text->size() + text->size() / 16 + 48;
  return 48;
}

}  // namespace

std::string write_reply(std::int64_t call_id, const ReplyOutcome& outcome) {
  std::string out;
  out.reserve(size_hint(outcome));
  out += "{\"callId\":";
  out += std::to_string(call_id);
  if (outcome) {
    out += ",\"result\":";
    std::visit(ValueText{out}, *outcome);
  } else {
    out += ",\"error\":";
    append_json_string(out, outcome.error());
  }
  out += '}';
  return out;
}
