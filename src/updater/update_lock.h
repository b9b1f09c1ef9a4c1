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
  Held,   // an updater holds it open, or it is something that cannot be opened (a directory)
  Stale,  // a plain file that nobody holds: left over from an update that never ended
};

// Looks at the lock without keeping it open: a held lock refuses every other opener.
UpdateLockState update_lock_state(const std::wstring& lock_path);
