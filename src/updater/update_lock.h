#pragma once
// updater.lock: held open by the running updater with share mode 0 and deleted by the system
// when its handle closes, so its existence alone marks an update in progress.
#include <expected>
#include <string>

#include "base/handles.h"

// The lock beside the given executable: its file name replaced by "updater.lock".
std::wstring update_lock_path(const std::wstring& exe_path);

// Creates (or takes over and empties) the lock, delete-on-close, shared with nobody; the
// error is the system's code.
std::expected<unique_handle, unsigned long> create_update_lock(const std::wstring& lock_path);

enum class UpdateLockState {
  Absent,
  Held,   // an updater holds it open: opening it is a sharing violation
  Stale,  // something no updater holds: a file left over from an update that never ended, one
          // this user may not open, a directory of that name
};

// Looks at the lock without keeping it open. Only a sharing violation means an updater holds it:
// an updater creates it and keeps it shared with nobody, so any other failure to open it (access
// denied, a directory) is not an update running, and stopping there would stop every start.
UpdateLockState update_lock_state(const std::wstring& lock_path);

// What a failed opening of the lock means: `exists` tells whether anything stands at its path.
UpdateLockState update_lock_state_after_open_error(unsigned long error, bool exists);
