#include "webview2/page_clipboard.h"

#include "base/log.h"
#include "system/clipboard_text.h"

namespace {

constexpr char kTarget[] = "webview2::page_clipboard";

// Another program may hold the clipboard for a moment; it is asked a few times.
constexpr int kOpenAttempts = 10;

HRESULT last_error() { return HRESULT_FROM_WIN32(GetLastError()); }

}  // namespace

std::optional<std::wstring> read_clipboard_text(HWND owner) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
  const clipboard_open clipboard(owner, kOpenAttempts);
  if (!clipboard) return std::nullopt;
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
  const clipboard_open clipboard(owner, kOpenAttempts);
  if (!clipboard) {
    const HRESULT hr = last_error();
    log_info(kTarget, "OpenClipboard failed: the page's copy did not reach the clipboard");
    return hr;
  }
  return put_clipboard_text(text) == ClipboardStep::done ? S_OK : last_error();
}
