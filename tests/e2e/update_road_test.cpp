// The whole update road with the real client, beside the browser host and the test service on
// 127.0.0.1:443: the running client, `update` fetching the signed package, the updater copy's
// lock, the client quitting through its listener, msiexec, the restarter bringing the client
// back with its main window, and the updater copy deleted. The product's own waits are real,
// so one road takes about 45 s.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "base/handles.h"
#include "base/native_thread.h"
#include "base/utf.h"
#include "test_support.h"
#include "ui_probe.h"
#include "updater/background_update.h"

namespace {

constexpr const wchar_t* kClass = L"B2E8557A-B737-4502-BEEB-C9B0BD874D41";
constexpr UINT kTrayCallback = WM_APP + 1;
constexpr const wchar_t* kMainTitle = L"Norvane Kalvendo";
constexpr const wchar_t* kOverlayTitle = L"Norvane Terovix";
constexpr const char* kUpdatePath = "/api/desktop-client/v1/update.msi";

// Bounds of each stage, generous for a loaded machine; the product's waits add up to ~35 s.
constexpr DWORD kClientStartMs = 30000;
constexpr DWORD kUpdateMs = 60000;
constexpr DWORD kLockAfterUpdateMs = 20000;
constexpr DWORD kQuitAfterLockMs = 25000;     // listener poll 5 s + window search up to 10 s
constexpr DWORD kInstallAfterLockMs = 90000;  // 25 s of waits + the installer
constexpr DWORD kRestartAfterInstallMs = 20000;
constexpr DWORD kDeletionAfterInstallMs = 30000;  // 5 s + the console's 3 s
constexpr DWORD kRoadWatchdogMs = 240000;

std::wstring env_host_path(const wchar_t* name) { return host_path_to_windows(utf16_to_utf8_lossy(env_text(name))); }

std::string service_log() { return read_file(env_host_path(L"NORVANE_TEST_SERVICE_LOG")).value_or(""); }

std::wstring program_files_marker() {
  const std::wstring dir = env_text(L"ProgramFiles");
  return dir.empty() ? L"" : dir + L"\\NorvaneRoadTest\\installed.txt";
}

// A program whose standard output and error are appended to one file. Every process it starts
// that inherits its handles (the updater copy, the restarter, the client it starts again) writes
// there too, so the file is the log of the whole road.
class LoggedProcess {
 public:
  LoggedProcess(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& log) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    unique_handle out(CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
      ADD_FAILURE() << "cannot open the log " << utf16_to_utf8_lossy(log) << ": " << GetLastError();
      return;
    }
    std::wstring line = quote_argument(exe);
    for (const auto& a : args) line += L" " + quote_argument(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out.get();
    si.hStdError = out.get();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      ADD_FAILURE() << "CreateProcessW " << utf16_to_utf8_lossy(exe) << ": " << GetLastError();
      return;
    }
    process_.reset(pi.hProcess);
    CloseHandle(pi.hThread);
    pid_ = pi.dwProcessId;
  }
  DWORD pid() const { return pid_; }
  bool started() const { return static_cast<bool>(process_); }
  // The exit code once it has ended within the time, else nothing.
  std::optional<DWORD> wait(DWORD timeout_ms) {
    if (!process_ || WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  unique_handle process_;
  DWORD pid_ = 0;
};

struct ProcessRow {
  DWORD pid;
  DWORD parent;
  std::wstring name;
};

std::vector<ProcessRow> process_rows() {
  std::vector<ProcessRow> rows;
  unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return rows;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snapshot.get(), &e); more; more = Process32NextW(snapshot.get(), &e))
    rows.push_back({e.th32ProcessID, e.th32ParentProcessID, e.szExeFile});
  return rows;
}

void end_process(DWORD pid) {
  unique_handle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!p) return;
  TerminateProcess(p.get(), 999);
  WaitForSingleObject(p.get(), 5000);
}

bool process_alive(DWORD pid) {
  unique_handle p(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return p && WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT;
}

// Everything the road may leave running from the app's folder: the updater copy first (its end
// releases the lock), then the restarters the client started, then the client itself.
void end_everything_of(const std::wstring& app_dir, DWORD first_client) {
  for (const DWORD pid : find_pids_by_exe_path(app_dir + L"\\updater.exe")) end_process(pid);
  for (const ProcessRow& row : process_rows())
    if (first_client != 0 && row.parent == first_client) end_process(row.pid);
  for (const DWORD pid : find_pids_by_exe_path(app_dir + L"\\desktop-client.exe")) end_process(pid);
}

// Ends the whole road and the test program when a stage hangs beyond every bound of its own.
class Watchdog {
 public:
  Watchdog(DWORD limit_ms, std::function<void()> on_expiry) : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = NativeThread([this, limit_ms, on_expiry = std::move(on_expiry)] {
      if (WaitForSingleObject(event_.get(), limit_ms) == WAIT_OBJECT_0) return;
      std::fprintf(stderr, "watchdog: the road did not end within %lu ms; ending it\n", static_cast<unsigned long>(limit_ms));
      std::fflush(stderr);
      on_expiry();
      TerminateProcess(GetCurrentProcess(), 3);
    });
  }
  ~Watchdog() {
    SetEvent(event_.get());
    thread_.join();
  }

 private:
  unique_handle event_;
  NativeThread thread_;
};

// A console command that waits must really wait: the rig's prefix has a timeout.exe of its own.
double seconds_of_console_timeout() {
  TempDir dir;
  const DWORD start = GetTickCount();
  LoggedProcess cmd(env_text(L"ComSpec").empty() ? L"C:\\windows\\system32\\cmd.exe" : env_text(L"ComSpec"),
                    {L"/c", L"timeout /t 1 >nul"}, dir.file(L"cmd.log"));
  const auto code = cmd.wait(15000);
  return code == 0u ? (GetTickCount() - start) / 1000.0 : -1.0;
}

void run_and_wait(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& log) {
  LoggedProcess p(exe, args, log);
  EXPECT_TRUE(p.wait(120000).has_value()) << utf16_to_utf8_lossy(exe) << " did not end";
}

std::wstring msiexec() {
  wchar_t dir[MAX_PATH + 1];
  GetSystemDirectoryW(dir, MAX_PATH + 1);
  return std::wstring(dir) + L"\\msiexec.exe";
}

struct Road {
  const char* name;
  std::vector<std::wstring> args;  // the first client's command line
  const wchar_t* first_window;     // the window it shows first
};

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

class UpdateRoad : public testing::TestWithParam<Road> {
 protected:
  static void SetUpTestSuite() {
    // The client's own HTTPS checks need the service's CA; a process of its own adds it.
    const std::wstring ca = env_host_path(L"NORVANE_E2E_STATE") + L"\\certs\\ca.der";
    const ProcessResult trusted = run_process(env_host_path(L"NORVANE_TRUST_TEST_CA"), {ca});
    ASSERT_EQ(trusted.exit_code, 0u) << trusted.err;
  }

  void SetUp() override {
    if (std::string_view(NORVANE_SERVICE_HOST) != "localhost") GTEST_SKIP() << "the client is built for a service off this machine";
    ASSERT_FALSE(package.empty()) << "NORVANE_ROAD_PACKAGE is not set";
    ASSERT_TRUE(path_exists(package)) << "run the package fixture first";
    const double waited = seconds_of_console_timeout();
    ASSERT_GE(waited, 0.9) << "'timeout /t 1' in a console does not wait (" << waited
                           << " s): the rig puts its timeout.exe into the prefix (scripts/test.sh)";
    ASSERT_LT(waited, 8.0);
    ASSERT_TRUE(CopyFileW(client_exe().c_str(), exe.c_str(), FALSE));
    write_file(app.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + utf16_to_utf8_lossy(app.file(L"data")) + "\n");
    run_and_wait(msiexec(), {L"/x", package, L"/qn"}, logs.file(L"msiexec.log"));  // left from an earlier run
    ASSERT_FALSE(path_exists(marker)) << "the test package is still installed";
  }

  void TearDown() override {
    end_everything_of(app.path(), first_client);
    run_and_wait(msiexec(), {L"/x", package, L"/qn"}, logs.file(L"msiexec.log"));
  }

  std::string road_log() const { return read_file(client_log).value_or(""); }
  std::string update_log() const { return read_file(logs.file(L"update.log")).value_or(""); }

  HWND client_window(DWORD pid, const wchar_t* title) { return find_window_of(pid, kClass, title); }

  TempDir logs;  // outlives the app folder's processes
  TempDir app;
  std::wstring exe = app.file(L"desktop-client.exe");
  std::wstring lock = app.file(L"updater.lock");
  std::wstring updater = app.file(L"updater.exe");
  std::wstring package = env_host_path(L"NORVANE_ROAD_PACKAGE");
  std::wstring marker = program_files_marker();
  std::wstring client_log = logs.file(L"client.log");
  DWORD first_client = 0;
};

std::string seconds(DWORD from, DWORD to) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", (to - from) / 1000.0);
  return text;
}

TEST_P(UpdateRoad, ClientQuitsForTheInstallAndComesBackWithItsMainWindow) {
  const Road& road = GetParam();
  Watchdog watchdog(kRoadWatchdogMs, [this] { end_everything_of(app.path(), first_client); });

  // 1. The user-interface client runs.
  LoggedProcess client(exe, road.args, client_log);
  ASSERT_TRUE(client.started());
  first_client = client.pid();
  HWND first = nullptr;
  ASSERT_TRUE(wait_until([&] { return (first = client_window(client.pid(), road.first_window)) != nullptr; }, kClientStartMs))
      << road_log();
  ASSERT_TRUE(wait_until([&] { return tray_window_of(client.pid()) != nullptr; }, 5000));
  EXPECT_EQ(client_window(client.pid(), kMainTitle) != nullptr, road.args.empty()) << "silent starts without the main window";

  // 2. `update`, a second process of the same exe, fetches the package and starts the updater copy.
  const DWORD t0 = GetTickCount();
  LoggedProcess update(exe, {L"update"}, logs.file(L"update.log"));
  const auto update_code = update.wait(kUpdateMs);
  const DWORD t_update = GetTickCount();
  ASSERT_EQ(update_code, std::optional<DWORD>(0)) << update_log();
  std::smatch asked, saved;
  const std::string ulog = update_log();
  ASSERT_TRUE(std::regex_search(ulog, asked, std::regex(R"(\[INFO\] Sende Anfrage an https://localhost(/api/desktop-client/v1/update\.msi)(\?installed-version=[A-Za-z0-9*._%+-]+)\.\.\.\n)")))
      << ulog;
  EXPECT_NE(service_log().find(std::string("\"path\":\"") + kUpdatePath + "\",\"query\":\"" + asked[2].str() + "\""),
            std::string::npos)
      << "the service saw the client's request\n" << service_log();
  ASSERT_TRUE(std::regex_search(ulog, saved, std::regex(R"(\[INFO\] Download abgeschlossen und in '([^'\n]+\.msi)' gespeichert\n)")))
      << ulog;
  const std::wstring downloaded = utf8_to_utf16_lossy(saved[1].str());
  EXPECT_EQ(read_file(downloaded), read_file(package)) << "the saved package is the served one, byte for byte";
  EXPECT_NE(ulog.find("[INFO] '" + utf16_to_utf8_lossy(updater) + " do-update-background-task' spaned successfully\n"),
            std::string::npos)
      << ulog;

  // 3. The updater copy takes the lock and holds it shared with nobody.
  ASSERT_TRUE(wait_until([&] { return path_exists(lock); }, kLockAfterUpdateMs)) << update_log();
  const DWORD t_lock = GetTickCount();
  {
    unique_handle probe(CreateFileW(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(probe);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_FALSE(find_pids_by_exe_path(updater).empty()) << "the lock's holder runs from updater.exe";

  // 4. The client's listener notices: it starts the restarter and the client quits by itself.
  const auto quit_code = client.wait(kQuitAfterLockMs);
  const DWORD t_quit = GetTickCount();
  ASSERT_EQ(quit_code, std::optional<DWORD>(0)) << road_log();
  const std::string clog = road_log();
  EXPECT_NE(clog.find("[INFO] Found restarter window\n"), std::string::npos) << clog;
  EXPECT_NE(clog.find("[INFO] Update notification file found. Quitting the application.\n"), std::string::npos) << clog;
  EXPECT_TRUE(path_exists(lock)) << "it quit while the update still ran";
  EXPECT_TRUE(find_pids_by_exe_path(exe).empty()) << "the restarter waits while the lock is held";
  std::vector<DWORD> restarters;
  for (const ProcessRow& row : process_rows())
    if (row.parent == client.pid() && _wcsicmp(row.name.c_str(), L"cmd.exe") == 0) restarters.push_back(row.pid);
  EXPECT_EQ(restarters.size(), 1u) << "one restarter console";

  // 5. msiexec installs the package; the updater releases the lock.
  ASSERT_TRUE(wait_until([&] { return !path_exists(lock); }, kInstallAfterLockMs)) << update_log();
  const DWORD t_unlock = GetTickCount();
  EXPECT_TRUE(path_exists(marker)) << "msiexec installed the package's file";
  const std::string install_log = update_log();
  EXPECT_NE(install_log.find("[INFO] Starting MSI update\n"), std::string::npos) << install_log;
  EXPECT_NE(install_log.find("[INFO] MSI update finished successfully\n"), std::string::npos) << install_log;
  EXPECT_EQ(install_log.find("Killing process with PID: " + std::to_string(client.pid())), std::string::npos)
      << "the client had quit before the updater ended what still ran\n" << install_log;
  EXPECT_EQ(install_log.find("[ERROR]"), std::string::npos) << install_log;

  // 6. The restarter starts the client from the app's folder again, with its main window.
  std::vector<DWORD> again;
  ASSERT_TRUE(wait_until([&] { return !(again = find_pids_by_exe_path(exe)).empty(); }, kRestartAfterInstallMs)) << road_log();
  const DWORD t_restart = GetTickCount();
  ASSERT_EQ(again.size(), 1u);
  const DWORD second = again[0];
  EXPECT_NE(second, client.pid());
  HWND main = nullptr;
  EXPECT_TRUE(wait_until([&] { return (main = client_window(second, kMainTitle)) != nullptr && IsWindowVisible(main); },
                         kClientStartMs))
      << "the client comes back in its default role, with its main window\n" << road_log();
  const DWORD t_window = GetTickCount();

  // 7. The lock is gone and the deletion console removes updater.exe.
  EXPECT_TRUE(wait_until([&] { return !path_exists(updater); }, kDeletionAfterInstallMs)) << update_log();
  const DWORD t_deleted = GetTickCount();
  EXPECT_FALSE(path_exists(lock));
  EXPECT_TRUE(find_pids_by_exe_path(updater).empty());
  EXPECT_TRUE(path_exists(exe));

  // The restarted client quits cleanly through its tray menu; nothing is left running.
  HWND tray = nullptr;
  ASSERT_TRUE(wait_until([&] { return (tray = tray_window_of(second)) != nullptr; }, 5000));
  PostMessageW(tray, kTrayCallback, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(wait_until([&] { return (menu = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(menu); }, 5000));
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(wait_until([&] { return !process_alive(second); }, 15000)) << "the tray menu ends the restarted client";
  EXPECT_TRUE(find_pids_by_exe_path(exe).empty());
  // Under Wine the console waits for the program it started; it ends with it at the latest.
  for (const DWORD pid : restarters) EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 10000)) << "the restarter ended";
  DeleteFileW(downloaded.c_str());  // the product keeps it, the test does not

  std::printf("road (%s), seconds from the start of update: update ended %s, lock %s, client quit %s, lock gone %s, "
              "client again %s, main window %s, updater.exe deleted %s\n",
              road.name, seconds(t0, t_update).c_str(), seconds(t0, t_lock).c_str(), seconds(t0, t_quit).c_str(),
              seconds(t0, t_unlock).c_str(), seconds(t0, t_restart).c_str(), seconds(t0, t_window).c_str(),
              seconds(t0, t_deleted).c_str());
}

INSTANTIATE_TEST_SUITE_P(Roles, UpdateRoad,
                         testing::Values(Road{"run_ui", {}, kMainTitle}, Road{"silent", {L"silent"}, kOverlayTitle}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
