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

}  // namespace

std::string write_reply(std::int64_t call_id, const ReplyOutcome& outcome) {
  std::string out = "{\"callId\":" + std::to_string(call_id);
  if (outcome) {
    out += ",\"result\":";
    std::visit(ValueText{out}, *outcome);
  } else {
    out += ",\"error\":";
    append_json_string(out, outcome.error());
  }
  return out + '}';
}
