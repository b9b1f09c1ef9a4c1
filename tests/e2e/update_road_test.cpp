// The whole update road with the client's own packages, beside the browser host and the test
// service on 127.0.0.1:443: version 1 installed with msiexec (program files, Start-menu
// shortcut, installed-programs entry, the update task), the installed client running, `update`
// fetching version 2's package, the updater copy's lock, the client quitting through its
// listener, msiexec replacing version 1 by version 2, the restarter bringing version 2 back
// with its main window, the updater copy deleted; then the product's removal, which keeps the
// user's data. The product's own waits are real, so one road takes about a minute.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <taskschd.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <regex>

#include "base/com_ptr.h"
#include "base/handles.h"
#include "base/native_thread.h"
#include "base/utf.h"
#include "task_schedule_install/task_schedule_install.h"
#include "task_schedule_install/task_scheduler.h"
#include "test_support.h"
#include "ui_probe.h"
#include "updater/background_update.h"
#include "updater/update_request.h"

namespace {

constexpr const wchar_t* kClass = L"B2E8557A-B737-4502-BEEB-C9B0BD874D41";
constexpr UINT kTrayCallback = WM_APP + 1;
constexpr const wchar_t* kMainTitle = L"Norvane Kalvendo";
constexpr const wchar_t* kOverlayTitle = L"Norvane Terovix";
constexpr const char* kUpdatePath = "/api/desktop-client/v1/update.msi";
// What the package and the program call the product, its maker and its task.
constexpr const wchar_t* kProductName = L"Norvane";
constexpr const wchar_t* kMaker = L"Norvane GmbH";
constexpr const char* kTaskName = "Norvane Desktop Client Update";

// Bounds of each stage, generous for a loaded machine; the product's waits add up to ~35 s.
constexpr DWORD kClientStartMs = 30000;
constexpr DWORD kUpdateMs = 60000;
constexpr DWORD kLockAfterUpdateMs = 20000;
constexpr DWORD kQuitAfterLockMs = 25000;     // listener poll 5 s + window search up to 10 s
constexpr DWORD kInstallAfterLockMs = 90000;  // 25 s of waits + the installer
constexpr DWORD kRestartAfterInstallMs = 20000;
constexpr DWORD kDeletionAfterInstallMs = 30000;  // 5 s + the console's 3 s
constexpr DWORD kRoadWatchdogMs = 300000;
constexpr DWORD kMsiexecMs = 120000;

std::wstring env_host_path(const wchar_t* name) { return host_path_to_windows(utf16_to_utf8_lossy(env_text(name))); }

std::string service_log() { return read_file(env_host_path(L"NORVANE_TEST_SERVICE_LOG")).value_or(""); }

std::wstring known_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  const co_task_mem<wchar_t> owned(raw);
  return SUCCEEDED(hr) && raw ? std::wstring(raw) : L"";
}

// The package's folder under the 64-bit program files (the test program is 64-bit).
std::wstring installed_dir() { return known_folder(FOLDERID_ProgramFilesX64) + L"\\" + kProductName; }

// The build id a stamp file of the build gives: the stamp without white space at its ends.
std::string build_id_of(const wchar_t* stamp_env) {
  std::string text = read_file(env_host_path(stamp_env)).value_or("");
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The package's version from its stamp's date and time: <year - 2000>.<month>.<day>.<hhmm>.
std::wstring package_version_of(const std::string& stamp) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d_%2d-%2d", &y, &mo, &d, &h, &mi) != 5) return L"";
  return std::to_wstring(y - 2000) + L"." + std::to_wstring(mo) + L"." + std::to_wstring(d) + L"." + std::to_wstring(h * 100 + mi);
}

// Compared byte for byte; a difference is not printed (megabytes of program).
bool same_file(const std::wstring& a, const std::wstring& b) {
  const auto x = read_file(a);
  return x && x == read_file(b);
}

struct InstalledEntry {
  std::wstring product_code;  // the entry's key
  std::wstring version;
  std::wstring publisher;
};

std::wstring registry_text(HKEY key, const wchar_t* value) {
  wchar_t text[512] = {};
  DWORD size = sizeof text - sizeof(wchar_t);
  if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return L"";
  return text;
}

// An open registry key, closed with its owner.
struct registry_key_traits : null_empty<HKEY> {
  static void close(HKEY k) { RegCloseKey(k); }
};
using unique_registry_key = unique_resource<registry_key_traits>;

unique_registry_key open_key(HKEY parent, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, name, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return {};
  return unique_registry_key(key);
}

// The product's entries in the installed-programs list (the machine's uninstall keys).
std::vector<InstalledEntry> installed_entries() {
  std::vector<InstalledEntry> found;
  const auto list = open_key(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  if (!list) return found;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(list.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const auto entry = open_key(list.get(), name);
    if (!entry) continue;
    if (registry_text(entry.get(), L"DisplayName") == kProductName)
      found.push_back({name, registry_text(entry.get(), L"DisplayVersion"), registry_text(entry.get(), L"Publisher")});
  }
  return found;
}

// Whether the Task Scheduler has the product's task (the scheduler keeps too little of its
// definition under Wine to read more back).
std::optional<bool> update_task_exists() {
  auto service = create_task_service();
  if (!service) return std::nullopt;
  VARIANT empty;
  VariantInit(&empty);
  if (FAILED((*service)->Connect(empty, empty, empty, empty))) return std::nullopt;
  com_ptr<ITaskFolder> root;
  const unique_bstr root_path(L"\\"), task_path(*utf8_to_utf16(kTaskName));
  if (FAILED((*service)->GetFolder(root_path.get(), root.put()))) return std::nullopt;
  com_ptr<IRegisteredTask> task;
  const HRESULT hr = root->GetTask(task_path.get(), task.put());
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return false;
  if (FAILED(hr)) return std::nullopt;
  return true;
}

// The Start-menu shortcut "Norvane": all users' on Windows; Wine's installer puts it into the
// installing user's Start menu whatever the package asks. Empty when there is none.
std::wstring start_menu_shortcut() {
  for (const KNOWNFOLDERID* folder : {&FOLDERID_CommonPrograms, &FOLDERID_Programs}) {
    const std::wstring lnk = known_folder(*folder) + L"\\Norvane.lnk";
    if (path_exists(lnk)) return lnk;
  }
  return L"";
}

// The program a shortcut starts, as the shell reads it.
std::wstring shortcut_target(const std::wstring& lnk) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the task look-up's apartment, if it came first
  com_ptr<IShellLinkW> link;
  com_ptr<IPersistFile> file;
  wchar_t path[MAX_PATH] = {};
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void())) ||
      FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) || FAILED(file->Load(lnk.c_str(), STGM_READ)) ||
      FAILED(link->GetPath(path, MAX_PATH, nullptr, 0)))
    return L"";
  return path;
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

std::wstring msiexec() {
  wchar_t dir[MAX_PATH + 1];
  GetSystemDirectoryW(dir, MAX_PATH + 1);
  return std::wstring(dir) + L"\\msiexec.exe";
}

// msiexec with the arguments, its output (and that of the package's custom actions) appended to
// the log; its exit code.
std::optional<DWORD> msiexec_run(const std::vector<std::wstring>& args, const std::wstring& log) {
  LoggedProcess p(msiexec(), args, log);
  return p.wait(kMsiexecMs);
}

struct Road {
  const char* name;
  std::vector<std::wstring> args;  // the first client's command line
  const wchar_t* first_window;     // the window it shows first
};

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

std::string user_agent_line(const std::string& build_id) {
  return "User Agent: NorvaneDesktopClient / " + build_id + " (Windows)\n";
}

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
    for (const auto& p : {v1_package, v2_package}) ASSERT_TRUE(path_exists(p)) << "run the package fixture first";
    ASSERT_FALSE(v1_id.empty() || v2_id.empty() || v1_id == v2_id) << v1_id << " / " << v2_id;
    const double waited = seconds_of_console_timeout();
    ASSERT_GE(waited, 0.9) << "'timeout /t 1' in a console does not wait (" << waited
                           << " s): the rig puts its timeout.exe into the prefix (scripts/test.sh)";
    ASSERT_LT(waited, 8.0);
    remove_product();  // left from an earlier run
    if (update_task_exists() == true) (void)uninstall_upgrade_task(kTaskName);
    ASSERT_EQ(update_task_exists(), std::optional<bool>(false));
    ASSERT_FALSE(path_exists(exe)) << "the product is still installed";
    ASSERT_TRUE(installed_entries().empty());
  }

  void TearDown() override {
    end_everything_of(app_dir, first_client);
    remove_product();
  }

  // Every build of the product that is installed, whichever package (of whichever run) it came from.
  void remove_product() {
    for (const InstalledEntry& e : installed_entries()) msiexec_run({L"/x", e.product_code, L"/qn"}, logs.file(L"msiexec.log"));
  }

  std::string road_log() const { return read_file(client_log).value_or(""); }
  std::string update_log() const { return read_file(logs.file(L"update.log")).value_or(""); }
  std::string msiexec_log() const { return read_file(logs.file(L"msiexec.log")).value_or(""); }

  HWND client_window(DWORD pid, const wchar_t* title) { return find_window_of(pid, kClass, title); }

  // One entry in the installed-programs list, of the version and maker the package gives.
  void expect_one_entry_of(const std::string& build_id) {
    const std::vector<InstalledEntry> entries = installed_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, package_version_of(build_id));
    EXPECT_EQ(entries[0].publisher, kMaker);
  }

  TempDir logs;  // outlives the app folder's processes
  std::wstring app_dir = installed_dir();
  std::wstring exe = app_dir + L"\\desktop-client.exe";
  std::wstring lock = app_dir + L"\\updater.lock";
  std::wstring updater = app_dir + L"\\updater.exe";
  std::wstring v1_package = env_host_path(L"NORVANE_ROAD_V1_PACKAGE");
  std::wstring v2_package = env_host_path(L"NORVANE_ROAD_V2_PACKAGE");
  std::string v1_id = build_id_of(L"NORVANE_ROAD_V1_STAMP");
  std::string v2_id = build_id_of(L"NORVANE_ROAD_V2_STAMP");
  // The user's data: the client's default app-data folder (no INI beside an installed client).
  std::wstring data_dir = known_folder(FOLDERID_RoamingAppData) + L"\\NorvaneWindowsClient";
  std::wstring client_log = logs.file(L"client.log");
  DWORD first_client = 0;
};

std::string seconds(DWORD from, DWORD to) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", (to - from) / 1000.0);
  return text;
}

TEST_P(UpdateRoad, InstalledVersion1IsReplacedByVersion2WhichComesBackWithItsMainWindow) {
  const Road& road = GetParam();
  Watchdog watchdog(kRoadWatchdogMs, [this] { end_everything_of(app_dir, first_client); });

  // 0. Version 1 is installed per machine: the program, its shortcut, its entry, its task.
  ASSERT_EQ(msiexec_run({L"/i", v1_package, L"/qn"}, logs.file(L"msiexec.log")), std::optional<DWORD>(0)) << msiexec_log();
  ASSERT_TRUE(same_file(exe, client_exe())) << "version 1's program is in the program files";
  const std::wstring shortcut = start_menu_shortcut();
  ASSERT_FALSE(shortcut.empty());
  EXPECT_EQ(_wcsicmp(shortcut_target(shortcut).c_str(), exe.c_str()), 0) << utf16_to_utf8_lossy(shortcut_target(shortcut));
  expect_one_entry_of(v1_id);
  EXPECT_EQ(update_task_exists(), std::optional<bool>(true)) << "the package registered the task\n" << msiexec_log();
  EXPECT_NE(msiexec_log().find("[INFO] Successfully installed the task.\n"), std::string::npos) << msiexec_log();

  // 1. The installed client runs, with version 1's user agent.
  LoggedProcess client(exe, road.args, client_log);
  ASSERT_TRUE(client.started());
  first_client = client.pid();
  HWND first = nullptr;
  ASSERT_TRUE(wait_until([&] { return (first = client_window(client.pid(), road.first_window)) != nullptr; }, kClientStartMs))
      << road_log();
  ASSERT_TRUE(wait_until([&] { return tray_window_of(client.pid()) != nullptr; }, 5000));
  EXPECT_EQ(client_window(client.pid(), kMainTitle) != nullptr, road.args.empty()) << "silent starts without the main window";
  EXPECT_TRUE(wait_until([&] { return road_log().find(user_agent_line(v1_id)) != std::string::npos; }, kClientStartMs))
      << road_log();

  // 2. `update`, a second process of the same exe, fetches version 2's package and starts the
  // updater copy.
  const DWORD t0 = GetTickCount();
  LoggedProcess update(exe, {L"update"}, logs.file(L"update.log"));
  const auto update_code = update.wait(kUpdateMs);
  const DWORD t_update = GetTickCount();
  ASSERT_EQ(update_code, std::optional<DWORD>(0)) << update_log();
  std::smatch saved;
  const std::string ulog = update_log();
  const std::string query = "?installed-version=" + form_urlencoded(v1_id);
  EXPECT_NE(ulog.find(std::string("[INFO] Sende Anfrage an https://localhost") + kUpdatePath + query + "...\n"), std::string::npos)
      << "version 1 asks as itself\n" << ulog;
  EXPECT_NE(service_log().find(std::string("\"path\":\"") + kUpdatePath + "\",\"query\":\"" + query + "\""), std::string::npos)
      << "the service saw the client's request\n" << service_log();
  ASSERT_TRUE(std::regex_search(ulog, saved, std::regex(R"(\[INFO\] Download abgeschlossen und in '([^'\n]+\.msi)' gespeichert\n)")))
      << ulog;
  const std::wstring downloaded = utf8_to_utf16_lossy(saved[1].str());
  EXPECT_TRUE(same_file(downloaded, v2_package)) << "the saved package is version 2's, byte for byte";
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

  // 5. msiexec replaces version 1 by version 2; the updater releases the lock.
  ASSERT_TRUE(wait_until([&] { return !path_exists(lock); }, kInstallAfterLockMs)) << update_log();
  const DWORD t_unlock = GetTickCount();
  EXPECT_TRUE(same_file(exe, env_host_path(L"NORVANE_ROAD_V2_EXE"))) << "version 2's program is in the program files";
  const std::string install_log = update_log();
  EXPECT_NE(install_log.find("[INFO] Starting MSI update\n"), std::string::npos) << install_log;
  EXPECT_NE(install_log.find("[INFO] MSI update finished successfully\n"), std::string::npos) << install_log;
  // Version 2's own registration runs while the updater holds the lock, so the guard stops it;
  // the task version 1 registered (the same program path) stays.
  EXPECT_NE(install_log.find("[INFO] Terminating because of running update.\n"), std::string::npos) << install_log;
  EXPECT_EQ(install_log.find("Killing process with PID: " + std::to_string(client.pid())), std::string::npos)
      << "the client had quit before the updater ended what still ran\n" << install_log;
  EXPECT_EQ(install_log.find("[ERROR]"), std::string::npos) << install_log;

  // 6. The restarter starts version 2 from the program files, with its main window.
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
  EXPECT_TRUE(wait_until([&] { return road_log().find(user_agent_line(v2_id)) != std::string::npos; }, kClientStartMs))
      << "the client that came back is version 2\n" << road_log();
  EXPECT_TRUE(wait_until([&] { return service_log().find("\"userAgent\":\"NorvaneDesktopClient / " + v2_id + " (Windows)\"") != std::string::npos; },
                         kClientStartMs))
      << service_log();

  // 7. The lock is gone, the deletion console removes updater.exe; the task stays; one entry.
  EXPECT_TRUE(wait_until([&] { return !path_exists(updater); }, kDeletionAfterInstallMs)) << update_log();
  const DWORD t_deleted = GetTickCount();
  EXPECT_FALSE(path_exists(lock));
  EXPECT_TRUE(find_pids_by_exe_path(updater).empty());
  EXPECT_EQ(update_task_exists(), std::optional<bool>(true));
  expect_one_entry_of(v2_id);
  EXPECT_EQ(_wcsicmp(shortcut_target(start_menu_shortcut()).c_str(), exe.c_str()), 0) << "version 2's shortcut";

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

  // 8. Removing the product takes its files, folder, shortcut, entry and task; the user's data stays.
  ASSERT_TRUE(path_exists(data_dir + L"\\dat.db")) << "the client made its database";
  const std::wstring users_file = data_dir + L"\\kept-by-removal.txt";
  write_file(users_file, "the user's own\n");
  ASSERT_EQ(msiexec_run({L"/x", v2_package, L"/qn"}, logs.file(L"msiexec.log")), std::optional<DWORD>(0)) << msiexec_log();
  EXPECT_NE(msiexec_log().find("[INFO] Successfully uninstalled the task.\n"), std::string::npos) << msiexec_log();
  EXPECT_FALSE(path_exists(app_dir)) << "no program files are left";
  EXPECT_EQ(start_menu_shortcut(), L"");
  EXPECT_TRUE(installed_entries().empty());
  EXPECT_EQ(update_task_exists(), std::optional<bool>(false));
  EXPECT_TRUE(path_exists(data_dir + L"\\dat.db"));
  EXPECT_EQ(read_file(users_file), std::optional<std::string>("the user's own\n"));
  DeleteFileW(users_file.c_str());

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
