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

// A client's user interface left running by an earlier test holds the single-instance mutex,
// and a new one would only hand over to it and exit ("Another instance is already running").
// Waits for it to end; when it does not, the test fails with a failure that says so.
void expect_no_client_instance_left(DWORD timeout_ms = 15000);

// The system clipboard, which every process of the display shares. Setting waits for the
// clipboard to be free (another process may hold it open for a moment); false when it stays
// taken or the text cannot be stored.
bool set_clipboard(const std::wstring& text);
// Its Unicode text; none while another process holds it open or when it has no text.
std::optional<std::wstring> clipboard_text();
