#include <windows.h>

#include "base/log.h"
#include "base/utf.h"
#include "base/white_space.h"
#include "function_call/local_api_calls.h"

std::expected<void, std::string> set_clipboard_string(std::string_view data) {
  write_stdout_raw("setClipboardString: \n");  // never the text itself
  if (!OpenClipboard(nullptr)) return std::unexpected("Failed to open clipboard");
  if (!EmptyClipboard()) {
    CloseClipboard();
    return std::unexpected("Failed to empty clipboard");
  }
  const std::wstring text = utf8_to_utf16_lossy(trim_white_space(data));
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!memory) {
    CloseClipboard();
    return std::unexpected("GlobalAlloc failed");
  }
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    CloseClipboard();
    return std::unexpected("GlobalLock failed");
  }
  memcpy(target, text.c_str(), bytes);
  GlobalUnlock(memory);
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    GlobalFree(memory);
    CloseClipboard();
    return std::unexpected("SetClipboardData failed");
  }
  CloseClipboard();  // the memory is the system's now
  return {};
}
