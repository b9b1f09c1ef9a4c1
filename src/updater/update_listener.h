#pragma once
// The running client's update listener: when an update takes the lock, it starts the
// restarter console, hides its window and makes the user-interface thread quit.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/updater_system.h"

// Starts the listener thread for the window whose thread is to quit; nobody waits for the
// thread. Called once by the user-interface start-up, before its message loop runs.
void start_update_listener(HWND window);
void start_update_listener(HWND window, UpdaterSystem& system);

struct ListenerContext {
  std::wstring lock_path;
  std::wstring restarter_command;
  std::wstring exe_path;
  std::uint32_t window = 0;     // window handles fit in 32 bits; widened again to post
  DWORD window_thread_id = 0;   // receives the quit message when the window is gone
};

// The listener thread's body: polls every 5 seconds until the lock is held, then starts the
// restarter, hides its console and posts WM_QUIT.
void watch_update_notification(ListenerContext context, UpdaterSystem& system = real_updater_system());

// The state of one search for the restarter's console window.
struct WindowTitleSearch {
  std::optional<HWND> found;
  std::wstring target;
};

// EnumWindows callback; lparam points to a WindowTitleSearch. FALSE (stop) on the first match.
BOOL CALLBACK find_window_by_title_callback(HWND window, LPARAM lparam);

// A title matches when, both in lower case, it contains the target. (A title that is only part
// of the target, such as "Update", is some other program's window.)
bool window_title_matches(std::wstring_view title, std::wstring_view target);
