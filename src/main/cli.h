#pragma once
// The command line: the model, its definition and parsing.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace commands {
struct InstallUpgradeTask {};
struct UninstallUpgradeTask {};
struct Update {};
struct DoUpdateBackgroundTask {
  std::string msi_path;
  std::string original_exe_path;
};
struct RunUi {};
struct Silent {};
struct InstallWebView {};
struct HardwareHash {};
}  // namespace commands

using Commands = std::variant<commands::InstallUpgradeTask, commands::UninstallUpgradeTask, commands::Update,
                              commands::DoUpdateBackgroundTask, commands::RunUi, commands::Silent,
                              commands::InstallWebView, commands::HardwareHash>;

struct Cli {
  std::optional<Commands> command;  // absent: no subcommand given, handled as RunUi
};

// A request that ends the process right away: help and version (code 0) or a command-line
// error (code 2), with what goes to standard output and standard error.
struct CliExit {
  int code;
  std::string out;
  std::string err;
};

// `words` are the command-line words after the program's path, as UTF-8.
std::variant<Cli, CliExit> parse_command_line(const std::vector<std::string>& words);
