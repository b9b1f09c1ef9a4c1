/*
 * Reads the running executable's full path, growing the buffer until it fits, and splits Windows
 * paths into directory and file name at the last backslash or slash.
 */
#include "system/exe_path.h"

#include <windows.h>

#include "system/system_error.h"

std::expected<std::wstring, std::string> current_exe_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(last_error_text());
    // A result equal to the buffer size means truncation. The size doubles from 260 to 33280, and
    // a truncation at that size gives the error.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= 32768) return std::unexpected(system_error_text(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring path_directory(const std::wstring& path) {
  const size_t sep = path.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return std::wstring();
  // "C:\x" keeps "C:\" and "\x" keeps "\", while "C:\dir\f" gives "C:\dir".
  const bool at_root = sep == 0 || (sep == 2 && path[1] == L':');
  return path.substr(0, at_root ? sep + 1 : sep);
}

std::wstring path_file_name(const std::wstring& path) {
  const size_t sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}
