/*
 * Holds one UiState per thread, with helpers for its one-time database connection, a clock that
 * can be replaced, and lookups of a window's controller.
 */
#include "create_window/ui_state.h"

UiState& ui_state() {
  thread_local UiState state;
  return state;
}

bool init_db_connection(SharedDb connection) {
  SharedDb& cell = ui_state().db_connection;
  // A second connection is refused, so the first one stays for the life of the thread.
  if (cell) return false;
  cell = std::move(connection);
  return true;
}

std::uint64_t system_time_ms() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns units from 1601 to 1970
  if (ticks < kTicksTo1970) return 0;
  const std::uint64_t since = ticks - kTicksTo1970;
  // Whole seconds times 1000, plus the remaining ticks divided by 10000. For example, 12345678
  // ticks give 1000 + 234 = 1234 ms.
  return since / 10000000ull * 1000ull + (since % 10000000ull) / 10000ull;
}

std::uint64_t now_ms() {
  const auto& clock = ui_state().clock;
  return clock ? clock() : system_time_ms();
}

std::shared_ptr<CoreWebView2Controller> controller_of(HWND window) {
  const auto& controllers = ui_state().controllers;
  const auto it = controllers.find(window);
  return it == controllers.end() ? nullptr : it->second;
}
