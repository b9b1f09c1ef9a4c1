#pragma once
// A local-API request as the client reads it from a page's web message: the call with its
// arguments, and, read separately from the same text, the call number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

// One struct per call, its fields in the order of its row in CALLS below; fields() gives
// them in that order to the code that walks the table.
struct ExecDbQuery {
  std::string sql;
  std::vector<std::string> params;
  auto fields() const { return std::tie(sql, params); }
  friend bool operator==(const ExecDbQuery&, const ExecDbQuery&) = default;
};
struct Version {
  auto fields() const { return std::tie(); }
  friend bool operator==(const Version&, const Version&) = default;
};
struct SetOverlayOpen {
  bool open = false;
  auto fields() const { return std::tie(open); }
  friend bool operator==(const SetOverlayOpen&, const SetOverlayOpen&) = default;
};
struct SetClipboardString {
  std::string data;
  auto fields() const { return std::tie(data); }
  friend bool operator==(const SetClipboardString&, const SetClipboardString&) = default;
};
struct BeginOverlayWindowDrag {
  auto fields() const { return std::tie(); }
  friend bool operator==(const BeginOverlayWindowDrag&, const BeginOverlayWindowDrag&) = default;
};
struct SetOverlayMinimized {
  bool minimized = false;
  auto fields() const { return std::tie(minimized); }
  friend bool operator==(const SetOverlayMinimized&, const SetOverlayMinimized&) = default;
};
struct OpenConfiguration {
  std::string configuration;
  auto fields() const { return std::tie(configuration); }
  friend bool operator==(const OpenConfiguration&, const OpenConfiguration&) = default;
};
struct StartFlashing {
  auto fields() const { return std::tie(); }
  friend bool operator==(const StartFlashing&, const StartFlashing&) = default;
};
struct StopFlashing {
  auto fields() const { return std::tie(); }
  friend bool operator==(const StopFlashing&, const StopFlashing&) = default;
};
struct SetEncryptedValue {
  std::string key;
  std::string value;
  auto fields() const { return std::tie(key, value); }
  friend bool operator==(const SetEncryptedValue&, const SetEncryptedValue&) = default;
};
struct GetEncryptedValue {
  std::string key;
  auto fields() const { return std::tie(key); }
  friend bool operator==(const GetEncryptedValue&, const GetEncryptedValue&) = default;
};
struct Keepalive {
  auto fields() const { return std::tie(); }
  friend bool operator==(const Keepalive&, const Keepalive&) = default;
};

// The variant index is the call's row in CALLS and its number in the dispatch.
using FunctionCall =
    std::variant<ExecDbQuery, Version, SetOverlayOpen, SetClipboardString, BeginOverlayWindowDrag,
                 SetOverlayMinimized, OpenConfiguration, StartFlashing, StopFlashing, SetEncryptedValue,
                 GetEncryptedValue, Keepalive>;

// The JSON kind of a field: a string, true/false, or an array of strings.
enum class FieldKind { Text, Boolean, TextList };

struct CallField {
  std::string_view name;  // its member name in "args"
  FieldKind kind;
  bool required = true;  // an absent optional list is empty
  // A secret of the page: never in a log line, a reading error or the page's console.
  bool secret = false;
};

// What the page object offers for a call: a method that posts the call with its fields as
// parameters (the last one, a list, may gather all further arguments), the version answered
// at once by the page, or nothing.
enum class PageMethod { Posts, PostsWithRest, AnswersVersion };

struct CallRow {
  std::string_view name;  // the variant's name, as the debug text and reading errors show it
  std::string_view wire;  // "function" on the wire
  std::string_view method;  // the page object's method
  PageMethod page;
  std::size_t field_count;
  std::array<CallField, 2> fields;

  constexpr std::span<const CallField> field_list() const { return {fields.data(), field_count}; }
};

// The calls of the local API, in variant order. Adding a call: its struct above, its row here,
// its handler in the dispatch.
inline constexpr std::array<CallRow, std::variant_size_v<FunctionCall>> CALLS = {{
    {"ExecDbQuery", "execDbQuery", "execDbQueryAsync", PageMethod::PostsWithRest, 2,
     {{{"sql", FieldKind::Text}, {"params", FieldKind::TextList, false}}}},
    {"Version", "version", "version", PageMethod::AnswersVersion, 0, {}},
    {"SetOverlayOpen", "setOverlayOpen", "setOverlayOpen", PageMethod::Posts, 1, {{{"open", FieldKind::Boolean}}}},
    {"SetClipboardString", "setClipboardString", "setClipboardString", PageMethod::Posts, 1,
     {{{"data", FieldKind::Text, true, true}}}},
    {"BeginOverlayWindowDrag", "beginOverlayWindowDrag", "beginOverlayWindowDrag", PageMethod::Posts, 0, {}},
    {"SetOverlayMinimized", "setOverlayMinimized", "setOverlayMinimized", PageMethod::Posts, 1,
     {{{"minimized", FieldKind::Boolean}}}},
    {"OpenConfiguration", "openConfiguration", "openConfiguration", PageMethod::Posts, 1,
     {{{"configuration", FieldKind::Text}}}},
    {"StartFlashing", "startFlashing", "startFlashing", PageMethod::Posts, 0, {}},
    {"StopFlashing", "stopFlashing", "stopFlashing", PageMethod::Posts, 0, {}},
    {"SetEncryptedValue", "setEncryptedValue", "setEncryptedValue", PageMethod::Posts, 2,
     {{{"key", FieldKind::Text}, {"value", FieldKind::Text, true, true}}}},
    {"GetEncryptedValue", "getEncryptedValue", "getEncryptedValue", PageMethod::Posts, 1, {{{"key", FieldKind::Text}}}},
    {"Keepalive", "keepalive", "keepalive", PageMethod::Posts, 0, {}},
}};

struct HasCallId {
  std::int64_t call_id = 0;
  friend bool operator==(const HasCallId&, const HasCallId&) = default;
};

// Both readings take the whole message text (UTF-8) and answer the value or the reader's
// error message, with the line and column where reading stopped.
std::expected<FunctionCall, std::string> read_function_call(std::string_view utf8_text);
std::expected<HasCallId, std::string> read_call_id(std::string_view utf8_text);

// The whole reading of one message text in one pass over it: the call, the call number as
// read_call_id reads it (the handler uses it only when the call was read), and the text as the
// log may show it (as message_text_for_log gives it).
struct Request {
  std::expected<FunctionCall, std::string> call;
  std::expected<HasCallId, std::string> call_id;
  std::string log_text;
};
Request read_request(std::string_view utf8_text);

// The call for the debug log: variant name and fields, leaving out its secret fields.
std::string fmt_function_call_debug(const FunctionCall& call);
