#include "webview2/page_clipboard.h"

#include <cstring>

#include "base/handles.h"
#include "base/log.h"

namespace {

constexpr char kTarget[] = "webview2::page_clipboard";

// Another program may hold the clipboard for a moment; it is asked a few times.
bool open_clipboard(HWND owner) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(10);
  }
  return false;
}

// Closes the clipboard at the end of the scope that opened it.
struct OpenedClipboard {
  ~OpenedClipboard() { CloseClipboard(); }
};

HRESULT last_error() { return HRESULT_FROM_WIN32(GetLastError()); }

}  // namespace

std::optional<std::wstring> read_clipboard_text(HWND owner) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !open_clipboard(owner)) return std::nullopt;
  OpenedClipboard opened;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return std::nullopt;
  const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
  if (!units) return std::nullopt;
  // Up to the first NUL, and never past the memory's end.
  const size_t room = GlobalSize(data) / sizeof(wchar_t);
  size_t n = 0;
  while (n < room && units[n]) ++n;
  std::wstring text(units, n);
  GlobalUnlock(data);
  return text;
}

HRESULT write_clipboard_text(HWND owner, const std::wstring& text) {
  if (!open_clipboard(owner)) {
    const HRESULT hr = last_error();
    log_info(kTarget, "OpenClipboard failed: the page's copy did not reach the clipboard");
    return hr;
  }
  OpenedClipboard opened;
  if (!EmptyClipboard()) return last_error();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  unique_hglobal memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
  if (!memory) return last_error();
  void* target = GlobalLock(memory.get());
  if (!target) return last_error();
  std::memcpy(target, text.c_str(), bytes);
  GlobalUnlock(memory.get());
  if (!SetClipboardData(CF_UNICODETEXT, memory.get())) return last_error();
  memory.release();  // the system's now
  return S_OK;
}
