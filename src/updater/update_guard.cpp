#include "updater/update_guard.h"

#include <windows.h>

#include "base/exe_path.h"

bool update_guard_applies(const std::wstring& exe_file_name, bool lock_exists) {
  return lock_exists && exe_file_name != L"updater.exe";  // case counts: "Updater.exe" is stopped
}

bool is_update_running() {
  const auto exe = current_exe_path();
  if (!exe) return false;
  std::wstring lock = path_directory(*exe);
  if (!lock.empty() && lock.back() != L'\\' && lock.back() != L'/') lock += L'\\';
  lock += L"updater.lock";
  const bool lock_exists = GetFileAttributesW(lock.c_str()) != INVALID_FILE_ATTRIBUTES;
  return update_guard_applies(path_file_name(*exe), lock_exists);
}
