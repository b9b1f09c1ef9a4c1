/*
 * Finds and drives other processes' windows for UI tests. A Search record travels through
 * EnumWindows to pick a top-level window by owning process and, optionally, class and title;
 * message boxes are found on top of that. wait_until polls any condition, and the clipboard
 * helpers open the shared clipboard, copy text in or out and close it before returning.
 */
#include "ui_probe.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Search {
  DWORD pid;
  const wchar_t* class_name;
  const wchar_t* title;
  HWND found = nullptr;
};

// Returning FALSE stops EnumWindows at the first match, so found holds the earliest window in
// enumeration order.
BOOL CALLBACK match(HWND window, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != s->pid) return TRUE;
  if (s->class_name && window_class(window) != s->class_name) return TRUE;
  if (s->title && window_title(window) != s->title) return TRUE;
  s->found = window;
  return FALSE;
}

}  // namespace

std::wstring window_title(HWND window) {
  wchar_t buf[512];
  const int n = GetWindowTextW(window, buf, 512);
  // GetWindowTextW returns 0 on failure or no text, giving an empty string; longer titles are cut
  // to 511 characters.
  return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring window_class(HWND window) {
  wchar_t buf[256];
  const int n = GetClassNameW(window, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

HWND find_window_of(DWORD process_id, const wchar_t* class_name, const wchar_t* title) {
  Search s{process_id, class_name, title};
  EnumWindows(match, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    // Unsigned subtraction keeps the elapsed time right across a tick-count wrap.
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(50);
  }
  return true;
}

std::optional<MessageBoxSeen> find_message_box(DWORD process_id) {
  HWND box = find_window_of(process_id, L"#32770");
  if (!box) return std::nullopt;
  wchar_t text[4096];
  const UINT n = GetDlgItemTextW(box, 0xFFFF, text, 4096);
  return MessageBoxSeen{box, window_title(box), std::wstring(text, n)};
}

void press_ok(HWND box) { PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0); }

HWND tray_window_of(DWORD process_id) {
  // EnumWindows skips message-only windows, so they are walked under HWND_MESSAGE, each call
  // continuing after the previous result.
  for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, L"TrayApp", nullptr));) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == process_id) return w;
  }
  return nullptr;
}

void expect_no_client_instance_left(DWORD timeout_ms) {
  const auto held = [] {
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"9255F0D0-D3FB-4562-8758-AEAACC1502A9");
    if (mutex) CloseHandle(mutex);
    return mutex != nullptr;
  };
  if (!wait_until([&] { return !held(); }, timeout_ms))
    ADD_FAILURE() << "a client of an earlier test still runs (it holds the single-instance mutex): "
                     "a new client would hand over to it and exit";
}

bool set_clipboard(const std::wstring& text) {
  if (!wait_until([] { return OpenClipboard(nullptr) != FALSE; }, 10000)) return false;
  // The terminating null is counted: "ab" needs 3 units, 6 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool stored = false;
  if (memory) {
    if (void* target = GlobalLock(memory)) {
      std::memcpy(target, text.c_str(), bytes);
      GlobalUnlock(memory);
      EmptyClipboard();
      stored = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;  // the clipboard owns it then
    }
    // Until SetClipboardData succeeds the memory is still ours and must be freed.
    if (!stored) GlobalFree(memory);
  }
  CloseClipboard();
  return stored;
}

std::optional<std::wstring> clipboard_text() {
  // Unlike set_clipboard, this does not wait for a busy clipboard.
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = std::wstring(units);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}
