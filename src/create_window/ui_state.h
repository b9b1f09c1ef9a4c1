#pragma once
// The UI thread's state: the browser windows, their controllers and activity, the database
// connection and the clock, in one object that only the UI thread touches.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "create_window/local_api_handler.h"
#include "webview2/webview2.h"

struct WindowHandle {
  HWND hwnd;
};

struct UiState {
  std::unordered_map<HWND, std::shared_ptr<CoreWebView2Controller>> controllers;
  std::unordered_map<HWND, bool> window_kinds;       // true: the main window
  std::unordered_map<HWND, std::uint64_t> last_activity;  // ms since 1970
  std::optional<HWND> main_window;
  std::optional<WindowHandle> tool_window;
  SharedDb db_connection;  // set once
  std::function<std::uint64_t()> clock;  // tests replace the system clock
};

// The state of the calling thread; the UI thread's is the program's.
UiState& ui_state();

// The database connection, set once per thread. False when it already holds one.
bool init_db_connection(SharedDb connection);

// Milliseconds since 1970: the state's clock, or the precise system time.
std::uint64_t now_ms();
std::uint64_t system_time_ms();

// A counted reference to the window's controller, taken out of the map before it is used.
std::shared_ptr<CoreWebView2Controller> controller_of(HWND window);
