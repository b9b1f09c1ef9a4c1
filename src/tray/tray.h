#pragma once
// The tray icon: a message-only window of class "TrayApp" whose icon brings up the main window
// on a left click and offers "Norvane beenden" on a right click.
#include <windows.h>

#include <optional>

inline constexpr UINT TRAY_CALLBACK_MESSAGE = WM_APP + 1;
inline constexpr UINT QUIT_MENU_ITEM_ID = 1001;

// Creates the tray window and adds the icon; answers the tray window (null if it failed).
HWND create_tray_icon();
void remove_tray_icon(HWND tray_window);
LRESULT CALLBACK tray_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The application icon, loaded once per UI thread from a temporary .ico file.
std::optional<HICON> load_tray_icon();

// What a left click runs; set by the browser windows' module.
void set_tray_show_main_window(void (*show_main_window)());
