/*
 * Turns window messages into the page's input terms. Mouse messages become PageMouse records in
 * CSS pixels relative to the page's bounds. Key messages become PageKey records with DOM-style key
 * and code names, and WM_CHAR units pass through TypedText, which joins surrogate halves.
 * ClickCounter remembers the last press so each down and up carries a click count, and
 * cursor_resource_of maps the page's cursor keyword to a system cursor.
 */
#include "webview2/page_input.h"

#include <windowsx.h>

#include <array>
#include <cstdlib>

int ClickCounter::press(const std::string& pressed, POINT where, DWORD now, DWORD double_click_ms, SIZE slop) {
  // The run continues only for the same button, within the double-click time, inside a slop box
  // centred on the last press. Example: slop 4x4, last press at (10,10), limit 500 ms: a press at
  // (12,11) after 300 ms gives 2. The DWORD subtraction stays right across tick-count wraparound.
  const bool continues = count > 0 && pressed == button && now - time <= double_click_ms &&
                         std::abs(where.x - at.x) <= slop.cx / 2 && std::abs(where.y - at.y) <= slop.cy / 2;
  count = continues ? count + 1 : 1;
  button = pressed;
  at = where;
  time = now;
  return count;
}

// Alt is passed in separately because the mouse message flags carry only Control and Shift.
int mouse_modifiers(WPARAM flags, bool alt_down) {
  int m = alt_down ? kModifierAlt : 0;
  if (flags & MK_CONTROL) m |= kModifierControl;
  if (flags & MK_SHIFT) m |= kModifierShift;
  return m;
}

std::string mouse_button_of(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      return "left";
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
      return "right";
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      return "middle";
    default:
      return "none";
  }
}

namespace {

// The button held during a move, as the page expects it for drags.
std::string held_button(WPARAM flags) {
  // Only one button is reported; with several held, left wins over right, and right over middle.
  if (flags & MK_LBUTTON) return "left";
  if (flags & MK_RBUTTON) return "right";
  if (flags & MK_MBUTTON) return "middle";
  return "none";
}

// One notch (120) scrolls 100 CSS pixels, as the browser does with a wheel of its own.
constexpr double kPixelsPerNotch = 100.0 / WHEEL_DELTA;

}  // namespace

std::optional<PageMouse> page_mouse_of(UINT message, WPARAM wparam, POINT client, const RECT& bounds, double scale,
                                       int click_count, int modifiers) {
  PageMouse m;
  // Client pixels to CSS pixels: at scale 1.5, a point 150 pixels right of bounds.left becomes x
  // 100.
  m.x = (client.x - bounds.left) / scale;
  m.y = (client.y - bounds.top) / scale;
  m.modifiers = modifiers;
  m.button = "none";
  switch (message) {
    case WM_MOUSEMOVE:
      m.type = "move";
      m.button = held_button(GET_KEYSTATE_WPARAM(wparam));
      return m;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    // A double-click message is still a "down"; the page learns about the double click from
    // click_count.
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      m.type = "down";
      m.button = mouse_button_of(message);
      m.click_count = click_count;
      return m;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      m.type = "up";
      m.button = mouse_button_of(message);
      m.click_count = click_count;
      return m;
    case WM_MOUSEWHEEL:
      // Windows counts a turn away from the user as positive; the page scrolls up then.
      m.type = "wheel";
      // Example: one notch forward, +120, gives delta_y -100.
      m.delta_y = -GET_WHEEL_DELTA_WPARAM(wparam) * kPixelsPerNotch;
      return m;
    case WM_MOUSEHWHEEL:
      m.type = "wheel";
      // Not negated: a positive horizontal delta (tilt right) scrolls the page right.
      m.delta_x = GET_WHEEL_DELTA_WPARAM(wparam) * kPixelsPerNotch;
      return m;
    default:
      return std::nullopt;
  }
}

namespace {

struct NamedKey {
  WPARAM vk;
  const char* key;
  const char* code;
};

// Looked up by virtual key in page_key_of. The modifier keys report the left-hand codes, because
// their virtual keys do not tell the sides apart.
constexpr std::array kNamedKeys{
    NamedKey{VK_BACK, "Backspace", "Backspace"},   NamedKey{VK_TAB, "Tab", "Tab"},
    NamedKey{VK_RETURN, "Enter", "Enter"},         NamedKey{VK_ESCAPE, "Escape", "Escape"},
    NamedKey{VK_SPACE, " ", "Space"},              NamedKey{VK_PRIOR, "PageUp", "PageUp"},
    NamedKey{VK_NEXT, "PageDown", "PageDown"},     NamedKey{VK_END, "End", "End"},
    NamedKey{VK_HOME, "Home", "Home"},             NamedKey{VK_LEFT, "ArrowLeft", "ArrowLeft"},
    NamedKey{VK_UP, "ArrowUp", "ArrowUp"},         NamedKey{VK_RIGHT, "ArrowRight", "ArrowRight"},
    NamedKey{VK_DOWN, "ArrowDown", "ArrowDown"},   NamedKey{VK_INSERT, "Insert", "Insert"},
    NamedKey{VK_DELETE, "Delete", "Delete"},       NamedKey{VK_SHIFT, "Shift", "ShiftLeft"},
    NamedKey{VK_CONTROL, "Control", "ControlLeft"}, NamedKey{VK_MENU, "Alt", "AltLeft"},
    NamedKey{VK_CAPITAL, "CapsLock", "CapsLock"},
};

}  // namespace

std::optional<PageKey> page_key_of(UINT message, WPARAM vk, int modifiers) {
  PageKey k;
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      k.type = "down";
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      k.type = "up";
      break;
    default:
      return std::nullopt;
  }
  k.virtual_key = static_cast<int>(vk);
  k.modifiers = modifiers;
  const bool shift = (modifiers & kModifierShift) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Letter virtual keys are the upper-case ASCII codes, so 'A' gives "a" without Shift and "A"
    // with it.
    const char letter = static_cast<char>(shift ? vk : vk - 'A' + 'a');
    k.key = std::string(1, letter);
    k.code = std::string("Key") + static_cast<char>(vk);
  } else if (vk >= '0' && vk <= '9') {
    // Shifted digits depend on the keyboard layout; their text comes as typed text anyway.
    k.key = shift ? "Unidentified" : std::string(1, static_cast<char>(vk));
    k.code = std::string("Digit") + static_cast<char>(vk);
  } else if (vk >= VK_F1 && vk <= VK_F12) {
    // Example: VK_F5 is 4 past VK_F1, so key and code are both "F5".
    k.key = k.code = "F" + std::to_string(vk - VK_F1 + 1);
  } else {
    // Keys missing from the table keep the key "Unidentified" and get no code of their own.
    k.key = "Unidentified";
    for (const auto& named : kNamedKeys)
      if (named.vk == vk) {
        k.key = named.key;
        k.code = named.code;
      }
  }
  // Enter types a line break itself (forms submit on it); other text comes from WM_CHAR.
  if (vk == VK_RETURN && k.type == "down") k.text = "\r";
  return k;
}

bool is_paste_key(WPARAM vk, int modifiers) {
  // All four modifier bits take part, so the match is exact: Ctrl+Shift+V or Ctrl+Alt+V is not a
  // paste.
  const int m = modifiers & (kModifierAlt | kModifierControl | kModifierMeta | kModifierShift);
  return (vk == 'V' && m == kModifierControl) || (vk == VK_INSERT && m == kModifierShift);
}

std::optional<std::wstring> TypedText::feed(wchar_t unit) {
  // A high half is held for the next unit, and a second high half replaces it.
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    pending_high = unit;
    return std::nullopt;
  }
  const wchar_t high = pending_high;
  pending_high = 0;
  // A complete pair becomes one two-unit string. Any other unit also drops a held high half.
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!high) return std::nullopt;  // a low half without its high half types nothing
    return std::wstring{high, unit};
  }
  // Control characters and DEL type nothing; Enter's "\r" comes from page_key_of instead.
  if (unit < 0x20 || unit == 0x7F) return std::nullopt;
  return std::wstring(1, unit);
}

const wchar_t* cursor_resource_of(std::string_view keyword) {
  struct Entry {
    std::string_view keyword;
    const wchar_t* cursor;
  };
  // Keywords without an entry, "default" included, fall through to the arrow; "none" gives a null
  // cursor.
  static const Entry kCursors[] = {
      {"pointer", IDC_HAND},         {"text", IDC_IBEAM},         {"vertical-text", IDC_IBEAM},
      {"wait", IDC_WAIT},            {"progress", IDC_APPSTARTING}, {"crosshair", IDC_CROSS},
      {"cell", IDC_CROSS},           {"help", IDC_HELP},          {"not-allowed", IDC_NO},
      {"no-drop", IDC_NO},           {"move", IDC_SIZEALL},       {"all-scroll", IDC_SIZEALL},
      {"grab", IDC_HAND},            {"grabbing", IDC_SIZEALL},   {"ew-resize", IDC_SIZEWE},
      {"e-resize", IDC_SIZEWE},      {"w-resize", IDC_SIZEWE},    {"col-resize", IDC_SIZEWE},
      {"ns-resize", IDC_SIZENS},     {"n-resize", IDC_SIZENS},    {"s-resize", IDC_SIZENS},
      {"row-resize", IDC_SIZENS},    {"nesw-resize", IDC_SIZENESW}, {"ne-resize", IDC_SIZENESW},
      {"sw-resize", IDC_SIZENESW},   {"nwse-resize", IDC_SIZENWSE}, {"nw-resize", IDC_SIZENWSE},
      {"se-resize", IDC_SIZENWSE},   {"none", nullptr},
  };
  for (const auto& e : kCursors)
    if (e.keyword == keyword) return e.cursor;
  return IDC_ARROW;
}
