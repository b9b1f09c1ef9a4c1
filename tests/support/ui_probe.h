#pragma once
// Looking at and driving another process's windows from a test (all Wine processes share
// the virtual desktop).
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

// The first top-level window of that class (any title if null) owned by the process, or null.
HWND find_window_of(DWORD process_id, const wchar_t* class_name, const wchar_t* title = nullptr);

// Waits until `condition` holds, checking every 50 ms.
bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms = 20000);

struct MessageBoxSeen {
  HWND window;
  std::wstring caption;
  std::wstring text;
};
// A message box (#32770) of the process, with its caption and text.
std::optional<MessageBoxSeen> find_message_box(DWORD process_id);
// Presses its OK button.
void press_ok(HWND box);

// The process's message-only tray window (class "TrayApp"), or null.
HWND tray_window_of(DWORD process_id);

std::wstring window_title(HWND window);
std::wstring window_class(HWND window);
