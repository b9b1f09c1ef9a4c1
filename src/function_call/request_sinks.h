#pragma once
// The readers of a request as event sinks, so that one pass over a message text feeds them
// all. Internal to the request readers.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "function_call/function_call.h"
#include "function_call/json_events.h"

struct CallReading : JsonEventSink {
  std::optional<FunctionCall> call;  // once read whole
  // The row of the call, once "function" has been read.
  virtual std::optional<std::size_t> variant() const = 0;
  // Whether events of "args" have been seen.
  virtual bool args_begun() const = 0;
};
std::unique_ptr<CallReading> call_reading(std::string_view text);

struct CallIdReading : JsonEventSink {
  std::optional<HasCallId> call_id;
};
std::unique_ptr<CallIdReading> call_id_reading(std::string_view text);

// A compact copy of the request without the named members of its top-level "args". The names
// may be given while it is being fed, before "args" begins.
struct LogCopy : JsonEventSink {
  virtual void leave_out(std::span<const std::string_view> members) = 0;
  virtual std::string text() const = 0;
};
std::unique_ptr<LogCopy> log_copy();

// The names of the secret fields of the call in row `variant`.
std::span<const std::string_view> secret_fields(std::size_t variant);
// The log forms of message_text_for_log: for a text that is not a call, and for a call.
std::string blank_secret_members(std::string_view text);
std::string without_secret_fields(std::string_view text, std::size_t variant);
