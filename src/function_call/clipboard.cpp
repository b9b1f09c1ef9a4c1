/*
 * Puts trimmed page text on the clipboard as UTF-16 and maps each failing clipboard step to its
 * own error text.
 */
#include <windows.h>

#include "base/log.h"
#include "base/utf.h"
#include "base/white_space.h"
#include "function_call/local_api_calls.h"
#include "system/clipboard_text.h"

std::expected<void, std::string> set_clipboard_string(std::string_view data) {
  write_stdout_raw("setClipboardString: \n");  // never the text itself
  const clipboard_open clipboard(nullptr);
  if (!clipboard) return std::unexpected("Failed to open clipboard");
  switch (put_clipboard_text(utf8_to_utf16_lossy(trim_white_space(data)))) {
    case ClipboardStep::done: return {};
    case ClipboardStep::empty: return std::unexpected("Failed to empty clipboard");
    case ClipboardStep::alloc: return std::unexpected("GlobalAlloc failed");
    case ClipboardStep::lock: return std::unexpected("GlobalLock failed");
    // The set step falls out of the switch to the final error, and so would any value outside
    // these cases.
    case ClipboardStep::set: break;
  }
  return std::unexpected("SetClipboardData failed");
}
