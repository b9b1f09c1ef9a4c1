// Roles whose modules are not part of this build yet: each answers an error, never success.
#include "base/log.h"
#include "main/roles.h"

namespace {
// For example, not_available("update") gives "the update role is not available in this build yet".
std::string not_available(const char* role) { return std::string("the ") + role + " role is not available in this build yet"; }
}  // namespace

// Returns 1, which wmain passes on as the exit code.
int run_ui(bool) {
  log_error("desktop_client", "Failed to run the UI: " + not_available("user-interface"));
  return 1;
}
std::expected<void, std::string> install_upgrade_task() { return std::unexpected(not_available("task installation")); }
std::expected<void, std::string> uninstall_upgrade_task() { return std::unexpected(not_available("task removal")); }
// The ContextResult roles wrap the text with context_error, so finish logs it as the outermost
// text.
ContextResult<void> run_update() { return std::unexpected(context_error(not_available("update"))); }
ContextResult<void> do_update_background_task(const std::string&, const std::string&) {
  return std::unexpected(context_error(not_available("background update")));
}
ContextResult<void> install_webview() { return std::unexpected(context_error(not_available("WebView installation"))); }
std::expected<HardwareHash, std::string> compute_hardware_hash() {
  return std::unexpected(not_available("hardware hash"));
}
