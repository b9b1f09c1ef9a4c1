// The debug text of a call: `Name { field: value, ... }`, or the bare name for a call without
// fields to show. Secret fields of the page are never shown.
#include <tuple>

#include "function_call/function_call.h"
#include "function_call/json_text.h"

namespace {

std::string shown(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string shown(bool value) { return value ? "true" : "false"; }

std::string shown(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    append_json_string(out, texts[i]);
  }
  return out + "]";
}

}  // namespace

std::string fmt_function_call_debug(const FunctionCall& call) {
  const CallRow& row = CALLS[call.index()];
  std::string shown_fields;
  std::visit(
      [&](const auto& c) {
        std::apply(
            [&](const auto&... values) {
              size_t i = 0;
              const auto show = [&](const auto& value) {
                const CallField& field = row.fields[i++];
                if (field.secret) return;
                if (!shown_fields.empty()) shown_fields += ", ";
                shown_fields += std::string(field.name) + ": " + shown(value);
              };
              (show(values), ...);
            },
            c.fields());
      },
      call);
  if (shown_fields.empty()) return std::string(row.name);
  return std::string(row.name) + " { " + shown_fields + " }";
}
