#pragma once
// A page's drop-down list (<select>) as the person sees it: a popup menu of the window under
// the list's box, chosen with the mouse or the keyboard (arrows, Home, End, Enter, Escape).
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

struct SelectOption {
  std::wstring label;
  bool disabled = false;
  std::wstring group;  // the label of its <optgroup>, or empty
};

struct SelectList {
  std::vector<SelectOption> options;
  int selected = -1;
  RECT box{};  // the list's box in screen coordinates
};

// A label as a menu item shows it literally: "&" is no mnemonic, a tab no column.
std::wstring menu_text_of(const std::wstring& label);

// The menu's items: group headings (disabled) before the options of each group, whose labels
// are indented. `command` is the option's index + 1, 0 for a heading.
struct SelectMenuItem {
  std::wstring text;
  UINT command = 0;
  bool disabled = false;
  bool checked = false;
};
std::vector<SelectMenuItem> select_menu_items(const SelectList& list);

// Shows the list and waits for the person (the thread's messages keep being handled); the
// index of the option chosen, or nothing.
std::optional<int> show_select_list(HWND owner, const SelectList& list);
