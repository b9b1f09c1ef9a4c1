/*
 * Locates, creates and probes updater.lock. The updater holds it through create_update_lock, and
 * other processes call update_lock_state, which tells a held lock from a leftover by the error of
 * its own open attempt.
 */
#include "updater/update_lock.h"

#include <windows.h>


std::wstring update_lock_path(const std::wstring& exe_path) {
  const size_t sep = exe_path.find_last_of(L"\\/");
  return (sep == std::wstring::npos ? std::wstring() : exe_path.substr(0, sep + 1)) + L"updater.lock";
}

std::expected<unique_handle, unsigned long> create_update_lock(const std::wstring& lock_path) {
  unique_handle lock(CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!lock) return std::unexpected(GetLastError());
  return lock;
}

UpdateLockState update_lock_state(const std::wstring& lock_path) {
  // Opened and closed at once: while it is open, an updater starting now could not take it.
  unique_handle probe(CreateFileW(lock_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The open succeeded, so nobody holds the file shared with nobody, and whatever stands there is
  // a leftover.
  if (probe) return UpdateLockState::Stale;
  const DWORD error = GetLastError();
  return update_lock_state_after_open_error(error, GetFileAttributesW(lock_path.c_str()) != INVALID_FILE_ATTRIBUTES);
}

UpdateLockState update_lock_state_after_open_error(unsigned long error, bool exists) {
  if (error == ERROR_SHARING_VIOLATION) return UpdateLockState::Held;
  return exists ? UpdateLockState::Stale : UpdateLockState::Absent;
}
