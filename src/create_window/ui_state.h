#pragma once
// The UI thread's state: per-thread cells that only the UI thread touches.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "webview2/webview2.h"

struct sqlite3;

struct WindowHandle {
  HWND hwnd;
};

using SharedDb = std::shared_ptr<sqlite3>;

extern thread_local std::unordered_map<HWND, std::shared_ptr<CoreWebView2Controller>> CONTROLLERS;
extern thread_local std::unordered_map<HWND, bool> WINDOW_KINDS;  // true: the main window
extern thread_local std::unordered_map<HWND, std::uint64_t> LAST_ACTIVITY;  // ms since 1970
extern thread_local std::optional<HWND> MAIN_WINDOW;
extern thread_local std::optional<WindowHandle> TOOL_WINDOW;

// The database connection, set once per thread. False when it already holds one.
bool init_db_connection(SharedDb connection);
SharedDb db_connection();

// Milliseconds since 1970 from the precise system time; tests replace the clock.
std::uint64_t now_ms();
void set_clock_for_tests(std::function<std::uint64_t()> clock);
std::uint64_t system_time_ms();

// A counted reference to the window's controller, taken out of the map before it is used.
std::shared_ptr<CoreWebView2Controller> controller_of(HWND window);
