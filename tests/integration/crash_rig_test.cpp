// The rig sees crashes of the programs a test starts, the way tests start the client: each
// case runs a deliberately crashing tool as a child with a crash log of its own (the same
// variable the rig gives every test), and checks the log line and the full exit code.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/utf.h"
#include "test_support.h"

namespace {

std::wstring crash_tool() {
  return host_path_to_windows(utf16_to_utf8_lossy(env_text(L"NORVANE_CRASH_TOOL")));
}

std::vector<std::string> lines_of(const std::optional<std::string>& text) {
  std::vector<std::string> lines;
  if (!text) return lines;
  size_t at = 0;
  while (at < text->size()) {
    const size_t end = text->find('\n', at);
    lines.push_back(text->substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// The pid the tool printed after `label` ("pid N" for itself, "child pid N" for its child).
std::string pid_after(const std::string& out, const std::string& label) {
  std::smatch m;
  const std::regex pattern("(^|\n)" + label + " ([0-9]+)");
  return std::regex_search(out, m, pattern) ? m[2].str() : "";
}

struct CrashCase {
  const char* name;
  std::vector<std::wstring> args;
  DWORD exit_code;
  const char* exception;  // expected in the log line; nullptr: nothing may be logged
  const char* crashed;    // whose pid the line names: "pid" (the child) or "child pid" (its child)
};

const CrashCase kCases[] = {
    {"null pointer write", {L"null-write"}, 0xC0000005, "0xC0000005", "pid"},
    {"null pointer write in a second thread", {L"thread"}, 0xC0000005, "0xC0000005", "pid"},
    {"raised exception of its own", {L"raise", L"E0001234"}, 0xE0001234, "0xE0001234", "pid"},
    {"crash of a grandchild, child ends with 0", {L"child", L"null-write"}, 0, "0xC0000005", "child pid"},
    {"clean end", {L"exit"}, 0, nullptr, nullptr},
};

TEST(CrashRig, EveryCrashOfAStartedProgramIsRecordedInTheTestsLog) {
  ASSERT_FALSE(env_text(L"NORVANE_CRASH_TOOL").empty()) << "ctest gives NORVANE_CRASH_TOOL";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring log = dir.file(L"crash.log");
    ProcessOptions options;
    options.env = {{L"NORVANE_CRASH_LOG", log}};
    const ProcessResult result = run_process(crash_tool(), c.args, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, c.exit_code) << std::hex << result.exit_code << "\n" << result.out << result.err;
    const auto lines = lines_of(read_file(log));
    if (!c.exception) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << result.out;
    const std::string pid = pid_after(result.out, c.crashed);
    ASSERT_FALSE(pid.empty()) << result.out;
    const std::regex line("CRASH .*\\\\crash_on_purpose\\.exe pid " + pid + " thread [0-9]+: exception " +
                          c.exception + " at 0x[0-9A-F]+ \\([a-z0-9_]+\\+0x[0-9A-F]+\\); stack .*crash_on_purpose\\+0x.*");
    EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  }
}

}  // namespace
