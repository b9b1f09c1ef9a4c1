// The start of every process, whatever its role.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <type_traits>
#include <vector>

#include "base/handles.h"
#include "base/log.h"
#include "base/utf.h"
#include "hardware_protector/hardware_hash.h"
#include "main/cli.h"
#include "main/roles.h"
#include "updater/update_guard.h"
#include "win_helpers/hex_text.h"

namespace {

// The log target for every entry this file writes.
constexpr std::string_view kTarget = "desktop_client";

// Words after the program's path, split by the system's rules for quotes and backslashes.
std::variant<std::vector<std::string>, CliExit> command_words() {
  int count = 0;
  // CommandLineToArgvW splits the line by the system's quoting rules, and argv owns the returned
  // array for this scope. The loop starts at 1 because entry 0 is the program's path.
  const local_mem<LPWSTR> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv) return CliExit{2, "", "error: the command line cannot be read\n"};
  std::vector<std::string> words;
  std::optional<CliExit> bad;
  // Stops at the first bad word, whose index counts the program path as 0. A bad third word after
  // the path is reported as "argument 3".
  for (int i = 1; i < count && !bad; ++i) {
    auto word = utf16_to_utf8(argv.get()[i]);
    if (word) words.push_back(std::move(*word));
    else bad = CliExit{2, "", "error: argument " + std::to_string(i) + " is not valid Unicode: " + word.error() + "\n"};
  }
  if (bad) return *bad;
  return words;
}

// ExitProcess never returns, so [[noreturn]] lets the visitor's branches that end here leave out a
// return value.
[[noreturn]] void exit_process(int code) { ExitProcess(static_cast<UINT>(code)); }

template <class Result>
[[noreturn]] void finish(const Result& result, const char* success_line, const char* failure_prefix) {
  if (result) {
    if (success_line) log_info(kTarget, success_line);
    exit_process(0);
  }
  // ContextError values are logged by their outermost text, and plain string errors are appended
  // as they are.
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result.error())>, ContextError>)
    log_error(kTarget, std::string(failure_prefix) + result.error().outermost());
  else
    log_error(kTarget, std::string(failure_prefix) + result.error());
  exit_process(1);
}

// Only the UI paths return, and their result becomes wmain's exit code. Every other branch ends
// the process in finish or exit_process.
int dispatch(const Cli& cli) {
  if (!cli.command) return run_ui(false);
  return std::visit(
      [](const auto& c) -> int {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, commands::InstallUpgradeTask>) {
          finish(install_upgrade_task(), "Successfully installed the task.", "Failed to install the task: ");
        } else if constexpr (std::is_same_v<C, commands::UninstallUpgradeTask>) {
          finish(uninstall_upgrade_task(), "Successfully uninstalled the task.", "Failed to uninstall the task: ");
        } else if constexpr (std::is_same_v<C, commands::Update>) {
          finish(run_update(), nullptr, "Failed to update: ");
        } else if constexpr (std::is_same_v<C, commands::DoUpdateBackgroundTask>) {
          finish(do_update_background_task(c.msi_path, c.original_exe_path), nullptr,
                 "Failed to do update background task: ");
        } else if constexpr (std::is_same_v<C, commands::RunUi>) {
          return run_ui(false);
        } else if constexpr (std::is_same_v<C, commands::Silent>) {
          return run_ui(true);
        } else if constexpr (std::is_same_v<C, commands::InstallWebView>) {
          finish(install_webview(), "Successfully installed or checked WebView.", "Failed to install WebView: ");
        } else {
          // Adding an alternative to Commands without a branch here fails to compile.
          static_assert(std::is_same_v<C, commands::HardwareHash>);
          const auto hash = compute_hardware_hash();
          // finish never returns, so the hash is read below only when it was computed.
          if (!hash) finish(hash, nullptr, "Failed to get hardware hash: ");
          write_stdout_raw(to_hex_string(*hash));  // no line end: the reader takes the last line
          exit_process(0);
        }
      },
      *cli.command);
}

}  // namespace

int wmain() {
  // Logging starts first so that each early exit below can be logged.
  init_logging();
  // This check comes before parsing, so while an update runs even help or version requests end at
  // once with code 0.
  if (is_update_running()) {
    log_info(kTarget, "Terminating because of running update.");
    exit_process(0);
  }
  auto words = command_words();
  // A command line that cannot be read only writes to standard error and exits with code 2.
  if (auto* early = std::get_if<CliExit>(&words)) {
    write_stderr_raw(early->err);
    exit_process(early->code);
  }
  auto parsed = parse_command_line(std::get<std::vector<std::string>>(words));
  // Help and version exit with code 0 and an error exits with code 2. Both streams are written,
  // since either may be empty.
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    write_stdout_raw(exit->out);
    write_stderr_raw(exit->err);
    exit_process(exit->code);
  }
  return dispatch(std::get<Cli>(parsed));
}
