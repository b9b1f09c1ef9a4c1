/*
 * Parses the program's command-line words with CLI11 into one chosen command or an exit with text
 * to print. Every call builds a fresh Definition holding the parser, the subcommand objects in the
 * order of kSubcommands, and the variables the options write into. After parsing, chosen_command
 * reads which subcommand was seen, and help_request answers the separate help subcommand.
 */
#include "main/cli.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>

namespace {

struct Subcommand {
  const char* name;
  const char* help;
};

// Order matters: subs, chosen_command and the positional options index this table by position,
// index 3 being do-update-background-task.
constexpr Subcommand kSubcommands[] = {
    {"install-upgrade-task", "Install background/task services"},
    {"uninstall-upgrade-task", "Uninstall background/task services"},
    {"update", "Download update msi and start the update process"},
    {"do-update-background-task", "Run the background task (requires MSI path and original EXE path)"},
    {"run-ui", "Run the UI (default if no command is given)"},
    {"silent", "Run silently with no UI or output"},
    {"install-web-view", "Install WebView2 runtime"},
    {"hardware-hash", "Get hardware hash in hex format"},
};

struct Definition {
  std::unique_ptr<CLI::App> app;
  CLI::App* subs[std::size(kSubcommands)] = {};
  CLI::App* help = nullptr;
  std::string msi_path, original_exe_path;
  std::vector<std::string> help_topics;
};

std::unique_ptr<Definition> build_cli_command() {
  auto d = std::make_unique<Definition>();
  d->app = std::make_unique<CLI::App>("", "desktop-client");
  CLI::App& app = *d->app;
  app.set_version_flag("-V,--version", "desktop-client 0.1.0");
  // Zero or one subcommand; with none, chosen_command yields no command.
  app.require_subcommand(0, 1);
  app.failure_message(CLI::FailureMessage::help);
  for (size_t i = 0; i < std::size(kSubcommands); ++i) {
    d->subs[i] = app.add_subcommand(kSubcommands[i].name, kSubcommands[i].help);
  }
  CLI::App* bg = d->subs[3];
  bg->add_option("msi_path", d->msi_path, "Path to the MSI installer")->required()->type_name("MSI_PATH");
  bg->add_option("original_exe_path", d->original_exe_path,
                 "Path to the original executable that will be updated")
      ->required()
      ->type_name("ORIGINAL_EXE_PATH");
  // Added outside the table, so help_request's search over subs never matches "help" itself.
  d->help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  d->help->add_option("subcommand", d->help_topics, "The subcommand whose help to print")->type_name("COMMAND");
  return d;
}

std::optional<Commands> chosen_command(const Definition& d) {
  const auto is = [&](size_t i) { return d.subs[i]->parsed(); };
  if (is(0)) return commands::InstallUpgradeTask{};
  if (is(1)) return commands::UninstallUpgradeTask{};
  if (is(2)) return commands::Update{};
  if (is(3)) return commands::DoUpdateBackgroundTask{d.msi_path, d.original_exe_path};
  if (is(4)) return commands::RunUi{};
  if (is(5)) return commands::Silent{};
  if (is(6)) return commands::InstallWebView{};
  if (is(7)) return commands::HardwareHash{};
  return std::nullopt;
}

// The parser prints a selected subcommand's help from help(); the `help` subcommand asks
// the formatter directly for the text it names.
std::string help_text(CLI::App* app, const std::string& usage_name) {
  return app->get_formatter()->make_help(app, usage_name, CLI::AppFormatMode::Normal);
}

CliExit help_request(const Definition& d) {
  if (d.help_topics.empty()) return {0, help_text(d.app.get(), "desktop-client"), ""};
  const std::string& topic = d.help_topics.front();
  for (CLI::App* sub : d.subs)
    if (sub->get_name() == topic && d.help_topics.size() == 1) return {0, help_text(sub, "desktop-client " + topic), ""};
  return {2, "", "error: unrecognized subcommand '" + topic + "'\n\n" + help_text(d.app.get(), "desktop-client")};
}

}  // namespace

std::variant<Cli, CliExit> parse_command_line(const std::vector<std::string>& words) {
  const auto d = build_cli_command();
  std::vector<std::string> reversed(words.rbegin(), words.rend());  // the parser takes them last-first
  try {
    d->app->parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    // CLI11's exit writes the text for the error, including --help and --version output, to the
    // streams and returns its code; every nonzero code becomes 2.
    const int code = d->app->exit(e, out, err);
    return CliExit{code == 0 ? 0 : 2, out.str(), err.str()};
  }
  // Only one subcommand can be parsed, so when help was, chosen_command would find nothing.
  if (d->help->parsed()) return help_request(*d);
  return Cli{chosen_command(*d)};
}
