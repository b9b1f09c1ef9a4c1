// The real client under Wine with the browser host and the test service on 127.0.0.1:443:
// windows, pages, second instance, tray.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/utf.h"
#include "test_support.h"
#include "ui_probe.h"

namespace {

constexpr const wchar_t* kClass = L"B2E8557A-B737-4502-BEEB-C9B0BD874D41";
constexpr UINT kTrayCallback = WM_APP + 1;

std::string service_log() {
  return read_file(host_path_to_windows(utf16_to_utf8_lossy(env_text(L"NORVANE_TEST_SERVICE_LOG")))).value_or("");
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

// The window's thread is back in its message loop and has handled what was sent to it before
// (a window change from another process comes as sent messages): what it does in answer is done.
bool handled_all_before(HWND window) {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 30000, &ignored) != 0;
}

// One client process with its own app-data folder, ended at the end of the test.
class Client {
 public:
  explicit Client(std::vector<std::wstring> args = {}) {
    CopyFileW(client_exe().c_str(), dir_.file(L"desktop-client.exe").c_str(), FALSE);
    write_file(dir_.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + utf16_to_utf8_lossy(dir_.file(L"data")) + "\n");
    expect_no_client_instance_left();
    process_ = std::make_unique<ChildProcess>(dir_.file(L"desktop-client.exe"), args);
  }
  ~Client() {
    process_->kill();
    process_->wait(5000);
  }
  DWORD pid() const { return process_->pid(); }
  ChildProcess& process() { return *process_; }
  const TempDir& dir() const { return dir_; }
  HWND window(const wchar_t* title) { return find_window_of(pid(), kClass, title); }
  HWND wait_window(const wchar_t* title, DWORD timeout_ms = 20000) {
    HWND found = nullptr;
    wait_until([&] { return (found = window(title)) != nullptr; }, timeout_ms);
    return found;
  }
  size_t user_agent_lines() { return count(process_->out_so_far(), "User Agent: "); }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

TEST(ClientUi, RunUiShowsMaximisedMainWindowThenHiddenOverlay) {
  Client client;
  HWND main = client.wait_window(L"Norvane Kalvendo");
  ASSERT_NE(main, nullptr);
  // Found as soon as it exists; it is shown maximised once its icon and colour are set.
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(main) && IsZoomed(main); }, 30000));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(main, GWL_STYLE)) & WS_OVERLAPPEDWINDOW, static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(client.window(L"Norvane Terovix"), nullptr) << "the overlay comes 5 s later";

  HWND overlay = client.wait_window(L"Norvane Terovix", 30000);
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(IsWindowVisible(overlay));
  // Found as soon as it exists; its popup style is set right after creation.
  const auto style = [&] { return static_cast<DWORD>(GetWindowLongW(overlay, GWL_STYLE)) & ~static_cast<DWORD>(WS_CLIPSIBLINGS | WS_CLIPCHILDREN); };
  EXPECT_TRUE(wait_until([&] { return style() == 0x80040000u; }, 30000)) << std::hex << style();
  EXPECT_EQ(GetWindowLongW(overlay, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0) << "the system may add the edge of a sizing frame";

  // Each window's first document has the page object with the client's version.
  ASSERT_TRUE(wait_until([&] { return client.user_agent_lines() == 2; }, 30000)) << client.process().out_so_far();
  const std::string out = client.process().out_so_far();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("User Agent: NorvaneDesktopClient / ([^\\r\\n]+) \\(Windows\\)\\n")));
  const std::string build_id = m[1];
  std::string version_path = build_id;
  for (size_t at; (at = version_path.find(' ')) != std::string::npos;) version_path.replace(at, 1, "%20");
  const std::string version_report = "/report/doctors/version/" + version_path + "%20(Windows)";
  // A page sends its reports all at once, so the service may log them in any order: wait for
  // each one.
  const std::vector<std::string> reports{"/report/overlay/api/object", "/report/doctors/api/object", version_report,
                                         "\"userAgent\":\"NorvaneDesktopClient / " + build_id + " (Windows)\""};
  const auto missing = [&] {
    const std::string log = service_log();
    std::string absent;
    for (const std::string& r : reports)
      if (log.find(r) == std::string::npos) absent += " " + r;
    return absent;
  };
  EXPECT_TRUE(wait_until([&] { return missing().empty(); }, 30000)) << "not reported:" << missing() << "\n" << service_log();
  EXPECT_EQ(client.user_agent_lines(), 2u) << "one line per window";
}

TEST(ClientUi, SilentCreatesOnlyTheHiddenOverlay) {
  Client client({L"silent"});
  HWND overlay = client.wait_window(L"Norvane Terovix");
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(IsWindowVisible(overlay));
  // Start-up is over once the overlay's page has reported its page object; no main window
  // comes then, nor after the 5 s that run-ui gives the overlay.
  const auto overlay_reports = [] { return count(service_log(), "/report/overlay/api/object"); };
  const size_t earlier_reports = overlay_reports();
  ASSERT_TRUE(wait_until([&] { return overlay_reports() > earlier_reports; }, 30000)) << service_log();
  EXPECT_FALSE(wait_until([&] { return client.window(L"Norvane Kalvendo") != nullptr; }, 6000));

  // The system close command minimises the overlay instead of destroying it.
  ShowWindow(overlay, SW_SHOWNOACTIVATE);
  PostMessageW(overlay, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(wait_until([&] { return IsIconic(overlay) != FALSE; }, 30000));
  EXPECT_TRUE(IsWindow(overlay));
  EXPECT_TRUE(wait_until([&] { return client.process().out_so_far().find("[INFO] minimizing tool window") != std::string::npos; }, 30000))
      << client.process().out_so_far();

  // A left click on the tray icon brings up the main window.
  HWND tray = tray_window_of(client.pid());
  ASSERT_NE(tray, nullptr);
  PostMessageW(tray, kTrayCallback, 1, WM_LBUTTONUP);
  EXPECT_NE(client.wait_window(L"Norvane Kalvendo"), nullptr);
}

// The second instance's own message is all that shows the running instance's main window:
// restored when it was minimised, created anew when it was closed.
TEST(ClientUi, SecondInstanceHandsOverAndExits) {
  Client first;
  HWND main = first.wait_window(L"Norvane Kalvendo");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(main) && IsZoomed(main); }, 30000));
  // The hand-over goes to any window of the class: once the main window is closed, the overlay
  // is the one left, so it must exist first.
  ASSERT_NE(first.wait_window(L"Norvane Terovix", 30000), nullptr);
  const auto hand_overs = [&] { return count(first.process().out_so_far(), "got WM_SHOW_WINDOW from other instance"); };
  const auto run_second = [&] {
    const ProcessResult second = run_process(first.dir().file(L"desktop-client.exe"), {});
    EXPECT_EQ(second.exit_code, 0u);
    EXPECT_TRUE(std::regex_search(second.out, std::regex(R"(\[INFO\] Another instance is already running\. Exiting\.\n)")))
        << second.out;
    EXPECT_EQ(second.out.find("ProgramDataFolder"), std::string::npos) << "the second one opens no database";
  };

  ShowWindow(main, SW_MINIMIZE);
  ASSERT_TRUE(wait_until([&] { return IsIconic(main) != FALSE; }, 30000));
  ASSERT_TRUE(handled_all_before(main));
  ASSERT_TRUE(IsIconic(main)) << "nothing but the second instance may restore it";
  run_second();
  EXPECT_TRUE(wait_until([&] { return hand_overs() == 1; }, 30000)) << first.process().out_so_far();
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(main) && !IsIconic(main); }, 30000)) << "restored";

  SendMessageW(main, WM_CLOSE, 0, 0);  // closing destroys only the main window
  ASSERT_TRUE(wait_until([&] { return !IsWindow(main); }, 30000));
  ASSERT_TRUE(handled_all_before(first.window(L"Norvane Terovix")));
  ASSERT_EQ(first.window(L"Norvane Kalvendo"), nullptr) << "nothing but the second instance may open it";
  run_second();
  HWND again = first.wait_window(L"Norvane Kalvendo");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(again) && !IsIconic(again); }, 30000));
  EXPECT_EQ(hand_overs(), 2u);
}

TEST(ClientUi, TrayMenuQuitEndsTheClientCleanly) {
  Client client;
  ASSERT_NE(client.wait_window(L"Norvane Kalvendo"), nullptr);
  HWND tray = tray_window_of(client.pid());
  ASSERT_NE(tray, nullptr);
  PostMessageW(tray, kTrayCallback, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(wait_until([&] { return (menu = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(menu); }, 30000));
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  const ProcessResult r = client.process().wait(10000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u);
}

TEST(ClientUi, ClosingTheTrayWindowEndsTheClient) {
  Client client({L"silent"});
  ASSERT_NE(client.wait_window(L"Norvane Terovix"), nullptr);
  HWND tray = tray_window_of(client.pid());
  ASSERT_NE(tray, nullptr);
  PostMessageW(tray, WM_CLOSE, 0, 0);
  const ProcessResult r = client.process().wait(10000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u);
}

}  // namespace
