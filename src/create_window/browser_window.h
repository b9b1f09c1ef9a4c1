#pragma once
// The two browser windows: the maximised main window and the hidden tool (overlay) window,
// their window procedure, timers and inactivity reload, and the overlay operations.
#include <windows.h>

#include <expected>

inline constexpr UINT WM_SHOW_WINDOW = WM_USER + 1400;
inline constexpr UINT_PTR MINIMIZE_TOOL_WINDOW_TIMER_ID = 0x11111110;
inline constexpr UINT_PTR CREATE_TOOL_WINDOW_TIMER_ID = 0x11111111;
inline constexpr UINT_PTR RELOAD_CHECK_TIMER_ID = 0x11111112;
inline constexpr const wchar_t* BROWSER_WINDOW_CLASS = L"B2E8557A-B737-4502-BEEB-C9B0BD874D41";

struct WindowCreationFailed {};  // the message box has been shown

std::expected<HWND, WindowCreationFailed> create_browser_window(bool is_main);
void show_main_window();   // ends the process with exit code 1 when the window cannot be made
void ensure_tool_window(); // the same for the tool window
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
bool is_tool_window(HWND window);
void record_activity(HWND window);

// What the inactivity check does on one timer tick; the clock is ui_state's.
void check_inactivity(HWND window);

void set_overlay_open(HWND window, bool open);
void minimize_window(HWND window);
void begin_overlay_window_drag(HWND window);
void flash_until_foreground(HWND window);
void stop_flashing(HWND window);
