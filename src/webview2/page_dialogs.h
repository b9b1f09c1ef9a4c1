#pragma once
// The page's JavaScript dialogs as the person sees them: a box owned by the page's window,
// captioned with the origin of the page that asks, its text shown as plain text. The box is
// modal for its window; the thread's message loop keeps running inside it, so other windows,
// the page's frames and the local API go on.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

enum class PageDialogKind { kAlert, kConfirm, kPrompt, kBeforeUnload };

struct PageDialog {
  PageDialogKind kind = PageDialogKind::kAlert;
  std::wstring message;
  std::wstring default_text;  // a prompt's preset answer
  std::wstring origin;        // "https://host:port"; empty for a page without one
};

struct PageDialogAnswer {
  bool accepted = false;
  std::wstring text;  // what a prompt's field held when it was accepted
};

// The kind for the host's type name; nothing for an unknown one.
std::optional<PageDialogKind> page_dialog_kind_of(std::string_view type);

// "https://example.org says", or "This page says" without an origin.
std::wstring page_dialog_caption(const std::wstring& origin);

// The text of a box asking whether to leave the page.
inline constexpr wchar_t kLeavePageText[] = L"Leave this page?\n\nChanges that you made may not be saved.";

// The dialog item that holds a prompt's field.
inline constexpr int kPromptFieldId = 1000;

// Shows the dialog and waits for the person (the thread's messages keep being handled).
PageDialogAnswer show_page_dialog(HWND owner, const PageDialog& dialog);
