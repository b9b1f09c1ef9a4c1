#pragma once
// The operations the entry point dispatches to, one per role of the program.
#include <expected>
#include <string>

#include "base/context_error.h"

// The user-interface path; returns the process's exit code.
int run_ui(bool silent);
std::expected<void, std::string> install_upgrade_task();    // error: the task error's text
std::expected<void, std::string> uninstall_upgrade_task();  // error: the task error's text
ContextResult<void> run_update();
ContextResult<void> do_update_background_task(const std::string& msi_path, const std::string& original_exe_path);
ContextResult<void> install_webview();
