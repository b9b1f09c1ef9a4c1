/*
 * Turns a Win32 error code into the system's message followed by the code's number, with "Unknown
 * error" when the system gives no text.
 */
#include "base/system_error.h"

#include "base/utf.h"

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = n && buffer ? std::wstring(buffer, n) : std::wstring();
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the buffer, so it is freed with
  // LocalFree.
  if (buffer) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  std::string text = utf16_to_utf8_lossy(message);
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return system_error_text(GetLastError()); }
