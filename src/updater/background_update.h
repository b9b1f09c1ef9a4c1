#pragma once
// The background update, run as updater.exe: takes the lock, ends what still runs from the
// program's path, verifies and installs the package, releases the lock and has the updater
// copy deleted.
#include <windows.h>

#include <string>
#include <vector>

#include "base/context_error.h"
#include "updater/updater_system.h"

ContextResult<void> do_update_background_task(const std::string& msi_path, const std::string& original_exe_path);
ContextResult<void> do_update_background_task(const std::string& msi_path, const std::string& original_exe_path,
                                              UpdaterSystem& system);

// Ids of every process whose executable path equals `path` (see exe_paths_equal), in the
// order of the process table; processes whose path cannot be read are skipped.
std::vector<DWORD> find_pids_by_exe_path(const std::wstring& path, UpdaterSystem& system = real_updater_system());

// Runs the Windows Installer silently on the package and waits for it. Exit codes 0, 1641 and
// 3010 are success (the last two ask for a restart); any other code is an error.
ContextResult<void> run_msi_update(const std::wstring& msi_path, UpdaterSystem& system = real_updater_system());
