/*
 * Runs the tray icon on the UI thread. create_tray_icon registers the window class, creates a
 * message-only window and adds the icon, with TRAY_CALLBACK_MESSAGE as its callback. tray_wnd_proc
 * turns left clicks into the registered show-window call and right clicks into the quit menu. On
 * WM_DESTROY it removes the icon and ends the message loop. The icon handle and the callback are
 * thread-local, so set_tray_show_main_window must run on the tray's thread.
 */
#include "tray/tray.h"

#include <shellapi.h>

#include <string>
#include <string_view>

#include "base/handles.h"
#include "base/log.h"
#include "base/uuid.h"
#include "system/file_io.h"
#include "system/temp_dir.h"

extern const std::string_view APP_ICON;  // resources/app.ico

namespace {

thread_local unique_icon TRAY_ICON;  // destroyed when its thread ends
thread_local void (*t_show_main_window)() = nullptr;

// The window and uID 1 together name the icon, so adding and deleting must build the same pair.
NOTIFYICONDATAW icon_data(HWND tray_window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_window;
  data.uID = 1;
  return data;
}

void show_quit_menu(HWND window) {
  const unique_menu menu(CreatePopupMenu());
  AppendMenuW(menu.get(), MF_STRING, QUIT_MENU_ITEM_ID, L"Norvane beenden");
  POINT at{};
  GetCursorPos(&at);
  SetForegroundWindow(window);
  // TPM_RETURNCMD returns the chosen item's ID, or 0 when the menu is dismissed. TPM_NONOTIFY
  // sends no WM_COMMAND.
  const BOOL chosen = TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, window, nullptr);
  if (chosen == static_cast<BOOL>(QUIT_MENU_ITEM_ID)) PostQuitMessage(0);
}


}  // namespace

void set_tray_show_main_window(void (*show_main_window)()) { t_show_main_window = show_main_window; }

HWND create_tray_icon() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = tray_wnd_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TrayApp";
  // A repeated registration fails and is ignored, and the class registered earlier still serves
  // CreateWindowExW.
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, L"TrayApp", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  const auto icon = load_tray_icon();
  if (!icon) return window;
  NOTIFYICONDATAW data = icon_data(window);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
  data.hIcon = *icon;
  // `data` was zeroed and at most size - 1 characters are copied, so the tip stays terminated.
  wcsncpy(data.szTip, L"Norvane Kalvendo", std::size(data.szTip) - 1);
  Shell_NotifyIconW(NIM_ADD, &data);
  return window;
}

void remove_tray_icon(HWND tray_window) {
  NOTIFYICONDATAW data = icon_data(tray_window);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

LRESULT CALLBACK tray_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      remove_tray_icon(window);
      PostQuitMessage(0);
      return 0;
    case TRAY_CALLBACK_MESSAGE:
      // No icon version is set, so lparam carries the mouse message itself.
      switch (static_cast<UINT>(lparam & 0xFFFFFFFF)) {
        case WM_LBUTTONUP:
          if (t_show_main_window) t_show_main_window();
          break;
        case WM_RBUTTONUP:
          show_quit_menu(window);
          break;
      }
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::optional<HICON> load_tray_icon() {
  if (TRAY_ICON) return TRAY_ICON.get();
  const auto temp = system_temp_dir();
  const std::wstring path = (temp ? *temp : std::wstring()) + new_uuid_v4_text() + L".ico";
  {
    // The block closes the file before LoadImageW opens it and DeleteFileW removes it.
    unique_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      write_stderr_raw("Failed to create temp file\n");
      return std::nullopt;
    }
    if (const auto written = write_all(file.get(), APP_ICON); !written) {
      write_stderr_raw("Failed to write icon data to temp file: " + written.error() + "\n");
      return std::nullopt;
    }
  }
  HANDLE image = LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
  DeleteFileW(path.c_str());
  if (!image) {
    write_stderr_raw("Failed to load icon from temp file\n");
    return std::nullopt;
  }
  TRAY_ICON.reset(static_cast<HICON>(image));
  return TRAY_ICON.get();
}
