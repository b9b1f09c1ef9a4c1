#pragma once
// A local-API request as the client reads it from a page's web message: the call with its
// arguments, and, read separately from the same text, the call number.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct ExecDbQuery {
  std::string sql;
  std::vector<std::string> params;
  friend bool operator==(const ExecDbQuery&, const ExecDbQuery&) = default;
};
struct Version {
  friend bool operator==(const Version&, const Version&) = default;
};
struct SetOverlayOpen {
  bool open = false;
  friend bool operator==(const SetOverlayOpen&, const SetOverlayOpen&) = default;
};
struct SetClipboardString {
  std::string data;
  friend bool operator==(const SetClipboardString&, const SetClipboardString&) = default;
};
struct BeginOverlayWindowDrag {
  friend bool operator==(const BeginOverlayWindowDrag&, const BeginOverlayWindowDrag&) = default;
};
struct SetOverlayMinimized {
  bool minimized = false;
  friend bool operator==(const SetOverlayMinimized&, const SetOverlayMinimized&) = default;
};
struct OpenConfiguration {
  std::string configuration;
  friend bool operator==(const OpenConfiguration&, const OpenConfiguration&) = default;
};
struct StartFlashing {
  friend bool operator==(const StartFlashing&, const StartFlashing&) = default;
};
struct StopFlashing {
  friend bool operator==(const StopFlashing&, const StopFlashing&) = default;
};
struct SetEncryptedValue {
  std::string key;
  std::string value;
  friend bool operator==(const SetEncryptedValue&, const SetEncryptedValue&) = default;
};
struct GetEncryptedValue {
  std::string key;
  friend bool operator==(const GetEncryptedValue&, const GetEncryptedValue&) = default;
};
struct Keepalive {
  friend bool operator==(const Keepalive&, const Keepalive&) = default;
};

// The variant index is the call's number in the dispatch and in the list of wire names.
using FunctionCall =
    std::variant<ExecDbQuery, Version, SetOverlayOpen, SetClipboardString, BeginOverlayWindowDrag,
                 SetOverlayMinimized, OpenConfiguration, StartFlashing, StopFlashing, SetEncryptedValue,
                 GetEncryptedValue, Keepalive>;

// The names under "function" on the wire, in variant order.
inline constexpr std::array<std::string_view, std::variant_size_v<FunctionCall>> FUNCTION_WIRE_NAMES = {
    "execDbQuery",       "version",           "setOverlayOpen", "setClipboardString",
    "beginOverlayWindowDrag", "setOverlayMinimized", "openConfiguration", "startFlashing",
    "stopFlashing",      "setEncryptedValue", "getEncryptedValue", "keepalive"};

struct HasCallId {
  std::int64_t call_id = 0;
  friend bool operator==(const HasCallId&, const HasCallId&) = default;
};

// Both readings take the whole message text (UTF-8) and answer the value or the reader's
// error message, with the line and column where reading stopped.
std::expected<FunctionCall, std::string> read_function_call(std::string_view utf8_text);
std::expected<HasCallId, std::string> read_call_id(std::string_view utf8_text);

// The call for the debug log: variant name and fields, leaving out the value of
// SetEncryptedValue and the text of SetClipboardString.
std::string fmt_function_call_debug(const FunctionCall& call);
