#pragma once
// Window messages turned into the page's input: mouse events in the page's CSS pixels, keys
// with their DOM names, typed text. Pure functions; the window side lives in page_surface.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

// Modifier bits as the browser host takes them.
enum PageModifier : int { kModifierAlt = 1, kModifierControl = 2, kModifierMeta = 4, kModifierShift = 8 };

struct PageMouse {
  std::string type;    // "move", "down", "up", "wheel"
  std::string button;  // "none", "left", "right", "middle"
  double x = 0, y = 0;
  int click_count = 0;
  double delta_x = 0, delta_y = 0;
  int modifiers = 0;
};

struct PageKey {
  std::string type;  // "down", "up"
  std::string key, code;
  int virtual_key = 0;
  std::string text;  // what a key-down types itself (Enter), else empty
  int modifiers = 0;
};

// Counts clicks of one button close together in time and place, as double clicks do.
struct ClickCounter {
  std::string button;
  POINT at{};
  DWORD time = 0;
  int count = 0;

  // The click count of a button press; `slop` is the double-click rectangle's size.
  int press(const std::string& pressed, POINT where, DWORD now, DWORD double_click_ms, SIZE slop);
};

// Modifier bits from the MK_ flags of a mouse message plus the Alt key state.
int mouse_modifiers(WPARAM flags, bool alt_down);

// A mouse message at `client` (parent client coordinates; for wheel messages already
// converted from screen coordinates), as input of the page shown in `bounds`, whose CSS
// pixels are `scale` device pixels. Nothing for messages that are not mouse input.
// `click_count` is used for presses and releases.
std::optional<PageMouse> page_mouse_of(UINT message, WPARAM wparam, POINT client, const RECT& bounds, double scale,
                                       int click_count, int modifiers);

// The button a press or release message is about ("none" for others).
std::string mouse_button_of(UINT message);

// A key message (WM_KEYDOWN/UP, WM_SYSKEYDOWN/UP) as a page key; nothing for other messages.
std::optional<PageKey> page_key_of(UINT message, WPARAM virtual_key, int modifiers);

// Whether a key-down pastes: Ctrl+V or Shift+Insert, as in a desktop browser.
bool is_paste_key(WPARAM virtual_key, int modifiers);

// Joins WM_CHAR units into text to type: surrogate pairs arrive as two messages; control
// characters are typed by their key-down, not as text.
struct TypedText {
  wchar_t pending_high = 0;
  std::optional<std::wstring> feed(wchar_t unit);
};

// The system cursor for a CSS cursor keyword the host tells (IDC_ARROW for keywords Windows
// has no cursor for); nullptr for "none", which hides the cursor.
const wchar_t* cursor_resource_of(std::string_view keyword);
