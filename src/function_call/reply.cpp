#include "function_call/reply.h"

#include "function_call/json_text.h"

namespace {

struct ValueText {
  std::string& out;
  void operator()(std::nullptr_t) const { out += "null"; }
  void operator()(const std::string& text) const { append_json_string(out, text); }
  void operator()(const SqlRows& rows) const {
    out += '[';
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r > 0) out += ',';
      out += '[';
      for (size_t c = 0; c < rows[r].size(); ++c) {
        if (c > 0) out += ',';
        append_json_string(out, rows[r][c]);
      }
      out += ']';
    }
    out += ']';
  }
};

// What the reply will about need: one allocation instead of a growing string's many copies.
size_t size_hint(const ReplyOutcome& outcome) {
  if (!outcome) return outcome.error().size() + 48;
  if (const auto* rows = std::get_if<SqlRows>(&*outcome)) {
    size_t n = 48;
    for (const auto& row : *rows)
      for (const auto& cell : row) n += cell.size() + 3;
    return n + rows->size() * 3;
  }
  if (const auto* text = std::get_if<std::string>(&*outcome)) return text->size() + 48;
  return 48;
}

}  // namespace

std::string write_reply(std::int64_t call_id, const ReplyOutcome& outcome) {
  std::string out;
  const size_t hint = size_hint(outcome);
  out.reserve(hint + hint / 16);  // room for a few escapes
  out += "{\"callId\":" + std::to_string(call_id);
  if (outcome) {
    out += ",\"result\":";
    std::visit(ValueText{out}, *outcome);
  } else {
    out += ",\"error\":";
    append_json_string(out, outcome.error());
  }
  return out + '}';
}
