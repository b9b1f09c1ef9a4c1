/*
 * Shows a page's JavaScript dialogs. Alert, confirm and the leave-page question use MessageBoxW. A
 * prompt needs a text field, so it runs a dialog built in memory by PromptTemplate and driven by
 * prompt_proc. A PromptState passed at creation carries the request in and the typed answer out;
 * WM_INITDIALOG stores it in DWLP_USER so later messages find it. fit_message grows the box for
 * long messages before it appears.
 */
#include "webview2/page_dialogs.h"

#include <algorithm>
#include <vector>

#include "base/handles.h"

// Matching is exact and case-sensitive; any other name, "Alert" included, gives nothing.
std::optional<PageDialogKind> page_dialog_kind_of(std::string_view type) {
  if (type == "alert") return PageDialogKind::kAlert;
  if (type == "confirm") return PageDialogKind::kConfirm;
  if (type == "prompt") return PageDialogKind::kPrompt;
  if (type == "beforeunload") return PageDialogKind::kBeforeUnload;
  return std::nullopt;
}

std::wstring page_dialog_caption(const std::wstring& origin) {
  return (origin.empty() ? std::wstring(L"This page") : origin) + L" says";
}

namespace {

// A prompt: the message, a field with the preset answer, OK and Cancel. Built in memory, so
// the layer needs no resources of the program that uses it.
class PromptTemplate {
 public:
  // The 4 passed to header must equal the four item calls below, because the dialog manager reads
  // exactly that many items.
  PromptTemplate() {
    // Sizes in dialog units; WM_INITDIALOG fits the height to the message.
    header(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 4, 280, 84);
    // The message text gets id 0xFFFF, the id that fit_message and prompt_proc look it up by. Each
    // item names its class by a 0xFFFF marker followed by an atom word.
    item(WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 7, 7, 266, 30, 0xFFFF, 0x0082);
    item(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 42, 266, 14, kPromptFieldId, 0x0081);
    item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 169, 63, 50, 14, IDOK, 0x0080, L"OK");
    item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 223, 63, 50, 14, IDCANCEL, 0x0080, L"Cancel");
  }
  // The pointer stays valid only while this object lives and words_ is not changed.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void word(WORD w) { words_.push_back(w); }
  void dword(DWORD d) {
    word(LOWORD(d));
    word(HIWORD(d));
  }
  void text(const wchar_t* s) {
    for (; *s; ++s) word(static_cast<WORD>(*s));
    word(0);
  }
  // Each item must start on a DWORD boundary, and words_ holds 2-byte units, so an odd count gets
  // one padding word. Example: the header takes 26 words and the message item 13 (its empty label
  // is a single NUL), ending at 39, so one zero word makes the field item start at word 40.
  void align() {
    if (words_.size() % 2) word(0);
  }
  void header(DWORD style, WORD items, short cx, short cy) {
    dword(style);
    dword(0);  // extended style
    word(items);
    // x and y are 0 because DS_CENTER places the box.
    word(0), word(0), word(static_cast<WORD>(cx)), word(static_cast<WORD>(cy));
    word(0);  // no menu
    word(0);  // the standard class
    word(0);  // the caption is set when it opens
    // With DS_SETFONT the header ends with a point size and a font name; 8 is that size.
    word(8);
    text(L"MS Shell Dlg");
  }
  void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom, const wchar_t* label = L"") {
    align();
    dword(style);
    dword(0);
    word(static_cast<WORD>(x)), word(static_cast<WORD>(y)), word(static_cast<WORD>(cx)), word(static_cast<WORD>(cy));
    word(id);
    word(0xFFFF), word(atom);
    text(label);
    word(0);  // no creation data
  }
  std::vector<WORD> words_;
};

// Lives on show_page_dialog's stack for the whole modal call, so the pointer kept in DWLP_USER
// stays valid while the dialog runs.
struct PromptState {
  const PageDialog* dialog;
  std::wstring answer;
};

// Moves a child down by `dy` pixels.
void shift_down(HWND dialog, int id, int dy) {
  // GetWindowRect gives screen coordinates; MapWindowPoints turns both corners into the dialog's
  // client coordinates, which SetWindowPos expects for a child.
  HWND child = GetDlgItem(dialog, id);
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  SetWindowPos(child, nullptr, r.left, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The message may have several lines: the text grows to hold them (up to half the screen),
// and what is below it moves down.
void fit_message(HWND dialog, const std::wstring& message) {
  HWND text = GetDlgItem(dialog, 0xFFFF);
  RECT r{};
  GetWindowRect(text, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  const window_dc owned_dc(text);
  const HDC dc = owned_dc.get();
  // Measured with the control's own font; the DC's default font would give a height that does not
  // match the shown text.
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
  // Fixed width and zero height: with DT_CALCRECT and DT_WORDBREAK, DrawTextW wraps at that width
  // and sets bottom to the height needed.
  RECT need{0, 0, width, 0};
  DrawTextW(dc, message.c_str(), static_cast<int>(message.size()), &need,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  // Capped at half the screen height. A message that already fits leaves the built layout
  // untouched.
  const int wanted = std::min<int>(need.bottom, GetSystemMetrics(SM_CYSCREEN) / 2);
  if (wanted <= height) return;
  const int dy = wanted - height;
  SetWindowPos(text, nullptr, 0, 0, width, wanted, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (const int id : {kPromptFieldId, IDOK, IDCANCEL}) shift_down(dialog, id, dy);
  RECT outer{};
  GetWindowRect(dialog, &outer);
  // The box grows by dy and moves up by half of it, so it stays centred; for example, a dy of 40
  // moves its top up 20 pixels.
  SetWindowPos(dialog, nullptr, outer.left, outer.top - dy / 2, outer.right - outer.left, outer.bottom - outer.top + dy,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK prompt_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // DWLP_USER holds the PromptState only after WM_INITDIALOG has stored it.
  auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<PromptState*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      SetWindowTextW(dialog, page_dialog_caption(state->dialog->origin).c_str());
      SetDlgItemTextW(dialog, 0xFFFF, state->dialog->message.c_str());
      SetDlgItemTextW(dialog, kPromptFieldId, state->dialog->default_text.c_str());
      fit_message(dialog, state->dialog->message);
      HWND field = GetDlgItem(dialog, kPromptFieldId);
      // The preset answer is selected so typing replaces it; returning FALSE below keeps the
      // dialog manager from moving this focus elsewhere.
      SendMessageW(field, EM_SETSEL, 0, -1);
      SetFocus(field);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        HWND field = GetDlgItem(dialog, kPromptFieldId);
        // Room for the text and its NUL. GetWindowTextW returns the length copied without the NUL,
        // which the resize keeps.
        std::wstring text(static_cast<size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
        state->answer = std::move(text);
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      // Escape and the close box also arrive as IDCANCEL, ending the dialog with no answer.
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

PageDialogAnswer show_page_dialog(HWND owner, const PageDialog& dialog) {
  // An owner that has gone would leave the box without a window to belong to.
  if (!IsWindow(owner)) owner = nullptr;
  const std::wstring caption = page_dialog_caption(dialog.origin);
  switch (dialog.kind) {
    case PageDialogKind::kAlert:
      MessageBoxW(owner, dialog.message.c_str(), caption.c_str(), MB_OK);
      return {true, {}};
    case PageDialogKind::kConfirm:
      return {MessageBoxW(owner, dialog.message.c_str(), caption.c_str(), MB_OKCANCEL) == IDOK, {}};
    case PageDialogKind::kBeforeUnload:
      // The page's message is not shown here; the fixed kLeavePageText asks instead, and OK means
      // leave.
      return {MessageBoxW(owner, kLeavePageText, caption.c_str(), MB_OKCANCEL) == IDOK, {}};
    case PageDialogKind::kPrompt: {
      // Built once, on first use, and kept for every later prompt.
      static const PromptTemplate prompt;
      PromptState state{&dialog, {}};
      const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), prompt.get(), owner, prompt_proc,
                                                reinterpret_cast<LPARAM>(&state));
      // Anything but IDOK (Cancel, or -1 when the box could not be made) is a declined prompt with
      // no text.
      if (r != IDOK) return {false, {}};
      return {true, std::move(state.answer)};
    }
  }
  // Reached only for a value outside the enum's four kinds, which is answered as declined.
  return {false, {}};
}
