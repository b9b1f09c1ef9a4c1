/*
 * Turns Windows error codes into text. system_message asks FormatMessageW for a system or module
 * message and trims its trailing whitespace. system_error_text appends the code, and hresult_text
 * adds the HRESULT in hex.
 */
#include "system/system_error.h"

#include <cstdio>

#include "base/handles.h"
#include "base/utf.h"

std::string system_message(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module, code, 0,
                                 reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const local_mem<wchar_t> owned(buffer);
  std::wstring_view message = n && buffer ? std::wstring_view(buffer, n) : std::wstring_view();
  // Codes 9–13 are tab through carriage return, so the message's line ending is removed.
  while (!message.empty() && (message.back() == L' ' || (message.back() >= 9 && message.back() <= 13)))
    message.remove_suffix(1);
  return utf16_to_utf8_lossy(message);
}

std::string system_error_text(DWORD code) {
  std::string text = system_message(code);
  // An unknown code 1234 gives "Unknown error (os error 1234)".
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return system_error_text(GetLastError()); }

std::string hresult_hex(HRESULT hr) {
  char text[16];
  // Eight hex digits after "0x" need 11 bytes with the NUL, which fits in 16.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::string hresult_text(HRESULT hr) { return "HRESULT " + hresult_hex(hr) + ": " + system_error_text(static_cast<DWORD>(hr)); }
