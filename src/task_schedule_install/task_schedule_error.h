#pragma once
// The error of installing and removing the scheduled task, and its display text.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <variant>

// What a failing call left on the thread as restricted error information, read when the
// error value is made.
struct RestrictedErrorDetails {
  HRESULT error;                       // the HRESULT the information reports
  std::string description;             // its plain description
  std::string restricted_description;
};

struct ComError {
  HRESULT hresult;
  std::optional<RestrictedErrorDetails> restricted;
};

// The generated task definition does not parse; the parser's message is not kept.
struct InvalidXml {};

using TaskScheduleError = std::variant<ComError, InvalidXml>;

template <class T>
using TaskResult = std::expected<T, TaskScheduleError>;

// The error of a COM call that failed with `hr`, with the thread's restricted error
// information if the call left one (taken through GetErrorInfo, which clears it).
ComError com_error(HRESULT hr);

// A call that reported success but delivered no interface.
inline ComError missing_interface_error() { return ComError{0, std::nullopt}; }

// The message (restricted description when it reports the same HRESULT, else the system's
// text), trailing blanks and control white space removed, then " (0x........)"; the
// HRESULT alone when there is no message.
std::string com_error_text(const ComError& error);

std::string fmt_task_schedule_error(const TaskScheduleError& error);
