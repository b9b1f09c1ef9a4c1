// The background update as the real updater.exe runs it: its refusals, and one whole run with
// the real waits, lock, process ending, signature check and installer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "base/handles.h"
#include "base/native_thread.h"
#include "base/utf.h"
#include "test_support.h"

namespace {

// Returns an empty string when the variable is unset or its value does not fit the buffer; on
// overflow GetEnvironmentVariableW returns the required size, which is at least 32768. Otherwise
// the value goes through host_path_to_windows. An empty result makes SetUp fail for the package
// folder.
std::wstring env_path(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  if (n == 0 || n >= 32768) return L"";
  return host_path_to_windows(utf16_to_utf8_lossy(std::wstring(buf, n)));
}

std::wstring system_dir_program(const wchar_t* name) {
  wchar_t dir[MAX_PATH + 1];
  GetSystemDirectoryW(dir, MAX_PATH + 1);
  return std::wstring(dir) + L"\\" + name;
}

// Polls every 50 ms, so a 15000 ms timeout allows about 300 checks. The unsigned subtraction of
// tick counts stays correct across a GetTickCount wrap. The condition is checked once more after
// the timeout, so it can still succeed if it turned true during the last sleep.
bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms) {
  for (const DWORD start = GetTickCount(); GetTickCount() - start < timeout_ms; Sleep(50))
    if (condition()) return true;
  return condition();
}

// The test expects this exact text before every refusal message on the updater's standard error.
const std::string kPrefix = "[ERROR] Failed to do update background task: ";

// Like run_process, but the output goes to files: under Wine, the desktop process that a
// child's first window or COM call starts receives a copy of the child's standard error and
// outlives it, so a pipe would never report its end.
ProcessResult run_to_files(const std::wstring& exe, const std::vector<std::wstring>& args, DWORD timeout_ms = 30000) {
  // Both static objects are shared by every call. The counter is atomic because the background run
  // and the probes call this from two threads at once. Each call gets its own pair of files
  // (out1/err1, out2/err2, and so on), so concurrent runs never write to the same file.
  static TempDir outputs;
  static std::atomic<int> counter = 0;  // the whole run and the probes run at once
  const int n = ++counter;
  const std::wstring out_path = outputs.file(L"out" + std::to_wstring(n));
  const std::wstring err_path = outputs.file(L"err" + std::to_wstring(n));
  // The handles must be inheritable, because CreateProcessW below passes TRUE for handle
  // inheritance. Without that, the child could not write to them.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  unique_handle out(CreateFileW(out_path.c_str(), GENERIC_WRITE, share, &sa, CREATE_ALWAYS, 0, nullptr));
  unique_handle err(CreateFileW(err_path.c_str(), GENERIC_WRITE, share, &sa, CREATE_ALWAYS, 0, nullptr));
  ProcessResult result;
  std::wstring line = quote_argument(exe);
  for (const auto& a : args) line += L" " + quote_argument(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out.get();
  si.hStdError = err.get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return result;
  }
  // Closes the parent's copies right away, so only the child and any process it passes them on to
  // keep the files open. The output is read later by path, not through these handles.
  out.reset();
  err.reset();
  unique_handle process(pi.hProcess), thread(pi.hThread);
  // After a timeout the child is ended with exit code 999, and the test waits up to 5 s for it to
  // go. So exit_code reads 999, not STILL_ACTIVE, unless termination also stalls.
  if (WaitForSingleObject(process.get(), timeout_ms) == WAIT_TIMEOUT) {
    result.timed_out = true;
    TerminateProcess(process.get(), 999);
    WaitForSingleObject(process.get(), 5000);
  }
  GetExitCodeProcess(process.get(), &result.exit_code);
  // Files are read only after the process has ended. An unreadable file counts as empty output.
  result.out = read_file(out_path).value_or("");
  result.err = read_file(err_path).value_or("");
  return result;
}

// Each test gets a fresh temporary folder. The tests expect the updater to place updater.lock in
// the same folder as the program and the copied executables.
class BackgroundUpdate : public testing::Test {
 protected:
  TempDir dir;
  std::wstring package_dir = env_path(L"NORVANE_UPDATE_TEST_PACKAGE");
  std::wstring program = dir.file(L"app.exe");
  std::wstring lock = dir.file(L"updater.lock");

  void SetUp() override { ASSERT_FALSE(package_dir.empty()) << "NORVANE_UPDATE_TEST_PACKAGE is not set"; }

  // The same client binary is copied under different names. The refusal cases show that its
  // behaviour depends on the name it runs under. The check uses EXPECT, so the path is returned
  // even if the copy failed.
  std::wstring copy_client_as(const std::wstring& name) {
    const std::wstring path = dir.file(name);
    EXPECT_TRUE(CopyFileW(client_exe().c_str(), path.c_str(), FALSE));
    return path;
  }
  std::wstring package(const wchar_t* name) {
    const std::wstring path = dir.file(name);
    EXPECT_TRUE(CopyFileW((package_dir + L"\\" + name).c_str(), path.c_str(), FALSE)) << "run the package fixture first";
    return path;
  }
};

// One refusal case. name becomes the test name suffix, run_as is the file name the client is
// copied as, program_exists says whether app.exe is written, and message is the text expected
// after kPrefix.
struct Refusal {
  const char* name;
  const wchar_t* run_as;
  const wchar_t* package;  // nullptr: no package file
  bool program_exists;
  std::string message;
};

class Refused : public BackgroundUpdate, public testing::WithParamInterface<Refusal> {};

TEST_P(Refused, BeforeAnyLockWithTheMessage) {
  const Refusal& c = GetParam();
  const std::wstring exe = copy_client_as(c.run_as);
  // When package is nullptr, missing.msi is passed but never created.
  const std::wstring msi = c.package ? package(c.package) : dir.file(L"missing.msi");
  if (c.program_exists) write_file(program, "program");
  const ProcessResult r = run_to_files(exe, {L"do-update-background-task", msi, program});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_EQ(r.out, "");
  // Everything up to and including the first space is dropped before comparing, so only the
  // prefixed message is checked. The absent lock file shows that each refusal happens before the
  // lock would be taken.
  EXPECT_EQ(r.err.substr(r.err.find(' ') + 1), kPrefix + c.message + "\n") << r.err;
  EXPECT_FALSE(path_exists(lock));
}

// The name_differs_in_case row expects Updater.exe to be refused, so the name comparison is
// case-sensitive even though Windows file names are not.
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    testing::Values(Refusal{"missing_package", L"updater.exe", nullptr, true, "MSI file does not exist"},
                    Refusal{"missing_program", L"updater.exe", L"signed.msi", false, "Original exe file does not exist"},
                    Refusal{"run_under_the_programs_name", L"desktop-client.exe", L"signed.msi", true,
                            "The updater must be the 'updater.exe'"},
                    Refusal{"name_differs_in_case", L"Updater.exe", L"signed.msi", true, "The updater must be the 'updater.exe'"},
                    Refusal{"unsigned_package", L"updater.exe", L"unsigned.msi", true, "The MSI file's signature is not valid"}),
    [](const auto& info) { return std::string(info.param.name); });

// One run with the product's real waits (about 31 seconds).
TEST_F(BackgroundUpdate, HoldsTheLockEndsTheProgramInstallsAndDeletesTheUpdater) {
  const std::wstring msiexec = system_dir_program(L"msiexec.exe");
  const std::wstring msi = package(L"signed.msi");
  wchar_t program_files[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"ProgramFiles", program_files, MAX_PATH), 0u);
  const std::wstring installed = std::wstring(program_files) + L"\\NorvaneUpdateTest\\installed.txt";
  // Uninstalls any leftover package first and ignores the result, so the assertion that follows
  // proves that the later install is what creates the file.
  run_to_files(msiexec, {L"/x", msi, L"/qn"});  // a package left from an earlier run
  ASSERT_FALSE(path_exists(installed));

  // The idle program is started so the updater has a running process at the program path to end.
  ASSERT_TRUE(CopyFileW(env_path(L"NORVANE_IDLE_EXE").c_str(), program.c_str(), FALSE));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = quote_argument(program);
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  unique_handle running(pi.hProcess), running_thread(pi.hThread);

  const std::wstring updater = copy_client_as(L"updater.exe");
  const std::wstring client = copy_client_as(L"desktop-client.exe");
  ProcessResult result;
  // The updater runs on its own thread with a 120 s limit, since the real waits take about 31 s.
  // Meanwhile the main thread probes the lock. result is written by that thread and read only
  // after join.
  NativeThread run([&] { result = run_to_files(updater, {L"do-update-background-task", msi, program}, 120000); });

  EXPECT_TRUE(wait_until([&] { return path_exists(lock); }, 15000));
  // Even an open that shares everything fails with a sharing violation. That shows the updater
  // holds the lock with no sharing at all.
  unique_handle probe(CreateFileW(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(probe) << "shared with nobody";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  // A second updater cannot create the lock. Its standard error starts with the bare 23-character
  // line "Failed to create file.\n" and later repeats it after kPrefix.
  const ProcessResult second = run_to_files(updater, {L"do-update-background-task", msi, program});
  EXPECT_EQ(second.exit_code, 1u);
  EXPECT_EQ(second.err.substr(0, 23), "Failed to create file.\n") << second.err;
  EXPECT_NE(second.err.find(kPrefix + "Failed to create file.\n"), std::string::npos) << second.err;
  const ProcessResult guarded = run_to_files(client, {L"--version"});
  EXPECT_NE(guarded.out.find("Terminating because of running update."), std::string::npos) << guarded.out;
  EXPECT_TRUE(path_exists(lock)) << "the first updater's lock is undisturbed";

  run.join();
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("[INFO] Killing process with PID: " + std::to_string(pi.dwProcessId) + "\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("[INFO] Starting MSI update\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[INFO] MSI update finished successfully\n"), std::string::npos) << result.out;
  DWORD code = 99;
  // The idle program must already have ended within 1 s of the updater finishing, and its exit
  // code is expected to be 0.
  EXPECT_EQ(WaitForSingleObject(running.get(), 1000), WAIT_OBJECT_0);
  GetExitCodeProcess(running.get(), &code);
  EXPECT_EQ(code, 0u) << "ended by the updater, not by itself";
  EXPECT_FALSE(path_exists(lock));
  EXPECT_TRUE(path_exists(installed));
  // Deletion of updater.exe happens after the updater has exited, so it is polled for up to 15 s.
  // The client copy next to it must survive.
  EXPECT_TRUE(wait_until([&] { return !path_exists(updater); }, 15000)) << "the deletion console removes updater.exe";
  EXPECT_TRUE(path_exists(client));

  // Uninstalls again so the installed file does not outlast the test.
  run_to_files(msiexec, {L"/x", msi, L"/qn"});
}

}  // namespace
