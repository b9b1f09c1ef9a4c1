// The update listener: command texts, the restarter window search, and the thread's steps
// with a real lock and real windows, waits and program starts recorded by a fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "test_support.h"
#include "updater/update_command_texts.h"
#include "updater/update_listener.h"
#include "updater/update_lock.h"

namespace {

// The text is computed when the suite is built, so a row holds the helper's result rather than a
// call.
struct TextCase {
  const char* name;
  std::wstring text;
  std::wstring expected;
};

class CommandText : public testing::TestWithParam<TextCase> {};

TEST_P(CommandText, IsExact) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// cmd_command_line quotes the program path only when it has a blank. It always wraps the command
// in quotes and leaves inner quotes unescaped. The restarter loops once a second while
// updater.lock exists and then runs the program named by the !VAR! reference, which needs the
// /V:ON delayed expansion. msiexec quotes the package only when it has a blank.
// quote_command_argument doubles backslashes before the closing quote or before an inner quote, so
// the input a\"b becomes "a\\\"b".
INSTANTIATE_TEST_SUITE_P(
    Table, CommandText,
    testing::Values(
        // The program's name is not in the text: it comes from the console's environment.
        TextCase{"restarter", restarter_command(),
                 L"title norvane-update-controller & FOR /L %i IN () DO (IF EXIST updater.lock (timeout /t 1 >nul) ELSE "
                 L"(\"!NORVANE_RESTARTER_PROGRAM!\" & exit /B))"},
        TextCase{"deletion", updater_deletion_command(), L"timeout /t 3 >nul & del updater.exe"},
        TextCase{"cmd_line_keeps_text_unescaped",
                 cmd_command_line(L"C:\\windows\\system32\\cmd.exe", RESTARTER_CMD_SWITCHES, restarter_command()),
                 L"C:\\windows\\system32\\cmd.exe /V:ON /c \"title norvane-update-controller & FOR /L %i IN () DO (IF EXIST "
                 L"updater.lock (timeout /t 1 >nul) ELSE (\"!NORVANE_RESTARTER_PROGRAM!\" & exit /B))\""},
        TextCase{"cmd_path_with_blank_is_quoted", cmd_command_line(L"C:\\Win Dir\\cmd.exe", L"/C", L"x y"),
                 L"\"C:\\Win Dir\\cmd.exe\" /C \"x y\""},
        TextCase{"msiexec_plain", msiexec_command_line(L"C:\\windows\\system32\\msiexec.exe", L"C:\\Temp\\a.msi"),
                 L"C:\\windows\\system32\\msiexec.exe /i C:\\Temp\\a.msi /qn /norestart"},
        TextCase{"msiexec_package_with_blank", msiexec_command_line(L"C:\\windows\\system32\\msiexec.exe", L"C:\\My Temp\\a.msi"),
                 L"C:\\windows\\system32\\msiexec.exe /i \"C:\\My Temp\\a.msi\" /qn /norestart"},
        TextCase{"argument_trailing_backslash", quote_command_argument(L"C:\\My Dir\\"), L"\"C:\\My Dir\\\\\""},
        TextCase{"argument_quote_after_backslash", quote_command_argument(L"a\\\"b"), L"\"a\\\\\\\"b\""},
        TextCase{"argument_empty", quote_command_argument(L""), L"\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TitleCase {
  const char* name;
  const wchar_t* title;
  bool matches;
};

class RestarterTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(RestarterTitle, MatchesOnlyTitlesHoldingTheTarget) {
  EXPECT_EQ(window_title_matches(GetParam().title, RESTARTER_TITLE), GetParam().matches);
}

// A title matches when it contains the target without regard to case, even after a prefix or
// beside an unpaired surrogate. A title holding only part of the target, or an empty title, does
// not match.
INSTANTIATE_TEST_SUITE_P(
    Table, RestarterTitle,
    testing::Values(TitleCase{"target", L"norvane-update-controller", true},
                    TitleCase{"target_and_blank", L"norvane-update-controller ", true},
                    TitleCase{"upper_case", L"NORVANE-Update-Controller", true},
                    TitleCase{"with_program_prefix", L"Administrator: norvane-update-controller", true},
                    TitleCase{"part_of_target", L"Update", false},
                    TitleCase{"one_letter", L"e", false},
                    TitleCase{"empty", L"", false},
                    TitleCase{"other", L"Norvane Desktop Client", false},
                    TitleCase{"unpaired_surrogate", L"norvane-update-controller \xD800", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits and starts recorded; the sleep can act, to let a test change the world mid-run.
class FakeSystem : public UpdaterSystem {
 public:
  // Returned as the updater's running executable path.
  std::wstring exe;
  // Guards steps, since start_update_listener runs the listener on another thread.
  std::mutex mutex;
  std::vector<std::wstring> steps;
  // Gets the 1-based number of the sleep that just happened.
  std::function<void(int sleep_count)> on_sleep = [](int) {};
  // Returned from every start_process, so setting an error makes each start fail.
  std::expected<void, std::string> start = {};
  int sleeps = 0;

  std::expected<std::wstring, std::string> running_exe_path() override { return exe; }
  // The step is recorded under the lock, but on_sleep runs after the lock is released. The
  // callback can therefore call count or touch files and windows without deadlocking.
  void sleep_ms(DWORD ms) override {
    {
      std::lock_guard lock(mutex);
      steps.push_back(L"slept " + std::to_wstring(ms) + L" ms");
    }
    on_sleep(++sleeps);
  }
  std::expected<void, std::string> start_process(const ProcessLaunch& l) override {
    std::lock_guard lock(mutex);
    // Records the command line, working directory, creation flags and each environment pair in
    // order, so one string compares the whole launch.
    std::wstring step = L"started " + l.command_line + L" in " + l.working_dir + L" with flags " + std::to_wstring(l.creation_flags);
    for (const auto& [name, value] : l.environment) step += L" and " + name + L"=" + value;
    steps.push_back(step);
    return start;
  }
  size_t count(const std::wstring& step) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(steps.begin(), steps.end(), step));
  }
};

HWND make_window(const wchar_t* title, bool visible) {
  // The class is registered once per process by the static initialiser, and later calls reuse it.
  static const ATOM klass = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"NorvaneListenerTestWindow";
    return RegisterClassW(&wc);
  }();
  (void)klass;
  HWND w = CreateWindowExW(0, L"NorvaneListenerTestWindow", title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  // Only visible windows are expected to be found by the restarter search. SW_SHOWNOACTIVATE shows
  // the window without taking focus from the test.
  if (w && visible) ShowWindow(w, SW_SHOWNOACTIVATE);
  return w;
}

// The quit message that reached this thread within the time, and the window it was posted to.
std::optional<HWND> wait_for_quit(DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  MSG msg;
  // The unsigned subtraction stays correct when the tick count wraps.
  while (GetTickCount() - start < timeout_ms) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Returning msg.hwnd lets a test tell a quit posted to a window from one posted to the
      // thread, which has a null handle.
      if (msg.message == WM_QUIT) return msg.hwnd;
      // Other messages are dispatched so the queue keeps draining while the test waits.
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
  return std::nullopt;
}

class Listener : public testing::Test {
 protected:
  TempDir dir;
  FakeSystem fake;
  // The window is invisible: it only receives the listener's quit.
  HWND client = make_window(L"client", false);
  std::wstring cmd = system_program_path(L"cmd.exe");

  void SetUp() override {
    ASSERT_NE(client, nullptr);
    fake.exe = dir.file(L"app.exe");
  }
  void TearDown() override {
    if (IsWindow(client)) DestroyWindow(client);
  }
  ListenerContext context() {
    // The lock sits beside the fake executable. The client handle is narrowed to 32 bits, and this
    // thread's id lets the quit reach the test.
    return ListenerContext{update_lock_path(fake.exe), restarter_command(), fake.exe,
                           static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(client)), GetCurrentThreadId()};
  }
  // The working directory is the executable's folder, and the environment variable carries only
  // the file name.
  std::wstring restarter_step() const {
    return L"started " + cmd + L" /V:ON /c \"" + restarter_command() + L"\" in " + dir.path() +
           L" with flags 16 and NORVANE_RESTARTER_PROGRAM=app.exe";
  }
};

TEST_F(Listener, PollsUntilTheLockIsHeldThenStartsTheRestarterHidesItAndQuits) {
  std::optional<unique_handle> lock;
  HWND restarter = nullptr;
  // Sleeps 1 to 3 are 5000 ms polls: the leftover file written at 1 is not held, and the real lock
  // taken at 3 starts the restarter. Sleeps 4 and 5 are 200 ms searches, and the window made at 5
  // is found after it, so the run ends with six steps.
  fake.on_sleep = [&](int n) {
    if (n == 1) write_file(dir.file(L"updater.lock"), "left over");  // a leftover does not count
    if (n == 3) {
      DeleteFileW(dir.file(L"updater.lock").c_str());
      lock = create_update_lock(dir.file(L"updater.lock")).value();
    }
    if (n == 5) restarter = make_window(L"norvane-update-controller ", true);  // the console as Wine titles it
  };
  // The listener runs to its end on this thread, so the steps are final when it returns.
  watch_update_notification(context(), fake);
  const std::vector<std::wstring> expected{L"slept 5000 ms", L"slept 5000 ms", L"slept 5000 ms", restarter_step(),
                                           L"slept 200 ms", L"slept 200 ms"};
  EXPECT_EQ(fake.steps, expected);
  ASSERT_NE(restarter, nullptr);
  EXPECT_FALSE(IsWindowVisible(restarter));
  EXPECT_EQ(wait_for_quit(1000), std::optional<HWND>(client));
  DestroyWindow(restarter);
}

TEST_F(Listener, WindowNotFoundAfterFiftyAttemptsStillQuits) {
  auto lock = create_update_lock(dir.file(L"updater.lock"));
  ASSERT_TRUE(lock.has_value());
  HWND look_alike = make_window(L"Update", true);
  // With the lock held from the start there is no poll: one start is followed by 50 search pauses,
  // giving 51 steps.
  watch_update_notification(context(), fake);
  EXPECT_EQ(fake.count(L"slept 200 ms"), 50u);
  EXPECT_EQ(fake.steps.size(), 51u);
  EXPECT_TRUE(IsWindowVisible(look_alike)) << "a title that is only part of the target is left alone";
  EXPECT_EQ(wait_for_quit(1000), std::optional<HWND>(client));
  DestroyWindow(look_alike);
}

TEST_F(Listener, FailedRestarterStartPausesAndStillQuits) {
  auto lock = create_update_lock(dir.file(L"updater.lock"));
  ASSERT_TRUE(lock.has_value());
  // After a failed start, one 200 ms pause precedes the quit and no window search runs.
  fake.start = std::unexpected("Access denied. (os error 5)");
  watch_update_notification(context(), fake);
  const std::vector<std::wstring> expected{restarter_step(), L"slept 200 ms"};
  EXPECT_EQ(fake.steps, expected);
  EXPECT_EQ(wait_for_quit(1000), std::optional<HWND>(client));
}

TEST_F(Listener, DestroyedWindowStillQuitsItsThread) {
  auto lock = create_update_lock(dir.file(L"updater.lock"));
  ASSERT_TRUE(lock.has_value());
  fake.start = std::unexpected("no");
  const ListenerContext c = context();
  // The context keeps the handle of the now-destroyed window, so the quit can only go to the
  // thread.
  DestroyWindow(client);
  watch_update_notification(c, fake);
  EXPECT_EQ(wait_for_quit(1000), std::optional<HWND>(nullptr)) << "posted to the thread";
}

TEST(ListenerStart, RunsOnItsOwnThreadWithTheProgramsNameAndDirectory) {
  // Static objects stay alive after the test returns, because the listener thread is detached.
  static FakeSystem fake;  // outlives the detached thread
  static TempDir dir;
  {
    std::lock_guard lock(fake.mutex);  // a repeated run counts its own start only
    fake.steps.clear();
  }
  // The blank in the name is expected to pass unquoted into the environment variable.
  fake.exe = dir.file(L"my app.exe");
  fake.start = std::unexpected("recorded only");
  auto lock = create_update_lock(dir.file(L"updater.lock"));
  ASSERT_TRUE(lock.has_value());
  HWND client = make_window(L"client", false);
  start_update_listener(client, fake);
  // The wait is longer because the listener starts on its own thread.
  EXPECT_EQ(wait_for_quit(10000), std::optional<HWND>(client));
  const std::wstring cmd = system_program_path(L"cmd.exe");
  EXPECT_EQ(fake.count(L"started " + cmd + L" /V:ON /c \"" + restarter_command() + L"\" in " + dir.path() +
                       L" with flags 16 and NORVANE_RESTARTER_PROGRAM=my app.exe"),
            1u);
  DestroyWindow(client);
}

}  // namespace
