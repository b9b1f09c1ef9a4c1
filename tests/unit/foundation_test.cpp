// The logger's line format and colour decision, and the SQLite build's SQL semantics.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "log_capture.h"

namespace {

// One row of the format table. Only the level and the colour flag vary; the target, message, time
// and thread id are fixed in the test.
struct Line {
  const char* name;
  LogLevel level;
  bool colour;
  std::string expected;
};

class LogLine : public testing::TestWithParam<Line> {};

// The time {7, 5, 9} must come out zero-padded as "07:05:09". The table shows that thread id 1234
// and the target appear only on Debug lines.
TEST_P(LogLine, FollowsTheFormat) {
  EXPECT_EQ(format_log_line(GetParam().level, "desktop_client::updater", "message text", {7, 5, 9}, 1234, GetParam().colour),
            GetParam().expected);
}

// Error, Warn and Info lines hold the time, the bracketed level and the message. Debug adds
// "(thread) target:" before the message. With colour on, only the level word inside the brackets
// is wrapped, in an ANSI colour escape followed by the reset escape 0: red 31, yellow 33, blue 34,
// cyan 36.
INSTANTIATE_TEST_SUITE_P(
    Table, LogLine,
    testing::Values(Line{"error", LogLevel::Error, false, "07:05:09 [ERROR] message text\n"},
                    Line{"warn", LogLevel::Warn, false, "07:05:09 [WARN] message text\n"},
                    Line{"info", LogLevel::Info, false, "07:05:09 [INFO] message text\n"},
                    Line{"debug_has_thread_and_target", LogLevel::Debug, false,
                         "07:05:09 [DEBUG] (1234) desktop_client::updater: message text\n"},
                    Line{"error_red", LogLevel::Error, true, "07:05:09 [\x1b[31mERROR\x1b[0m] message text\n"},
                    Line{"warn_yellow", LogLevel::Warn, true, "07:05:09 [\x1b[33mWARN\x1b[0m] message text\n"},
                    Line{"info_blue", LogLevel::Info, true, "07:05:09 [\x1b[34mINFO\x1b[0m] message text\n"},
                    Line{"debug_cyan", LogLevel::Debug, true,
                         "07:05:09 [\x1b[36mDEBUG\x1b[0m] (1234) desktop_client::updater: message text\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Hour 23 must print as 23, so the clock is not folded to twelve hours.
TEST(LogLine, TwentyFourHourClock) {
  EXPECT_EQ(format_log_line(LogLevel::Info, "t", "m", {23, 59, 0}, 1, false), "23:59:00 [INFO] m\n");
}

// Records written together reach the output as one write (a message of a message-mode pipe),
// each line as it would be alone, in order; a single record is one write of its own.
TEST(LogRecords, SeveralLinesInOneWrite) {
  // The capture is checked before use. Its writes() gives each write that reached the output, in
  // order.
  LogCapture log;
  ASSERT_TRUE(log);
  log_records(LogLevel::Debug, "t", {"first", "second"});
  // Trace records are below the level that reaches the output here, so this call must produce no
  // write at all, not even an empty one.
  log_records(LogLevel::Trace, "t", {"dropped", "dropped too"});
  log_record(LogLevel::Info, "t", "third");
  // Debug lines carry the calling thread's Windows thread id, so the expected text is built from
  // the current thread.
  const std::string thread = std::to_string(GetCurrentThreadId());
  // Captured writes carry no time prefix, unlike the output of format_log_line. Both debug lines
  // make up one write, and the info record is a write of its own.
  EXPECT_EQ(log.writes(), (std::vector<std::string>{"[DEBUG] (" + thread + ") t: first\n[DEBUG] (" + thread + ") t: second\n",
                                                    "[INFO] third\n"}));
}

// The colour decision of the logger: on a console colour shows unless the environment forbids
// it; on a pipe or file never.
struct ColourCase {
  // The console flag says whether output goes to a console. The term and no_color values are
  // nullopt when the variable is unset, and an empty value counts as set.
  const char* name;
  bool console;
  std::optional<std::wstring_view> term, no_color;
  bool colour;
};

// This makes gtest name the failing case instead of dumping the bytes of a struct that holds
// optionals.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class LogColour : public testing::TestWithParam<ColourCase> {};

TEST_P(LogColour, OnlyOnAConsoleAndNeverWhenTheEnvironmentSaysNo) {
  const ColourCase& c = GetParam();
  EXPECT_EQ(log_colour_wanted(c.console, c.term, c.no_color), c.colour);
}

// On a console, colour is off once no_color is set to any value, even an empty one, or once term
// is exactly "dumb". The values "dumber" and an empty term keep colour. When output is not a
// console, colour is off whatever the environment holds.
INSTANTIATE_TEST_SUITE_P(
    Table, LogColour,
    testing::Values(ColourCase{"console", true, std::nullopt, std::nullopt, true},
                    ColourCase{"console_other_term", true, L"xterm-256color", std::nullopt, true},
                    ColourCase{"console_empty_term", true, L"", std::nullopt, true},
                    ColourCase{"console_term_dumb", true, L"dumb", std::nullopt, false},
                    ColourCase{"console_term_only_starting_dumb", true, L"dumber", std::nullopt, true},
                    ColourCase{"console_no_color", true, std::nullopt, L"1", false},
                    ColourCase{"console_no_color_empty", true, std::nullopt, L"", false},
                    ColourCase{"console_both", true, L"dumb", L"1", false},
                    ColourCase{"pipe", false, std::nullopt, std::nullopt, false},
                    ColourCase{"pipe_other_term", false, L"xterm", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// This prepares the SQL, steps once and returns the first column of the first row as text. "<no
// row>" and "<null>" stand in for a missing row or a NULL value, so a comparison fails with
// readable output. The unique_ptr finalizes the statement on every return path.
std::string first_value(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, sqlite3_finalize);
  if (sqlite3_step(raw) != SQLITE_ROW) return "<no row>";
  const auto* text = sqlite3_column_text(raw, 0);
  return text ? reinterpret_cast<const char*>(text) : "<null>";
}

// Pages run their own SQL, so the library must keep SQLite's default meaning of statements.
TEST(SqliteBuild, KeepsDefaultSqlSemantics) {
  sqlite3* raw = nullptr;
  // An in-memory database keeps the checks off the disk and lets each run start empty.
  ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  // Double-quoted text that names no column falls back to a string literal, which is SQLite's
  // default. A build that forbids this would fail here.
  EXPECT_EQ(first_value(raw, "SELECT \"no such column\""), "no such column") << "double-quoted string literal";
  EXPECT_EQ(first_value(raw, "SELECT 'a' LIKE 'A'"), "1") << "LIKE is case-insensitive for ASCII";
  // Foreign key enforcement must stay off unless a page turns it on. The JSON functions must be
  // compiled in.
  EXPECT_EQ(first_value(raw, "PRAGMA foreign_keys"), "0");
  EXPECT_EQ(first_value(raw, "SELECT json_extract('{\"a\":[1,2]}', '$.a[1]')"), "2");
  EXPECT_EQ(first_value(raw, "SELECT sqlite_version()").substr(0, 2), "3.");
  // A value of 1 is SQLite's serialized threading mode, in which one connection may be used from
  // several threads.
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

}  // namespace
