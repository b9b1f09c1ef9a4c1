// A page of the service's own host posts what no page should: 10 MB texts, nesting 100 000
// deep, 10 000 requests at once, text that is not UTF-16, values that are not text. The client
// answers each as it answers any message (an answer, an error answer, or none and at most a
// log line), keeps serving, and gives the memory back. One client run serves all the tests
// below; the page (local-api-pages/hostile-input.html) reports what it received.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "local_api_rig.h"
#include "process_memory.h"

namespace {

constexpr const char* kScenario = "hostile-input";

// What one run of the scenario left: the page's reports, the client's memory and output.
struct HostileRun {
  std::string failure;  // empty when the run got through to the page's last report
  std::map<std::string, Report> reports;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  bool running_at_end = false;
  DWORD seconds = 0;
  ProcessResult output;
};

// The least of ten samples over 2 s: an answer still being written out or a buffer about to be
// let go of does not count, memory that stays does.
std::uint64_t settled_private_bytes(DWORD pid) {
  std::uint64_t least = UINT64_MAX;
  for (int i = 0; i < 10; ++i) {
    if (const auto bytes = process_private_bytes(pid)) least = std::min(least, *bytes);
    Sleep(200);
  }
  return least;
}

HostileRun run_scenario() {
  HostileRun run;
  const DWORD started = GetTickCount();
  AppFolder folder;
  folder.choose(kScenario);
  Client client(folder);
  const auto fail = [&](const std::string& why) {
    run.failure = why + (client.running() ? "" : "; the client has ended");
    run.output = client.end();
    return std::move(run);
  };
  // Idle with both windows and their pages loaded: the page polls for the signal, nothing else.
  if (!wait_report(kScenario, "ready", 90000)) return fail("the hostile page did not load");
  if (!wait_report(kScenario, "overlay-ready", 90000)) return fail("the overlay page did not load");
  Sleep(1000);
  run.before = settled_private_bytes(client.pid());

  folder.signal("go");
  for (const char* step : {"big", "deep", "burst", "surrogates", "non-strings", "final"}) {
    auto report = wait_report(kScenario, step, 420000);
    if (!report) return fail(std::string("no report of the step ") + step);
    run.reports.emplace(step, std::move(*report));
  }
  run.after = settled_private_bytes(client.pid());
  run.running_at_end = client.running();
  run.output = client.end();
  run.seconds = (GetTickCount() - started) / 1000;
  std::printf("hostile input run: %lu s\n", run.seconds);
  return run;
}

const HostileRun& hostile_run() {
  static const HostileRun run = run_scenario();
  return run;
}

testing::AssertionResult completed(const HostileRun& run) {
  if (run.failure.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << run.failure << "\n" << run.output.out.substr(0, 4000) << "\n--- stderr:\n"
                                     << run.output.err.substr(0, 4000);
}

// The messages of the client's log lines of one level, in order.
std::vector<std::string> log_messages(const std::string& output, const std::string& level) {
  std::vector<std::string> messages;
  const std::string tag = " [" + level + "] ";
  for (size_t start = 0; start < output.size();) {
    const size_t end = std::min(output.find('\n', start), output.size());
    const std::string_view line(output.data() + start, end - start);
    if (const size_t at = line.find(tag); at != std::string_view::npos && at == 8) messages.emplace_back(line.substr(at + tag.size()));
    start = end + 1;
  }
  return messages;
}

size_t occurrences(std::string_view text, std::string_view needle, size_t from = 0, size_t to = std::string::npos) {
  size_t n = 0;
  for (size_t at = from; (at = text.find(needle, at)) != std::string::npos && at < to; at += needle.size()) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// What the page received for each step's messages, and the normal call behind them.

struct StepCase {
  const char* name;
  const char* step;
  long long sentinel;
  const char* replies;  // JSON array of the reply texts (long ones as the page described them)
};

class HostileStep : public testing::TestWithParam<StepCase> {};

TEST_P(HostileStep, AnswersWhatIsAskedAndNothingElse) {
  const HostileRun& run = hostile_run();
  ASSERT_TRUE(completed(run));
  const Report& report = run.reports.at(GetParam().step);
  EXPECT_EQ(json_text(report.value["replies"]), GetParam().replies) << report.json;
  EXPECT_EQ(report.value["more"].GetInt(), 0) << "replies beyond the 20 the page showed";
  EXPECT_EQ(json_text(report.value["sentinel"]),
            "{\"callId\":" + std::to_string(GetParam().sentinel) + ",\"result\":\"2.0.0\"}");
  std::printf("%s: %d ms\n", GetParam().step, report.value["ms"].GetInt());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileStep,
    testing::Values(
        // A 10 MB text as a call's parameter, read whole; as a secret refused for its blank name;
        // 10 MB that is not JSON dropped.
        StepCase{"ten_megabytes", "big", -1999,
                 R"(["{\"callId\":-101,\"result\":[[\"10485760\",\"€\",\"z\"]]}",)"
                 R"("{\"callId\":-103,\"error\":\"Key cannot be empty\"}"])"},
        // 100 000 levels: as the whole text and as the call number dropped, beside the fields
        // read as any skipped member.
        StepCase{"deep_nesting", "deep", -2999,
                 R"(["{\"callId\":-201,\"result\":null}","{\"callId\":-202,\"error\":\"Key cannot be empty\"}"])"},
        // Unpaired surrogates, posted or escaped, dropped; a pair, posted or escaped, served.
        StepCase{"lone_surrogates", "surrogates", -4999, R"(["{\"callId\":-4003,\"result\":[[\"a😀b\",\"😀\"]]}"])"},
        // An object that would be a request as text, a number, an array, null, true: dropped.
        StepCase{"values_that_are_not_text", "non-strings", -5999, "[]"}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(HostileInput, BurstOfTenThousandIsAnsweredOnceEachInOrder) {
  const HostileRun& run = hostile_run();
  ASSERT_TRUE(completed(run));
  const auto& burst = run.reports.at("burst").value;
  EXPECT_EQ(burst["answered"].GetInt(), 10000);
  EXPECT_EQ(burst["distinct"].GetInt(), 10000);
  EXPECT_EQ(burst["wrong"].GetInt(), 0);
  EXPECT_EQ(burst["outOfOrder"].GetInt(), 0);
  EXPECT_EQ(json_text(burst["sentinel"]), "{\"callId\":-3999,\"result\":\"2.0.0\"}");
  std::printf("burst: %d ms\n", burst["ms"].GetInt());
}

TEST(HostileInput, ClientStillServesAfterwards) {
  const HostileRun& run = hostile_run();
  ASSERT_TRUE(completed(run));
  EXPECT_TRUE(run.running_at_end);
  EXPECT_EQ(result_json(run.reports.at("final").value), R"([["still serving","after"]])");
}

// ---------------------------------------------------------------------------------------------
// The client's log

TEST(HostileInput, ErrorLinesNameEachRefusal) {
  const HostileRun& run = hostile_run();
  ASSERT_TRUE(completed(run));
  // Before the signal a poll may meet the test's own write to the database; from the first
  // hostile step on the errors are all the page's.
  auto errors = log_messages(run.output.err, "ERROR");
  const auto first = std::find(errors.begin(), errors.end(), "Failed to execute call: Key cannot be empty");
  ASSERT_NE(first, errors.end()) << run.output.err.substr(0, 4000);
  errors.erase(errors.begin(), first);
  const std::vector<std::string> expected = {
      "Failed to execute call: Key cannot be empty",
      "Failed to parse call: JSON syntax error: Invalid value at line 1 column 2",
      "Failed to parse call: invalid type: array, expected adjacently tagged enum FunctionCall at line 1 column 1",
      "Failed to parse call: missing field `function` in adjacently tagged enum FunctionCall at line 1 column 600001",
      "Failed to execute call: Key cannot be empty",
      "Failed to parse call_id: invalid type: array, expected a signed 64-bit integer (i64) at line 1 column 42",
      "Failed to parse call: JSON syntax error: unpaired UTF-16 surrogate in a \\u escape of a string at line 1 column 38",
  };
  EXPECT_EQ(errors, expected);
}

// Messages that are not text, or not UTF-16, leave no line at all; the others one each.
struct LogSegmentCase {
  const char* name;
  const char* from;  // the segment of standard output from this text ...
  const char* to;    // ... to this one
  size_t received;   // "Received message: " lines in it, the closing normal call's included
};

class HostileLog : public testing::TestWithParam<LogSegmentCase> {};

TEST_P(HostileLog, OneReceivedLinePerTextMessage) {
  const HostileRun& run = hostile_run();
  ASSERT_TRUE(completed(run));
  const std::string& out = run.output.out;
  const size_t from = out.find(GetParam().from);
  const size_t to = out.find(GetParam().to, from == std::string::npos ? 0 : from);
  ASSERT_NE(from, std::string::npos) << GetParam().from;
  ASSERT_NE(to, std::string::npos) << GetParam().to;
  EXPECT_EQ(occurrences(out, "Received message: ", from, to), GetParam().received);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileLog,
    testing::Values(
        LogSegmentCase{"ten_megabytes", R"(Received message: {"function":"execDbQuery","args":{"sql":"SELECT length()",
                       "Parsed call(-1999)", 4},
        LogSegmentCase{"deep_nesting", "Parsed call(-1999)", "Parsed call(-2999)", 6},
        LogSegmentCase{"burst", "Parsed call(-2999)", "Parsed call(-3999)", 10001},
        LogSegmentCase{"lone_surrogates", "Parsed call(-3999)", "Parsed call(-4999)", 3},
        LogSegmentCase{"values_that_are_not_text", "Parsed call(-4999)", "Parsed call(-5999)", 1}),
    [](const testing::TestParamInfo<LogSegmentCase>& info) { return std::string(info.param.name); });

TEST(HostileInput, SecretsAndDroppedMessagesNeverReachTheOutput) {
  const HostileRun& run = hostile_run();
  ASSERT_TRUE(completed(run));
  for (const std::string& text : {run.output.out, run.output.err}) {
    EXPECT_EQ(text.find("Hidden-10MB-"), std::string::npos);
    EXPECT_EQ(text.find("Hidden-deep-value"), std::string::npos);
    EXPECT_EQ(text.find("-4001"), std::string::npos) << "a text with an unpaired surrogate was logged";
    EXPECT_EQ(text.find("-5001"), std::string::npos) << "a message that is not text was logged";
  }
  // The secret's request is still logged, without its value.
  EXPECT_NE(run.output.out.find(R"(Received message: {"function":"setEncryptedValue","args":{"key":" "},"callId":-103})"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Memory

// The heap may keep some of what it grew to (about 1 MiB after the deep texts' reading
// stacks), but nothing of the size of one 10 MB message, which crossed as 10 MB of UTF-8 and
// 20 MB of UTF-16, and no more than about 400 bytes for each message of the burst.
constexpr std::uint64_t kToleranceBytes = 4ull << 20;

TEST(HostileInput, MemoryReturnsOnceIdle) {
  const HostileRun& run = hostile_run();
  ASSERT_TRUE(completed(run));
  ASSERT_GT(run.before, 0u);
  std::printf("private bytes before: %llu after: %llu\n", static_cast<unsigned long long>(run.before),
              static_cast<unsigned long long>(run.after));
  EXPECT_LE(run.after, run.before + kToleranceBytes);
}

}  // namespace
