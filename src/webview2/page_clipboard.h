#pragma once
// The system clipboard's text for the page: what a paste brings in, and where what the page
// copies goes.
#include <windows.h>

#include <optional>
#include <string>

// The clipboard's Unicode text; nothing when it holds no text or cannot be opened.
std::optional<std::wstring> read_clipboard_text(HWND owner);

// Replaces the clipboard's content with the text; S_OK or the failing call's error.
HRESULT write_clipboard_text(HWND owner, const std::wstring& text);
