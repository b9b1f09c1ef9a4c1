#include "updater/update_guard.h"

#include <windows.h>

#include "base/log.h"
#include "system/exe_path.h"
#include "updater/update_lock.h"

bool is_update_running() {
  const auto exe = current_exe_path();
  if (!exe) return false;
  if (path_file_name(*exe) == L"updater.exe") return false;  // case counts: "Updater.exe" is stopped
  // Only a lock that an updater holds open stops the start. Anything else at its path (a file left
  // over from an update that never ended, one this user may not open) would stop every start for ever.
  switch (update_lock_state(update_lock_path(*exe))) {
    case UpdateLockState::Absent:
      return false;
    case UpdateLockState::Stale:
      log_warn("desktop_client::updater", "Ignoring stale update lock");
      return false;
    case UpdateLockState::Held:
      return true;
  }
  return true;
}
