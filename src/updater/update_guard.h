#pragma once
#include <string>

// True while an update holds the lock next to the executable and this process is not the
// updater itself: every other start must step aside.
bool is_update_running();

// The rule on its own: the lock exists and the file name is not exactly "updater.exe".
bool update_guard_applies(const std::wstring& exe_file_name, bool lock_exists);
