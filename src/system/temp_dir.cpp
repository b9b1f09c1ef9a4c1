/*
 * Gets the temporary directory into a fixed buffer, or the system's error text.
 */
#include "system/temp_dir.h"

#include <windows.h>

#include "system/kernel32_dll.h"
#include "system/system_error.h"

std::expected<std::wstring, std::string> system_temp_dir() {
  const auto get_temp_path2 = kernel32::get_temp_path2();
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = get_temp_path2 ? get_temp_path2(MAX_PATH + 2, buffer) : GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0) return std::unexpected(last_error_text());
  // A successful call counts at most MAX_PATH + 1 characters, so a larger count is the size the
  // path would need, not a path.
  if (n > MAX_PATH + 1) return std::unexpected(system_error_text(ERROR_INSUFFICIENT_BUFFER));
  return std::wstring(buffer, n);
}
