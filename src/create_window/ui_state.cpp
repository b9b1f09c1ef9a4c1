#include "create_window/ui_state.h"

thread_local std::unordered_map<HWND, std::shared_ptr<CoreWebView2Controller>> CONTROLLERS;
thread_local std::unordered_map<HWND, bool> WINDOW_KINDS;
thread_local std::unordered_map<HWND, std::uint64_t> LAST_ACTIVITY;
thread_local std::optional<HWND> MAIN_WINDOW;
thread_local std::optional<WindowHandle> TOOL_WINDOW;

namespace {
thread_local SharedDb DB_CONNECTION;
thread_local std::function<std::uint64_t()> t_clock;
}  // namespace

bool init_db_connection(SharedDb connection) {
  if (DB_CONNECTION) return false;
  DB_CONNECTION = std::move(connection);
  return true;
}

SharedDb db_connection() { return DB_CONNECTION; }

std::uint64_t system_time_ms() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns units from 1601 to 1970
  if (ticks < kTicksTo1970) return 0;
  const std::uint64_t since = ticks - kTicksTo1970;
  return since / 10000000ull * 1000ull + (since % 10000000ull) / 10000ull;
}

std::uint64_t now_ms() { return t_clock ? t_clock() : system_time_ms(); }

void set_clock_for_tests(std::function<std::uint64_t()> clock) { t_clock = std::move(clock); }

std::shared_ptr<CoreWebView2Controller> controller_of(HWND window) {
  const auto it = CONTROLLERS.find(window);
  return it == CONTROLLERS.end() ? nullptr : it->second;
}
