// The user-interface path: one instance, the browser runtime, DPI, tray icon, database, the
// first window, the update listener, then the message loop until WM_QUIT.
#include <windows.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "base/handles.h"
#include "base/log.h"
#include "base/sqlite_error_text.h"
#include "base/utf.h"
#include "create_window/browser_window.h"
#include "create_window/ui_state.h"
#include "create_window/webview_setup.h"
#include "main/process_texts.h"
#include "main/roles.h"
#include "system/user32_dll.h"
#include "tray/tray.h"
#include "updater/update_listener.h"
#include "win_helpers/app_data_dir.h"
#include "win_helpers/message_box.h"
#include "win_helpers/webview2_runtime.h"

namespace {

constexpr std::string_view kTarget = "desktop_client";
constexpr const wchar_t* kMutexName = L"9255F0D0-D3FB-4562-8758-AEAACC1502A9";

enum class Instance { First, Other, NoMutex };

Instance ensure_single_instance(unique_handle& mutex) {
  mutex.reset(CreateMutexW(nullptr, FALSE, kMutexName));
  if (!mutex) return Instance::NoMutex;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return Instance::First;
  if (HWND running = FindWindowW(BROWSER_WINDOW_CLASS, nullptr)) PostMessageW(running, WM_SHOW_WINDOW, 0, 0);
  mutex.reset();
  return Instance::Other;
}

void set_dpi_awareness() {
  if (const auto set_context = user32::set_thread_dpi_awareness_context()) set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  else SetProcessDPIAware();
}

// The shared connection, or the text for the "Fehler" box.
std::expected<SharedDb, std::string> open_database() {
  const auto path = get_db_path();
  if (!path) return std::unexpected("Failed to open database with path '': " + path.error());
  const auto fail = [&](const std::string& why) {
    return std::unexpected("Failed to open database with path '" + *path + "': " + why);
  };
  if (path->find('\0') != std::string::npos || !utf8_to_utf16(*path)) return fail("failed to process a path");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SharedDb db(raw, sqlite3_close);  // owned even when the open failed, as SQLite asks
  if (rc != SQLITE_OK) return fail(sqlite_error_text(raw, rc));
  return db;
}

}  // namespace

int run_ui(bool silent) {
  // Held, never closed: the mutex marks this process as the running instance until it ends.
  static unique_handle mutex;
  switch (ensure_single_instance(mutex)) {
    case Instance::NoMutex:
      return 0;
    case Instance::Other:
      log_info(kTarget, "Another instance is already running. Exiting.");
      return 0;
    case Instance::First:
      break;  // the handle stays open for the life of the process
  }
  ensure_webview2_runtime();
  set_client_version(VERSION_STRING());
  set_dpi_awareness();
  set_tray_show_main_window(show_main_window);
  HWND tray = create_tray_icon();

  auto db = open_database();
  if (!db) {
    show_error_message_box(db.error(), "Fehler");
    remove_tray_icon(tray);
    return 0;
  }
  if (!init_db_connection(*db)) {
    show_error_message_box("Failed to set SQLite connection", "Fehler");
    db->reset();
    remove_tray_icon(tray);
    return 0;
  }

  if (silent) ensure_tool_window();
  else show_main_window();

  if (ui_state().main_window) start_update_listener(*ui_state().main_window);
  else if (ui_state().tool_window) start_update_listener(ui_state().tool_window->hwnd);
  else log_error(kTarget, "No window handle found to start update listener.");

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  remove_tray_icon(tray);
  db->reset();
  return 0;
}
