/*
 * Puts text on the Windows clipboard. clipboard_open holds the clipboard open for a scope, and
 * put_clipboard_text, called while it is open, empties it and hands it a movable global copy of
 * the text, reporting the step that failed.
 */
#include "system/clipboard_text.h"

#include <cstring>

#include "base/handles.h"

clipboard_open::clipboard_open(HWND owner, int attempts) {
  for (int attempt = 0; attempt < attempts && !open_; ++attempt) {
    // With attempts = 3 there are at most two 10 ms waits, and none before the first try.
    if (attempt > 0) Sleep(10);
    open_ = OpenClipboard(owner) != FALSE;
  }
}

ClipboardStep put_clipboard_text(const std::wstring& text) {
  if (!EmptyClipboard()) return ClipboardStep::empty;
  // Counts the terminator: "ab" needs 3 × 2 = 6 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  unique_hglobal memory(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes));
  if (!memory) return ClipboardStep::alloc;
  void* target = GlobalLock(memory.get());
  if (!target) return ClipboardStep::lock;
  std::memcpy(target, text.c_str(), bytes);
  GlobalUnlock(memory.get());
  if (!SetClipboardData(CF_UNICODETEXT, memory.get())) return ClipboardStep::set;
  // Released only after SetClipboardData succeeds. On any earlier return unique_hglobal frees the
  // memory.
  memory.release();  // the system's now
  return ClipboardStep::done;
}
