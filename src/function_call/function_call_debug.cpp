// The debug text of a call: `Name { field: value, ... }`, or the bare name for variants
// without fields. The value of SetEncryptedValue and the text of SetClipboardString are secrets
// of the page and are never shown.
#include <type_traits>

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

template <class T>
std::string field(std::string_view name, const T& value) {
  return std::string(name) + ": " + shown(value);
}

std::string with_fields(std::string_view name, std::initializer_list<std::string> fields) {
  std::string out(name);
  out += " { ";
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ", ";
    out += f;
    first = false;
  }
  return out + " }";
}

struct DebugText {
  std::string operator()(const ExecDbQuery& c) const {
    return with_fields("ExecDbQuery", {field("sql", c.sql), field("params", c.params)});
  }
  std::string operator()(const Version&) const { return "Version"; }
  std::string operator()(const SetOverlayOpen& c) const { return with_fields("SetOverlayOpen", {field("open", c.open)}); }
  std::string operator()(const SetClipboardString&) const { return "SetClipboardString"; }
  std::string operator()(const BeginOverlayWindowDrag&) const { return "BeginOverlayWindowDrag"; }
  std::string operator()(const SetOverlayMinimized& c) const {
    return with_fields("SetOverlayMinimized", {field("minimized", c.minimized)});
  }
  std::string operator()(const OpenConfiguration& c) const {
    return with_fields("OpenConfiguration", {field("configuration", c.configuration)});
  }
  std::string operator()(const StartFlashing&) const { return "StartFlashing"; }
  std::string operator()(const StopFlashing&) const { return "StopFlashing"; }
  std::string operator()(const SetEncryptedValue& c) const { return with_fields("SetEncryptedValue", {field("key", c.key)}); }
  std::string operator()(const GetEncryptedValue& c) const { return with_fields("GetEncryptedValue", {field("key", c.key)}); }
  std::string operator()(const Keepalive&) const { return "Keepalive"; }
};

}  // namespace

std::string fmt_function_call_debug(const FunctionCall& call) { return std::visit(DebugText{}, call); }
