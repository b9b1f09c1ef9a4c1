#pragma once
// The clipboard's text, for both writers of it: the local API's call and the page's copy.
#include <windows.h>

#include <string>

// Which step of putting text on the clipboard failed (GetLastError says why).
enum class ClipboardStep { done, empty, alloc, lock, set };

// Replaces what the clipboard holds by text as CF_UNICODETEXT; the clipboard must be open.
ClipboardStep put_clipboard_text(const std::wstring& text);

// Opens the clipboard for the scope; another program may hold it for a moment, so it is asked
// `attempts` times, 10 ms apart.
class clipboard_open {
 public:
  explicit clipboard_open(HWND owner, int attempts = 1);
  clipboard_open(const clipboard_open&) = delete;
  clipboard_open& operator=(const clipboard_open&) = delete;
  ~clipboard_open() {
    if (open_) CloseClipboard();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_ = false;
};
