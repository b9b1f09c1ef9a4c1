// The real restarter: the listener starts it in a console of its own, finds and hides its
// window, and the console starts the program again once the lock is gone.
#include <gtest/gtest.h>

#include <functional>

#include "base/handles.h"
#include "base/utf.h"
#include "log_capture.h"
#include "test_support.h"
#include "updater/background_update.h"
#include "updater/update_command_texts.h"
#include "updater/update_listener.h"
#include "updater/update_lock.h"

namespace {

struct TopWindow {
  HWND hwnd;
  std::wstring title;
};

std::vector<TopWindow> windows_titled_like_the_restarter() {
  std::vector<TopWindow> found;
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        wchar_t title[256];
        const int n = GetWindowTextW(w, title, 256);
        if (n > 0 && window_title_matches(std::wstring_view(title, n), RESTARTER_TITLE))
          reinterpret_cast<std::vector<TopWindow>*>(p)->push_back({w, std::wstring(title, n)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms) {
  for (const DWORD start = GetTickCount(); GetTickCount() - start < timeout_ms; Sleep(50))
    if (condition()) return true;
  return condition();
}

// The children inherit the standard handles: let them have files, not the test runner's pipes.
class StdHandlesToFile {
 public:
  explicit StdHandlesToFile(const std::wstring& path)
      : file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          CREATE_ALWAYS, 0, nullptr)),
        out_(GetStdHandle(STD_OUTPUT_HANDLE)),
        err_(GetStdHandle(STD_ERROR_HANDLE)) {
    SetStdHandle(STD_OUTPUT_HANDLE, file_.get());
    SetStdHandle(STD_ERROR_HANDLE, file_.get());
  }
  ~StdHandlesToFile() {
    SetStdHandle(STD_OUTPUT_HANDLE, out_);
    SetStdHandle(STD_ERROR_HANDLE, err_);
  }

 private:
  unique_handle file_;
  HANDLE out_, err_;
};

// The program's name as cmd must not change it: a blank, the separators , ; = that end a bare
// command, and % and ! that cmd expands. (Wine's cmd reads again whatever it has expanded, so a
// name holding %PATH% or the loop's %i still changes there; cmd on Windows does not.)
class Restarter : public testing::TestWithParam<const wchar_t*> {};

TEST_P(Restarter, HiddenWhileTheLockIsHeldThenStartsTheProgramByItsName) {
  wchar_t display[256];
  if (GetEnvironmentVariableW(L"DISPLAY", display, 256) == 0) GTEST_SKIP() << "a console window needs a display";
  TempDir dir;
  const std::wstring name = GetParam();
  const std::wstring program = dir.file(name);
  wchar_t idle[32768];
  const DWORD n = GetEnvironmentVariableW(L"NORVANE_IDLE_EXE", idle, 32768);
  ASSERT_GT(n, 0u);
  ASSERT_TRUE(CopyFileW(host_path_to_windows(utf16_to_utf8_lossy(std::wstring(idle, n))).c_str(), program.c_str(), FALSE));
  auto lock = create_update_lock(dir.file(L"updater.lock"));
  ASSERT_TRUE(lock.has_value());

  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"NorvaneRestarterTestClient";
  RegisterClassW(&wc);
  HWND client = CreateWindowExW(0, wc.lpszClassName, L"client", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(client, nullptr);

  // The listener's log says whether it found the console before its attempts ran out.
  static LogCapture log;
  ASSERT_TRUE(log);
  log.writes();
  {
    StdHandlesToFile redirect(dir.file(L"children.log"));
    watch_update_notification(ListenerContext{dir.file(L"updater.lock"), restarter_command(), program,
                                              static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(client)),
                                              GetCurrentThreadId()});
  }
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));

  const auto consoles = windows_titled_like_the_restarter();
  std::string said;
  for (const std::string& line : log.writes()) said += line;
  ASSERT_EQ(consoles.size(), 1u) << said;
  EXPECT_NE(said.find("Found restarter window"), std::string::npos) << "found before the attempts ran out: " << said;
  EXPECT_EQ(consoles[0].title, L"norvane-update-controller ") << "Wine's cmd keeps the blank before the '&'";
  EXPECT_FALSE(IsWindowVisible(consoles[0].hwnd));
  EXPECT_TRUE(find_pids_by_exe_path(program).empty()) << "the restarter waits while the lock is held";

  lock->reset();
  std::vector<DWORD> pids;
  EXPECT_TRUE(wait_until([&] { return !(pids = find_pids_by_exe_path(program)).empty(); }, 15000))
      << "the restarter starts the program once the lock is gone; what the console said: "
      << read_file(dir.file(L"children.log")).value_or("");
  for (const DWORD pid : pids) real_updater_system().kill_process(pid);
  EXPECT_TRUE(wait_until([&] { return windows_titled_like_the_restarter().empty(); }, 10000)) << "the console has ended";
  DestroyWindow(client);
}

INSTANTIATE_TEST_SUITE_P(Names, Restarter, testing::Values(L"my app.exe", L"app,100%;=!x!.exe"),
                         [](const auto& info) { return info.index == 0 ? std::string("blank") : std::string("percent_and_separators"); });

}  // namespace
