/*
 * Builds and formats the Task Scheduler errors. com_error runs right after a failed call: it takes
 * the thread's error object and keeps any restricted details the object offers. com_error_text
 * prefers those details when they report the same HRESULT, else the system's message, and appends
 * the hexadecimal code. fmt_task_schedule_error wraps that text for display, with fixed texts for
 * invalid XML and for access denied.
 */
#include "task_schedule_install/task_schedule_error.h"

#include <oleauto.h>

#include "base/com_ptr.h"
#include "base/utf.h"
#include "system/system_error.h"
#include "task_schedule_install/restricted_error_info.h"

namespace {

// Out-parameter BSTRs are owned from the moment the call fills them.
struct bstr_out {
  BSTR value = nullptr;
  bstr_out() = default;
  bstr_out(const bstr_out&) = delete;
  bstr_out& operator=(const bstr_out&) = delete;
  // Frees whatever the call stored, even when it failed or filled only some of the strings.
  ~bstr_out() { SysFreeString(value); }
  std::string text() const { return value ? utf16_to_utf8_lossy({value, SysStringLen(value)}) : std::string(); }
};

void trim_trailing_white_space(std::string& text) {
  while (!text.empty() && ((text.back() >= 9 && text.back() <= 13) || text.back() == ' ')) text.pop_back();
}

}  // namespace

ComError com_error(HRESULT hr) {
  ComError error{hr, std::nullopt};
  com_ptr<IErrorInfo> info;
  // S_FALSE means no error object is set. The object is taken off the thread, so a second call
  // would find nothing.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return error;
  com_ptr<IRestrictedErrorInfo> restricted;
  if (FAILED(info->QueryInterface(kIidRestrictedErrorInfo, restricted.put_void())) || !restricted) return error;
  bstr_out description, restricted_description, capability_sid;
  HRESULT reported = S_OK;
  if (SUCCEEDED(restricted->GetErrorDetails(&description.value, &reported, &restricted_description.value,
                                            &capability_sid.value)))
    error.restricted = RestrictedErrorDetails{reported, description.text(), restricted_description.text()};
  return error;
}

std::string com_error_text(const ComError& error) {
  std::string message;
  // Details that report another HRESULT are never shown as this error's message.
  if (error.restricted && error.restricted->error == error.hresult)
    message = error.restricted->restricted_description.empty() ? error.restricted->description
                                                              : error.restricted->restricted_description;
  else
    message = system_message(static_cast<DWORD>(error.hresult));
  trim_trailing_white_space(message);
  const std::string hex = hresult_hex(error.hresult);
  // With no message at all, E_FAIL gives just "0x80004005".
  return message.empty() ? hex : message + " (" + hex + ")";
}

std::string fmt_task_schedule_error(const TaskScheduleError& error) {
  if (std::holds_alternative<InvalidXml>(error)) return "Internally generated task xml is invalid";
  const ComError& com = std::get<ComError>(error);
  if (com.hresult == E_ACCESSDENIED)
    return "You do not have the required permissions. Maybe you should retry as Administrator?";
  return "Failed with error '" + com_error_text(com) + "'";
}
