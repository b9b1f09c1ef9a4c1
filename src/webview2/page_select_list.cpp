/*
 * Shows a page's drop-down list as a Win32 popup menu and maps the choice back to an option.
 * Labels are escaped for menu display, select_menu_items builds the items with group headings, and
 * show_select_list tracks the menu under the list's box. Command ids are the option index plus
 * one, so 0, which TrackPopupMenuEx returns when the menu is dismissed, means no choice.
 */
#include "webview2/page_select_list.h"

#include <memory>

#include "base/handles.h"

std::wstring menu_text_of(const std::wstring& label) {
  std::wstring out;
  for (const wchar_t c : label) {
    // Doubling the ampersand stops it underlining the next character as a mnemonic, and tabs and
    // line breaks become spaces so a label stays on one line: "A&B\tC" is stored as "A&&B C" and
    // shown as "A&B C".
    if (c == L'&') out += L"&&";
    else if (c == L'\t' || c == L'\r' || c == L'\n') out += L' ';
    else out += c;
  }
  return out;
}

std::vector<SelectMenuItem> select_menu_items(const SelectList& list) {
  std::vector<SelectMenuItem> items;
  const std::wstring* group = nullptr;
  for (size_t i = 0; i < list.options.size(); ++i) {
    const SelectOption& o = list.options[i];
    // A heading is added only when the group differs from the previous option's. So the groups X,
    // none, X give two X headings.
    if (!o.group.empty() && (!group || *group != o.group)) items.push_back({menu_text_of(o.group), 0, true, false});
    group = o.group.empty() ? nullptr : &o.group;
    items.push_back({(o.group.empty() ? L"" : L"    ") + menu_text_of(o.label), static_cast<UINT>(i + 1), o.disabled,
                     static_cast<int>(i) == list.selected});
  }
  return items;
}

std::optional<int> show_select_list(HWND owner, const SelectList& list) {
  if (!IsWindow(owner) || list.options.empty()) return std::nullopt;
  unique_menu menu(CreatePopupMenu());
  if (!menu) return std::nullopt;
  for (const SelectMenuItem& item : select_menu_items(list)) {
    UINT flags = MF_STRING | (item.disabled ? MF_GRAYED : 0) | (item.checked ? MF_CHECKED : 0);
    AppendMenuW(menu.get(), flags, item.command, item.text.c_str());
  }
  // Below the list's box, or above it when there is no room: the box itself stays visible.
  TPMPARAMS keep_visible{sizeof keep_visible, list.box};
  // A popup of a window that is not in front closes at once on some systems.
  SetForegroundWindow(owner);
  const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN,
                                                         list.box.left, list.box.bottom, owner, &keep_visible));
  PostMessageW(owner, WM_NULL, 0, 0);
  // 0 covers both dismissal and failure; a command above the option count is also turned into no
  // choice.
  if (chosen == 0 || chosen > list.options.size()) return std::nullopt;
  return static_cast<int>(chosen - 1);
}
