// The system layer for real: the process runner against cmd, the system's message texts.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "system/process_runner.h"
#include "system/system_error.h"

namespace {

// One row of the parameterised runner test: what to start, and what run_and_wait must give back,
// either the child's exit code or the exact error text.
struct RunCase {
  const char* name;
  std::wstring program;
  std::wstring arguments;  // after the program's quoted path
  std::vector<std::pair<std::wstring, std::wstring>> environment;
  std::expected<DWORD, std::string> expected;
};

// Lets gtest print a case by its name alone, so a failure names the row instead of dumping its
// fields.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

// Serves both as the program to start and, quoted, as the first word of its command line.
std::wstring cmd() { return system_program_path(L"cmd.exe"); }

class ProcessRunner : public testing::TestWithParam<RunCase> {};

TEST_P(ProcessRunner, GivesTheExitCodeOrTheSystemsText) {
  const RunCase& c = GetParam();
  // The command line is the quoted program path, a blank, then the case's arguments, so the child
  // sees its own path as argument zero.
  const auto ran = run_and_wait({.program = c.program,
                                 .command_line = quote_command_argument(c.program) + L" " + c.arguments,
                                 .creation_flags = CREATE_NO_WINDOW,
                                 .environment = c.environment});
  // Success or failure is compared first, with the exit code or the error text in the message, so
  // the next lines never read the wrong side of either expected.
  ASSERT_EQ(ran.has_value(), c.expected.has_value()) << (ran ? "exit code " + std::to_string(*ran) : ran.error());
  if (ran) EXPECT_EQ(*ran, *c.expected);
  else EXPECT_EQ(ran.error(), c.expected.error());
}

// missing_program expects exactly the text system_error_text gives for ERROR_FILE_NOT_FOUND, so
// the runner has to report the system's own text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessRunner,
    testing::Values(
        RunCase{"exit_code", cmd(), L"/c exit 7", {}, 7},
        // Quotes and the blank inside them reach the child as they stand.
        RunCase{"quoted_argument", cmd(), L"/c if \"a b\"==\"a b\" (exit 3) else (exit 4)", {}, 3},
        RunCase{"environment_on_top", cmd(), L"/c if \"%NORVANE_RUNNER_TEST%\"==\"a b\" (exit 5) else (exit 6)",
                {{L"NORVANE_RUNNER_TEST", L"a b"}}, 5},
        RunCase{"missing_program", system_program_path(L"norvane_no_such_program.exe"), L"", {},
                std::unexpected(system_error_text(ERROR_FILE_NOT_FOUND))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessRunner, GivenStandardOutputReceivesTheChildsOutput) {
  // The pipe is made inheritable so that the child can be handed the write end.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  unique_handle ours(read_end), theirs(write_end);
  // The read end loses inheritance again, so the child holds the write end only.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  auto started = start_process({.program = cmd(),
                                .command_line = quote_command_argument(cmd()) + L" /c echo runner",
                                .creation_flags = CREATE_NO_WINDOW,
                                .std_output = write_end});
  ASSERT_TRUE(started) << started.error();
  // Without dropping our copy of the write end, ReadFile would never see the pipe end and the loop
  // would block after the child exits.
  theirs.reset();  // only the child writes now: the pipe ends with it
  std::string out;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(ours.get(), buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
  EXPECT_EQ(wait_for_exit_code(started->process.get()), 0u);
  // echo ends its line with CR LF.
  EXPECT_EQ(out, "runner\r\n");
}

TEST(SystemMessage, TheSystemsTextTrimmedWithTheCodeAfterIt) {
  const std::string text = system_error_text(ERROR_FILE_NOT_FOUND);
  const std::string tail = " (os error 2)";
  // The text must be longer than the tail plus one character, so that the character just before
  // the tail can be read.
  ASSERT_GT(text.size(), tail.size() + 1);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  const char before = text[text.size() - tail.size() - 1];
  // A blank or line break here would mean the system's message was not trimmed before the code was
  // appended.
  EXPECT_FALSE(before == ' ' || before == '\n' || before == '\r') << text;
  // system_message gives the bare message; system_error_text is that message followed by the code.
  EXPECT_EQ(system_message(ERROR_FILE_NOT_FOUND) + tail, text);
}

TEST(SystemMessage, ACodeWithoutMessageIsUnknown) {
  EXPECT_EQ(system_message(0x2000FFFF), "");
  // 536936447 is 0x2000FFFF in decimal; with no message the text falls back to "Unknown error".
  EXPECT_EQ(system_error_text(0x2000FFFF), "Unknown error (os error 536936447)");
  // Passing a module handle looks the code up in that module's message table instead of the
  // system's.
  EXPECT_EQ(system_message(ERROR_FILE_NOT_FOUND, GetModuleHandleW(nullptr)), "") << "this program has no message table";
}

TEST(SystemMessage, HresultTextNamesTheCodeInHex) {
  EXPECT_EQ(hresult_hex(E_ACCESSDENIED), "0x80070005");
  // The HRESULT text is the code as eight hex digits, then the system text of the same bits taken
  // as a DWORD.
  EXPECT_EQ(hresult_text(E_ACCESSDENIED), "HRESULT 0x80070005: " + system_error_text(static_cast<DWORD>(E_ACCESSDENIED)));
}

}  // namespace
