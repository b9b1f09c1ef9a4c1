// The real lock, signature check and process table under the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "base/handles.h"
#include "base/utf.h"
#include "system/exe_path.h"
#include "test_support.h"
#include "updater/background_update.h"
#include "updater/update_lock.h"
#include "updater/updater_system.h"

namespace {

TEST(UpdateLock, SharedWithNobodyWhileHeldAndGoneOnClose) {
  TempDir dir;
  const std::wstring path = dir.file(L"updater.lock");
  auto lock = create_update_lock(path);
  ASSERT_TRUE(lock.has_value()) << lock.error();
  EXPECT_TRUE(path_exists(path));
  // Even an open that allows every kind of sharing is expected to fail while the lock is held.
  unique_handle other(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(other);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(update_lock_state(path), UpdateLockState::Held);
  EXPECT_FALSE(create_update_lock(path).has_value()) << "a second updater cannot take it";
  // Closing the handle is expected to remove the file.
  lock->reset();
  EXPECT_FALSE(path_exists(path));
  EXPECT_EQ(update_lock_state(path), UpdateLockState::Absent);
}

// Only a sharing violation is an update running: every other state at the path lets a start go on.
TEST(UpdateLock, HeldOnlyWhenOpeningItIsASharingViolation) {
  struct Case {
    const char* name;
    std::function<void(const std::wstring& path)> make;
    UpdateLockState state;
    // A value of 0 means the open succeeded.
    DWORD open_error;  // what opening it gives, so each case is the state it claims to be
  };
  std::optional<unique_handle> held;
  // held is captured by reference, so the held case's handle outlives make until the end of its
  // iteration.
  const Case cases[] = {
      {"held_by_an_updater", [&](const std::wstring& p) { held = create_update_lock(p).value(); },
       UpdateLockState::Held, ERROR_SHARING_VIOLATION},
      {"plain_leftover", [](const std::wstring& p) { write_file(p, "left over"); }, UpdateLockState::Stale, 0},
      {"directory", [](const std::wstring& p) { ASSERT_TRUE(CreateDirectoryW(p.c_str(), nullptr)); },
       UpdateLockState::Stale, ERROR_ACCESS_DENIED},
      {"missing", [](const std::wstring&) {}, UpdateLockState::Absent, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring path = dir.file(L"updater.lock");
    c.make(path);
    unique_handle probe(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(probe ? 0u : GetLastError(), c.open_error);
    // The probe is closed before the check so that update_lock_state's own open meets only the
    // case's handle.
    probe.reset();
    EXPECT_EQ(update_lock_state(path), c.state);
    // The lock is released before this iteration's TempDir is destroyed, so its folder can be
    // removed.
    held.reset();
  }
  TempDir dir;
  // A missing parent folder also counts as no lock.
  EXPECT_EQ(update_lock_state(dir.file(L"gone\\updater.lock")), UpdateLockState::Absent) << "a folder that is not there";
}

// Wine opens any file for its root user whatever its security says, so a lock this user may not
// open (left by an updater of another account) is decided here from the error alone.
TEST(UpdateLock, EveryOpenFailureButASharingViolationIsNoUpdate) {
  struct Case {
    DWORD error;
    bool exists;
    UpdateLockState state;
  };
  // This is a pure table: a sharing violation means Held. Any other error counts as Stale if the
  // file exists and Absent if it does not, even for access denied.
  for (const Case& c : {Case{ERROR_SHARING_VIOLATION, true, UpdateLockState::Held},
                        Case{ERROR_ACCESS_DENIED, true, UpdateLockState::Stale},
                        Case{ERROR_LOCK_VIOLATION, true, UpdateLockState::Stale},
                        Case{ERROR_ACCESS_DENIED, false, UpdateLockState::Absent},
                        Case{ERROR_FILE_NOT_FOUND, false, UpdateLockState::Absent},
                        Case{ERROR_PATH_NOT_FOUND, false, UpdateLockState::Absent}}) {
    EXPECT_EQ(update_lock_state_after_open_error(c.error, c.exists), c.state) << c.error << " " << c.exists;
  }
}

TEST(UpdateLock, LiesBesideTheExecutable) {
  EXPECT_EQ(update_lock_path(L"C:\\Program Files\\Norvane\\updater.exe"), L"C:\\Program Files\\Norvane\\updater.lock");
  // The extension is replaced in the same folder, and a bare name stays bare.
  EXPECT_EQ(update_lock_path(L"updater.exe"), L"updater.lock");
}

// The entries of a block, in their order.
std::vector<std::wstring> block_entries(const std::wstring& block) {
  std::vector<std::wstring> entries;
  // Entries are separated by NULs, and an empty entry ends the block. For "A=1\0B=2\0\0", the walk
  // reads at 0 and at 4, then stops at the NUL found at 8.
  for (size_t at = 0; at < block.size() && block[at] != L'\0'; at = block.find(L'\0', at) + 1)
    entries.push_back(block.substr(at, block.find(L'\0', at) - at));
  return entries;
}

TEST(ChildEnvironment, ChangesReplaceByNameWithoutCaseAndTheRestStaysSorted) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"NORVANE_BLOCK_TEST", L"old"));
  // The variable was set under an upper-case name, and the change names it in lower case. Exactly
  // one entry must survive: it keeps the change's spelling, and its value is not expanded.
  const std::wstring block = environment_block_with({{L"norvane_block_test", L"a%PATH%b!x!"}, {L"NORVANE_BLOCK_NEW", L"1"}});
  SetEnvironmentVariableW(L"NORVANE_BLOCK_TEST", nullptr);
  ASSERT_GE(block.size(), 2u);
  // The block ends with a double NUL.
  EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0'));
  const auto entries = block_entries(block);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::wstring& e) { return _wcsnicmp(e.c_str(), L"NORVANE_BLOCK_TEST=", 19) == 0; }), 1);
  EXPECT_NE(std::find(entries.begin(), entries.end(), L"norvane_block_test=a%PATH%b!x!"), entries.end()) << "the value as it stands";
  EXPECT_NE(std::find(entries.begin(), entries.end(), L"NORVANE_BLOCK_NEW=1"), entries.end());
  EXPECT_NE(std::find_if(entries.begin(), entries.end(), [](const std::wstring& e) { return _wcsnicmp(e.c_str(), L"PATH=", 5) == 0; }),
            entries.end()) << "the caller's own entries stay";
  // The system's order: names compared in upper case, code unit by code unit.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    // The search for '=' starts at index 1, so a name that begins with '=' keeps that sign in the
    // comparison.
    const std::wstring x = a.substr(0, a.find(L'=', 1)), y = b.substr(0, b.find(L'=', 1));
    return CompareStringOrdinal(x.c_str(), -1, y.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  }));
}

TEST(SignatureCheck, UnsignedFilesAreRefused) {
  TempDir dir;
  // The copy of the test executable is expected to carry no valid signature, and the .msi file is
  // only text.
  const std::wstring unsigned_exe = dir.file(L"copy.exe");
  ASSERT_TRUE(CopyFileW(current_exe_path().value().c_str(), unsigned_exe.c_str(), FALSE));
  const std::wstring not_a_package = dir.file(L"text.msi");
  write_file(not_a_package, "not a package");
  for (const std::wstring& path : {unsigned_exe, not_a_package}) {
    unique_handle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(f);
    const auto r = real_updater_system().verify_signature(path, f.get());
    ASSERT_FALSE(r.has_value());
    // The outermost error is expected to name the system call that refused the file.
    EXPECT_NE(r.error().outermost().find("WinVerifyTrust"), std::string::npos) << r.error().outermost();
  }
}

// Only the updater's own path is faked: the signature check is the system's.
class RealSignature : public UpdaterSystem {
 public:
  std::wstring exe;
  // Counts waits, so a test can show that none happened.
  int sleeps = 0;
  std::expected<std::wstring, std::string> running_exe_path() override { return exe; }
  void sleep_ms(DWORD) override { ++sleeps; }
};

// The package is a copy of the test executable and is expected to be refused before any wait and
// before the lock file is created.
TEST(SignatureCheck, UnsignedPackageIsRefusedBeforeTheLock) {
  TempDir dir;
  RealSignature system;
  system.exe = dir.file(L"updater.exe");
  const std::wstring msi = dir.file(L"package.msi");
  ASSERT_TRUE(CopyFileW(current_exe_path().value().c_str(), msi.c_str(), FALSE));
  write_file(dir.file(L"app.exe"), "program");
  const auto r = do_update_background_task(utf16_to_utf8(msi).value(), utf16_to_utf8(dir.file(L"app.exe")).value(), system);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().outermost(), "The MSI file's signature is not valid");
  EXPECT_EQ(system.sleeps, 0);
  EXPECT_FALSE(path_exists(dir.file(L"updater.lock")));
}

// A process started from a test folder: found by its exact path, ended for real.
class ProcessTable : public testing::Test {
 protected:
  TempDir dir;
  std::wstring exe = dir.file(L"app.exe");
  PROCESS_INFORMATION pi{};
  unique_handle process, thread;

  // The idle program named by NORVANE_IDLE_EXE is given as a host path, converted, and copied into
  // the test folder. This gives the process a path of its own that no other process shares.
  void SetUp() override {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetEnvironmentVariableW(L"NORVANE_IDLE_EXE", buf, MAX_PATH * 4);
    ASSERT_GT(n, 0u) << "NORVANE_IDLE_EXE is not set";
    ASSERT_TRUE(CopyFileW(host_path_to_windows(utf16_to_utf8_lossy(std::wstring(buf, n))).c_str(), exe.c_str(), FALSE));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // The path is quoted because it may contain blanks. CreateProcessW may write into the command
    // line, so a mutable buffer is passed.
    std::wstring line = L"\"" + exe + L"\"";
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    process.reset(pi.hProcess);
    thread.reset(pi.hThread);
  }
  void TearDown() override {
    // A process that was not ended by the test is terminated so the folder can be removed.
    if (process) TerminateProcess(process.get(), 1);
  }
  static bool has(const std::vector<DWORD>& pids, DWORD pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }
};

TEST_F(ProcessTable, FindsTheProcessByItsExactPathOnly) {
  EXPECT_TRUE(has(find_pids_by_exe_path(exe), pi.dwProcessId));
  std::wstring lower_drive = exe;
  // A drive letter in a different case is expected to still match.
  lower_drive[0] = static_cast<wchar_t>(towlower(lower_drive[0]));
  EXPECT_TRUE(has(find_pids_by_exe_path(lower_drive), pi.dwProcessId));
  std::wstring folder_case = exe;
  const size_t folder = folder_case.find(L"norvane-test-");
  ASSERT_NE(folder, std::wstring::npos);
  // Upper-casing the first seven letters of the folder prefix must not match, because folder names
  // are compared exactly.
  folder_case.replace(folder, 7, L"NORVANE");
  EXPECT_FALSE(has(find_pids_by_exe_path(folder_case), pi.dwProcessId));
  EXPECT_FALSE(has(find_pids_by_exe_path(dir.file(L"other.exe")), pi.dwProcessId));
}

TEST_F(ProcessTable, KilledProcessEndsWithCodeZero) {
  EXPECT_EQ(real_updater_system().kill_process(pi.dwProcessId), KillOutcome::Ended);
  ASSERT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  // The 99 is a sentinel, so a failed read would not pass as code zero.
  DWORD code = 99;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 0u);
  // Once the process has ended, it must be gone from the process table.
  EXPECT_FALSE(has(find_pids_by_exe_path(exe), pi.dwProcessId));
}

}  // namespace
