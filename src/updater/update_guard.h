#pragma once
#include <string>

// True while an updater holds the lock next to the executable and this process is not the
// updater itself (its file name exactly "updater.exe"): every other start must step aside.
bool is_update_running();
