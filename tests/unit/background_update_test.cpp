// The background update's steps in their order, with the system's waits, processes,
// signatures and programs recorded by a fake; files and the lock are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/handles.h"
#include "test_support.h"
#include "updater/background_update.h"
#include "updater/update_command_texts.h"
#include "updater/update_lock.h"

namespace {

// Can anyone else open the file for writing right now?
bool open_for_writing_refused(const std::wstring& path) {
  // Opens with every share flag, so the only way to be refused with a sharing violation is another
  // handle already holding the file without sharing writes.
  unique_handle f(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  return !f && GetLastError() == ERROR_SHARING_VIOLATION;
}

// Stands in for the updater's system calls: each call appends a line to steps naming its argument
// and, where it matters, whether the package or lock is held at that moment, so one list
// comparison checks both order and state.
class FakeSystem : public UpdaterSystem {
 public:
  std::wstring exe;
  std::wstring lock;
  std::wstring msi;
  std::vector<ProcessEntry> table;
  std::vector<std::wstring> steps;
  // Receives the 1-based count of signature checks so far, letting a test pass the first check and
  // fail the second.
  std::function<ContextResult<void>(int call)> signature = [](int) { return ContextResult<void>{}; };
  // Exit code 0 by default; tests set other codes or an error.
  std::expected<DWORD, std::string> installer = 0;
  std::expected<void, std::string> start = {};
  std::function<KillOutcome(DWORD)> kill = [](DWORD) { return KillOutcome::Ended; };
  std::optional<std::string> exe_error;
  int signature_calls = 0;

  std::expected<std::wstring, std::string> running_exe_path() override {
    if (exe_error) return std::unexpected(*exe_error);
    return exe;
  }
  void sleep_ms(DWORD ms) override {
    // Records the real lock's state at each wait, which shows which waits run under the lock.
    steps.push_back(L"slept " + std::to_wstring(ms) + L" ms, lock " + lock_text());
  }
  std::vector<ProcessEntry> process_table() override { return table; }
  KillOutcome kill_process(DWORD pid) override {
    steps.push_back(L"killed " + std::to_wstring(pid));
    return kill(pid);
  }
  ContextResult<void> verify_signature(const std::wstring& path, HANDLE file) override {
    // "held" needs both a handle passed in and the package refusing a writer at that moment.
    steps.push_back(L"checked signature of " + path + (file && open_for_writing_refused(path) ? L", held" : L", not held"));
    return signature(++signature_calls);
  }
  std::expected<DWORD, std::string> run_and_wait(const ProcessLaunch& l) override {
    // Records whether the package is still held while the installer runs.
    steps.push_back(L"ran " + l.command_line + (open_for_writing_refused(msi) ? L", package held" : L", package free"));
    return installer;
  }
  std::expected<void, std::string> start_process(const ProcessLaunch& l) override {
    steps.push_back(L"started " + l.command_line + L" in " + l.working_dir + L" with flags " + std::to_wstring(l.creation_flags));
    return start;
  }

  std::wstring lock_text() const {
    // Reads the real lock file through update_lock_state rather than anything in the fake.
    switch (update_lock_state(lock)) {
      case UpdateLockState::Held: return L"held";
      case UpdateLockState::Stale: return L"stale";
      case UpdateLockState::Absent: return L"absent";
    }
    return L"?";
  }
};

class BackgroundUpdate : public testing::Test {
 public:
  TempDir dir;
  FakeSystem fake;
  // Declared after dir, so dir is already constructed when its path is used here.
  std::wstring original = dir.file(L"app.exe");
  std::string msi_arg, original_arg;
  // Filled only by the still-being-written case; the handle closes when the fixture is destroyed.
  unique_handle writer;  // someone still writing the package

  void SetUp() override {
    fake.exe = dir.file(L"updater.exe");
    fake.lock = dir.file(L"updater.lock");
    fake.msi = dir.file(L"package.msi");
    write_file(fake.msi, "package");
    write_file(original, "program");
    msi_arg = std::string(fake.msi.begin(), fake.msi.end());  // the temporary paths are ASCII
    original_arg = std::string(original.begin(), original.end());
  }

  ContextResult<void> run() { return do_update_background_task(msi_arg, original_arg, fake); }

  std::wstring signature_step() const { return L"checked signature of " + fake.msi + L", held"; }
  std::wstring installer_step() const {
    return L"ran " + system_program_path(L"msiexec.exe") + L" /i " + fake.msi + L" /qn /norestart, package held";
  }
};

TEST_F(BackgroundUpdate, RunsEveryStepInOrderWithTheRealWaits) {
  const std::wstring cmd = system_program_path(L"cmd.exe");
  // Only 101 and 104 should be ended: 102 runs another program, 103 has no path, the test's own
  // process is skipped though it has the program's path, and 104 differs from that path only by
  // replacing its first two characters with "c:".
  fake.table = {{101, original}, {102, dir.file(L"other.exe")}, {103, std::nullopt},
                {GetCurrentProcessId(), original}, {104, L"c:" + original.substr(2)}};
  ASSERT_TRUE(run().has_value());
  // Check the signature holding the package, wait 20 s under the lock, end matching processes,
  // wait 5 s, check again, install with the package held, release the lock and wait 5 s, then
  // start a console in the updater's directory that deletes the updater after a delay.
  const std::vector<std::wstring> expected{
      signature_step(),
      L"slept 20000 ms, lock held",
      L"killed 101",
      L"killed 104",
      L"slept 5000 ms, lock held",
      signature_step(),
      installer_step(),
      L"slept 5000 ms, lock absent",
      L"started " + cmd + L" /C \"timeout /t 3 >nul & del updater.exe\" in " + dir.path() + L" with flags 16",
  };
  EXPECT_EQ(fake.steps, expected);
  EXPECT_EQ(fake.lock_text(), L"absent");
}

TEST_F(BackgroundUpdate, ProcessesThatCannotBeEndedDoNotStopTheRun) {
  fake.table = {{201, original}, {202, original}, {203, original}};
  // One kill cannot open the process, one cannot terminate it and one succeeds; all three are
  // attempted and the run still ends by starting the deletion console.
  fake.kill = [](DWORD pid) { return pid == 201 ? KillOutcome::OpenFailed : pid == 202 ? KillOutcome::TerminateFailed : KillOutcome::Ended; };
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(std::count_if(fake.steps.begin(), fake.steps.end(), [](const auto& s) { return s.starts_with(L"killed "); }), 3);
  EXPECT_EQ(fake.steps.back().substr(0, 8), L"started ");
}

TEST_F(BackgroundUpdate, LeftoverLockIsTakenOverAndDeletedAtTheEnd) {
  // A plain file at the lock path is not a held lock: the run takes it over, waits under it and
  // removes it.
  write_file(fake.lock, "left over");
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(fake.steps[1], L"slept 20000 ms, lock held");
  EXPECT_FALSE(path_exists(fake.lock));
}

TEST_F(BackgroundUpdate, LockHeldByAnotherUpdaterStopsBeforeAnyWait) {
  // A lock held through create_update_lock makes lock creation fail right after the first
  // signature check, before any wait, and the other lock is left as it was.
  auto other = create_update_lock(fake.lock);
  ASSERT_TRUE(other.has_value());
  const auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().outermost(), "Failed to create file.");
  EXPECT_EQ(fake.steps, std::vector<std::wstring>{signature_step()});
  EXPECT_EQ(fake.lock_text(), L"held") << "the other updater's lock stays";
}

TEST_F(BackgroundUpdate, InstallerRebootCodesAreSuccess) {
  // Steps are cleared each round so back() refers to this run only.
  for (const DWORD code : {1641u, 3010u}) {
    fake.steps.clear();
    fake.installer = code;
    EXPECT_TRUE(run().has_value()) << code;
    EXPECT_EQ(fake.steps.back().substr(0, 8), L"started ");
  }
}

TEST_F(BackgroundUpdate, DeletionConsoleThatCannotStartIsIgnored) {
  // A console that fails to start is not reported; the run still succeeds.
  fake.start = std::unexpected("no cmd");
  EXPECT_TRUE(run().has_value());
}

// Failures: the outermost message, and the last step that happened.
struct Failure {
  const char* name;
  std::function<void(BackgroundUpdate&, FakeSystem&)> arrange;
  std::string message;
  size_t steps;        // how many steps happened
  bool lock_taken;     // whether the 20-second wait ran under the lock
  bool installer_ran;  // msiexec only after both signature checks passed
};

class BackgroundUpdateFailure : public BackgroundUpdate, public testing::WithParamInterface<Failure> {};

TEST_P(BackgroundUpdateFailure, EndsWithTheMessage) {
  GetParam().arrange(*this, fake);
  const auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().outermost(), GetParam().message);
  EXPECT_EQ(fake.steps.size(), GetParam().steps);
  // steps[1] is the first wait whenever the lock was taken, since only the first signature check
  // comes before it.
  EXPECT_EQ(fake.steps.size() > 1 && fake.steps[1] == L"slept 20000 ms, lock held", GetParam().lock_taken);
  EXPECT_EQ(!fake.steps.empty() && fake.steps.back().starts_with(L"ran "), GetParam().installer_ran);
}

// Path, name and open checks fail before the first signature check, so no step is recorded; a
// failing installer stops at five steps, the last being its run.
INSTANTIATE_TEST_SUITE_P(
    Table, BackgroundUpdateFailure,
    testing::Values(
        Failure{"missing_package", [](auto& t, auto&) { t.msi_arg += ".gone"; }, "MSI file does not exist", 0, false, false},
        Failure{"missing_program", [](auto& t, auto&) { t.original_arg += ".gone"; }, "Original exe file does not exist", 0, false, false},
        Failure{"no_exe_path", [](auto&, auto& f) { f.exe_error = "The system cannot do it. (os error 31)"; },
                "The system cannot do it. (os error 31)", 0, false, false},
        Failure{"name_differs_in_case", [](auto& t, auto& f) { f.exe = t.dir.file(L"Updater.exe"); },
                "The updater must be the 'updater.exe'", 0, false, false},
        Failure{"program_name", [](auto& t, auto& f) { f.exe = t.dir.file(L"desktop-client.exe"); },
                "The updater must be the 'updater.exe'", 0, false, false},
        Failure{"package_still_being_written",
                [](auto& t, auto& f) {
                  // The writer keeps write access and shares only reading, so the updater's own
                  // open of the package fails.
                  t.writer.reset(CreateFileW(f.msi.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
                },
                "Failed to open the MSI file", 0, false, false},
        Failure{"signature_refused_before_lock",
                [](auto&, auto& f) { f.signature = [](int) { return ContextResult<void>(std::unexpected(context_error("untrusted"))); }; },
                "The MSI file's signature is not valid", 1, false, false},
        Failure{"signature_refused_before_install",
                [](auto&, auto& f) {
                  // Passing the first check and failing the second gives four steps: check,
                  // 20-second wait, 5-second wait, check; no process matches, so nothing is
                  // killed.
                  f.signature = [](int call) {
                    return call == 1 ? ContextResult<void>{} : ContextResult<void>(std::unexpected(context_error("tampered")));
                  };
                },
                "The MSI file's signature is not valid", 4, true, false},
        Failure{"installer_cannot_start", [](auto&, auto& f) { f.installer = std::unexpected("Access denied. (os error 5)"); },
                "Access denied. (os error 5)", 5, true, true},
        Failure{"installer_fails", [](auto&, auto& f) { f.installer = 1603; }, "msiexec failed with exit code 1603", 5, true, true},
        Failure{"package_rejected", [](auto&, auto& f) { f.installer = 1620; }, "msiexec failed with exit code 1620", 5, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundUpdate, LockIsGoneOnceAFailedRunHasReturned) {
  // After a failed install the lock file has been removed, as it is on success.
  fake.installer = 1603;
  ASSERT_FALSE(run().has_value());
  EXPECT_EQ(fake.lock_text(), L"absent");
}

}  // namespace
