#include "win_helpers/message_box.h"

#include <windows.h>

#include "base/utf.h"

void show_error_message_box(std::string_view text, std::string_view caption) {
  // c_str() ends each text at its first NUL, as the box would.
  const std::wstring wide_text = utf8_to_utf16_lossy(text);
  const std::wstring wide_caption = utf8_to_utf16_lossy(caption);
  MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), MB_OK | MB_ICONERROR);
}
