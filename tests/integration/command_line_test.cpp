/*
 * Runs the built client as a child process with different command lines and checks its exit code,
 * which of standard output and standard error carries text, and what that text says. A
 * parameterised table covers usage, help and argument errors, and the full help text is matched
 * line by line against regular expressions. The update runs need nothing listening on the loopback
 * port and check the exact log lines of a failed download. A copy of the client in a path that
 * needs escaping installs, replaces and removes its scheduled task. Copies placed beside a held or
 * a leftover updater.lock show when the update guard stops a start.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/handles.h"
#include "test_support.h"

namespace {

// Which of the child's two pipes a case reads; the other one must stay empty.
enum class Stream { Out, Err };

// One table row: the arguments, the exact exit code, and the substrings that must all appear on
// the chosen stream. An empty fragment list checks only the exit code and the silent other stream.
struct Case {
  const char* name;
  std::vector<std::wstring> args;
  DWORD exit_code;
  Stream stream;           // where the fragments must appear; the other stream must be empty
  std::vector<std::string> fragments;
};

// Each row of the Table instantiation below becomes its own test, named after Case::name.
class CommandLine : public testing::TestWithParam<Case> {};

// Every case runs the client with piped output, so no case may produce escape sequences. The exit
// code message prints both streams so a failing case shows what the client said.
TEST_P(CommandLine, ExitCodeAndOutput) {
  const Case& c = GetParam();
  const ProcessResult r = run_process(client_exe(), c.args);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  // Picks the stream the fragments must appear on and the one that must stay empty from the same
  // flag, so the two can never be the same stream.
  const std::string& text = c.stream == Stream::Out ? r.out : r.err;
  const std::string& other = c.stream == Stream::Out ? r.err : r.out;
  for (const auto& f : c.fragments) EXPECT_NE(text.find(f), std::string::npos) << "missing " << f << " in:\n" << text;
  EXPECT_EQ(other, "");
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour in a pipe";
}

const std::string kVersion = "desktop-client 0.1.0";
// Exit code 0 goes with help and version text on standard output, 2 with argument errors on
// standard error, and 1 with a command that parsed but then failed.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        Case{"long_version", {L"--version"}, 0, Stream::Out, {kVersion}},
        Case{"short_version", {L"-V"}, 0, Stream::Out, {kVersion}},
        Case{"help_subcommand", {L"help"}, 0, Stream::Out, {"hardware-hash", "Get hardware hash in hex format"}},
        Case{"help_of_update", {L"help", L"update"}, 0, Stream::Out, {"Download update msi and start the update process"}},
        Case{"update_help_flag", {L"update", L"--help"}, 0, Stream::Out, {"Download update msi and start the update process"}},
        Case{"background_task_help_names_values", {L"do-update-background-task", L"-h"}, 0, Stream::Out,
             {"MSI_PATH", "ORIGINAL_EXE_PATH", "Path to the MSI installer",
              "Path to the original executable that will be updated"}},
        Case{"silent_help", {L"silent", L"--help"}, 0, Stream::Out, {"Run silently with no UI or output"}},
        Case{"version_is_top_level_only", {L"update", L"--version"}, 2, Stream::Err, {"--version"}},
        Case{"background_task_one_argument", {L"do-update-background-task", L"a.msi"}, 2, Stream::Err, {"original_exe_path"}},
        Case{"background_task_three_arguments", {L"do-update-background-task", L"a", L"b", L"c"}, 2, Stream::Err, {"c"}},
        Case{"unknown_subcommand", {L"bogus"}, 2, Stream::Err, {"bogus"}},
        Case{"argument_after_update", {L"update", L"extra"}, 2, Stream::Err, {"extra"}},
        Case{"unknown_option", {L"--frobnicate"}, 2, Stream::Err, {"--frobnicate"}},
        Case{"help_of_unknown_subcommand", {L"help", L"bogus"}, 2, Stream::Err, {"bogus"}},
        Case{"two_subcommands", {L"update", L"silent"}, 2, Stream::Err, {"silent"}},
        Case{"invalid_utf16_argument", {std::wstring(L"\xD800x")}, 2, Stream::Err, {"not valid Unicode"}},
        Case{"background_task_without_package_fails", {L"do-update-background-task", L"C:\\My Dir\\a.msi", L"b"}, 1, Stream::Err,
             {"[ERROR] Failed to do update background task: MSI file does not exist\n"}},
        // The hash itself is checked in hardware_key_test.cpp.
        Case{"hardware_hash_prints_only_to_standard_output", {L"hardware-hash"}, 0, Stream::Out, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Splits on line feeds without keeping them, and gives no empty entry for a final line feed:
// "a\nb\n" gives {"a","b"}, while "a\n\n" gives {"a",""}. An empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// The help text's option and subcommand lists, line by line: each entry on its own line, its
// name first, then its help text, in this order, and nothing else in the list.
TEST(HelpText, ListsOptionsAndSubcommandsOneALineInOrder) {
  const ProcessResult r = run_process(client_exe(), {L"--help"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.err, "");
  // Each entry is a regular expression matched against a whole line, so brackets and parentheses
  // are escaped and " +" lets the column padding vary. The final "" requires the output to end in
  // a blank line, that is, in "\n\n".
  const std::vector<std::string> expected = {
      "Usage: desktop-client \\[OPTIONS\\] \\[SUBCOMMAND\\]",
      "",
      "Options:",
      "  -h,--help +Print this help message and exit",
      "  -V,--version +Display program version information and exit",
      "",
      "Subcommands:",
      "  install-upgrade-task +Install background/task services",
      "  uninstall-upgrade-task +Uninstall background/task services",
      "  update +Download update msi and start the update process",
      "  do-update-background-task +Run the background task \\(requires MSI path and original EXE path\\)",
      "  run-ui +Run the UI \\(default if no command is given\\)",
      "  silent +Run silently with no UI or output",
      "  install-web-view +Install WebView2 runtime",
      "  hardware-hash +Get hardware hash in hex format",
      "  help +[^ ].*",
      "",
  };
  const std::vector<std::string> lines = lines_of(r.out);
  // The counts are compared first, as a fatal check, so that the loop below can index both vectors
  // with the same i.
  ASSERT_EQ(lines.size(), expected.size()) << r.out;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << "line " << i + 1 << ": \"" << lines[i]
                                                                      << "\", expected /" << expected[i] << "/";
}

// `update` and `install-web-view` talk to the network: the tests below run them only where the
// client is built to stay on this machine, and nothing listens on the loopback port 443 while
// they run (their tests hold the lock "port443"). The runs against a server are in
// https_download_test.cpp.
bool update_stays_on_this_machine() { return std::string_view(NORVANE_SERVICE_HOST) == "localhost"; }

// No server answers, so the download fails. Standard error must hold exactly one timed error line.
// Standard output must end with the request line, whose installed version may be any text without
// blanks.
TEST(Update, WithoutAServerShowsOnlyTheDownloadContext) {
  if (!update_stays_on_this_machine()) GTEST_SKIP() << "the client is built for a service off this machine";
  const ProcessResult r = run_process(client_exe(), {L"update"});
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(\d\d:\d\d:\d\d \[ERROR\] Failed to update: Fehler beim HTTP-Download\n)")))
      << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(
      R"(\[INFO\] Sende Anfrage an https://localhost/api/desktop-client/v1/update\.msi\?installed-version=[^ \n]+\.\.\.\n$)")))
      << r.out;
}

// Tighter than the other time patterns: hours 00 to 23, minutes and seconds 00 to 59. regex_match
// also demands that the whole of standard error is one line ending in a line feed.
TEST(LogLines, HaveTimeLevelAndMessageAndEndInALineFeed) {
  if (!update_stays_on_this_machine()) GTEST_SKIP() << "the client is built for a service off this machine";
  const ProcessResult r = run_process(client_exe(), {L"update"});
  EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d \[ERROR\] Failed to update: [^\n]+\n)")))
      << r.err;
}

// NO_COLOR is set to an empty value on purpose: its presence alone must turn colour off. Each run
// sets only one of the two variables.
TEST(LogLines, NoColourWithTermDumbOrNoColourEvenWhenEmpty) {
  if (!update_stays_on_this_machine()) GTEST_SKIP() << "the client is built for a service off this machine";
  for (const auto& env : std::vector<std::pair<std::wstring, std::wstring>>{{L"TERM", L"dumb"}, {L"NO_COLOR", L""}}) {
    ProcessOptions o;
    o.env = {{env.first, env.second}};
    const ProcessResult r = run_process(client_exe(), {L"update"}, o);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_NE(r.err.find("[ERROR] Failed to update: "), std::string::npos) << r.err;
  }
}

// The scheduled task through the real Task Scheduler of the Wine prefix, from a copy of the
// client whose path holds characters the task definition must escape.
TEST(ScheduledTask, InstallReplaceUninstallThenUninstallAgainFails) {
  TempDir dir;
  // The ampersand and the apostrophe in the folder name must come out as &amp; and &apos; in the
  // task XML checked below.
  const std::wstring folder = dir.file(L"Norvane & Sons' Client");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring exe = folder + L"\\desktop-client.exe";
  ASSERT_TRUE(CopyFileW(client_exe().c_str(), exe.c_str(), FALSE));
  // The result is ignored: this only clears a task that an earlier run may have left, so that the
  // first install starts from a known state.
  run_process(exe, {L"uninstall-upgrade-task"});  // a task left by an earlier run

  // Both rounds expect the same log and success, so installing over an existing task must not
  // fail.
  for (int round = 0; round < 2; ++round) {  // the second install replaces the first
    const ProcessResult r = run_process(exe, {L"install-upgrade-task"});
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_search(r.out, std::regex(
        R"(\[DEBUG\] \(\d+\) desktop_client::task_schedule_install: register task at time 06:30:00\n)")))
        << r.out;
    EXPECT_NE(r.out.find("desktop_client::task_schedule_install: generated task xml: <?xml version=\"1.0\"?>\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\\Norvane &amp; Sons&apos; Client\\desktop-client.exe</Command>\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("desktop_client::task_schedule_install: RegisterTaskDefinition OK\n"), std::string::npos);
    // The trailing $ makes the success line the last thing written to standard output.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\d\d:\d\d:\d\d \[INFO\] Successfully installed the task\.\n$)")))
        << r.out;
  }

  const ProcessResult removed = run_process(exe, {L"uninstall-upgrade-task"});
  EXPECT_EQ(removed.exit_code, 0u) << removed.out << removed.err;
  EXPECT_EQ(removed.err, "");
  EXPECT_NE(removed.out.find("desktop_client::task_schedule_install: DeleteTask OK\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(removed.out, std::regex(R"(\[INFO\] Successfully uninstalled the task\.\n$)")))
      << removed.out;

  // Once the task is gone, a second uninstall must exit with 1 and a single error line that
  // carries the system's error code. It must not log a successful delete.
  const ProcessResult again = run_process(exe, {L"uninstall-upgrade-task"});
  EXPECT_EQ(again.exit_code, 1u);
  EXPECT_TRUE(std::regex_match(again.err, std::regex(
      R"(\d\d:\d\d:\d\d \[ERROR\] Failed to uninstall the task: Failed with error '[^'\n]+ \(0x80070002\)'\n)")))
      << again.err;
  EXPECT_EQ(again.out.find("DeleteTask OK"), std::string::npos);
}

// The update-running guard: a copy of the client beside an updater.lock.
class UpdateGuard : public testing::Test {
 protected:
  TempDir dir;
  // Uses EXPECT rather than ASSERT, so a failed copy is reported but the path is still returned,
  // and the test goes on to run whatever stands there.
  std::wstring copy_as(const wchar_t* name, const TempDir& where) {
    const std::wstring path = where.file(name);
    EXPECT_TRUE(CopyFileW(client_exe().c_str(), path.c_str(), FALSE));
    return path;
  }
  std::wstring copy_as(const wchar_t* name) { return copy_as(name, dir); }
};

// The lock as an updater holds it: open, shared with nobody.
unique_handle hold_lock(const std::wstring& path) {
  // Share mode 0 refuses every other open while the handle lives, and CREATE_ALWAYS makes the file
  // even if none was there.
  return unique_handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

// With the lock held, this one line must be the whole of standard output.
const std::regex kGuardLine(R"(\d\d:\d\d:\d\d \[INFO\] Terminating because of running update\.\n)");

// Every argument list, including none, help, version and an unknown command, is stopped before it
// is parsed. The child exits with 0 and writes only the guard line.
TEST_F(UpdateGuard, HeldLockStopsEveryCommandLine) {
  const std::wstring exe = copy_as(L"desktop-client.exe");
  unique_handle held = hold_lock(dir.file(L"updater.lock"));
  ASSERT_TRUE(held);
  for (const auto& args : std::vector<std::vector<std::wstring>>{
           {}, {L"--help"}, {L"--version"}, {L"bogus"}, {L"update"}, {L"hardware-hash"}, {L"silent"},
           {L"do-update-background-task", L"a", L"b"}}) {
    const ProcessResult r = run_process(exe, args);
    EXPECT_EQ(r.exit_code, 0u) << (args.empty() ? L"" : args[0]).size();
    EXPECT_TRUE(std::regex_match(r.out, kGuardLine)) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// Whatever stands at the lock's path without an updater holding it (a file left over from an
// update that never ended, a directory of that name) must not stop every start for ever.
TEST_F(UpdateGuard, LeftoverLockIsIgnoredWithAWarning) {
  const std::wstring lock = dir.file(L"updater.lock");
  // First a plain file and then a directory at the lock path, neither of them held open. The
  // client must warn, go on and print its version.
  for (const bool as_directory : {false, true}) {
    SCOPED_TRACE(as_directory ? "directory" : "file");
    if (as_directory) ASSERT_TRUE(CreateDirectoryW(lock.c_str(), nullptr));
    else write_file(lock, "");
    // Copies afresh over the same exe each round, since CopyFileW is told to overwrite.
    const ProcessResult r = run_process(copy_as(L"desktop-client.exe"), {L"--version"});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^\d\d:\d\d:\d\d \[WARN\] Ignoring stale update lock\n)"))) << r.out;
    EXPECT_NE(r.out.find("desktop-client 0.1.0"), std::string::npos) << r.out;
    // Removes what this round created, so the next round can put the other kind of entry at the
    // same path.
    if (as_directory) RemoveDirectoryW(lock.c_str());
    else DeleteFileW(lock.c_str());
  }
}

// Only a copy named exactly updater.exe passes a held lock. Each other name gets its own directory
// and its own held lock, so one name's result cannot depend on another's.
TEST_F(UpdateGuard, OnlyTheExactNameUpdaterExePasses) {
  unique_handle held = hold_lock(dir.file(L"updater.lock"));
  ASSERT_TRUE(held);
  const ProcessResult updater = run_process(copy_as(L"updater.exe"), {L"--version"});
  EXPECT_EQ(updater.exit_code, 0u);
  EXPECT_EQ(updater.out.find("Terminating"), std::string::npos) << updater.out;
  EXPECT_NE(updater.out.find("desktop-client 0.1.0"), std::string::npos) << updater.out;

  // "Updater.exe" differs only in case, so it shows that the name comparison is case-sensitive.
  for (const wchar_t* name : {L"Updater.exe", L"updater.exe.exe", L"my-updater.exe"}) {
    TempDir other;
    unique_handle other_lock = hold_lock(other.file(L"updater.lock"));
    const ProcessResult r = run_process(copy_as(name, other), {L"--version"});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(std::regex_match(r.out, kGuardLine)) << r.out;
  }
}

// Control case: the same copy with no lock beside it prints its version as usual.
TEST_F(UpdateGuard, WithoutLockTheCopyRunsNormally) {
  const ProcessResult r = run_process(copy_as(L"desktop-client.exe"), {L"--version"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_NE(r.out.find("desktop-client 0.1.0"), std::string::npos);
}

}  // namespace
