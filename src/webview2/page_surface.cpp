/*
 * Shows a page inside an existing window by subclassing it. Decoded frames are stretched into a
 * rectangle of the parent's client area. The parent's mouse, key and character messages are
 * converted by the page_input helpers and sent as host requests tagged with the controller id.
 * subclass_proc sees each parent message first: it keeps erasing from painting over the frame,
 * answers WM_SETCURSOR over the page, detaches on WM_NCDESTROY and passes the rest to on_message
 * before the parent's own procedure. The controller calls set_bounds, set_visible, show_frame and
 * set_cursor, which repaint at once when needed.
 */
#include "webview2/page_surface.h"

#include <commctrl.h>
#include <windowsx.h>

#include "base/handles.h"
#include "base/log.h"
#include "webview2/host_connection.h"
#include "webview2/page_clipboard.h"

namespace {

constexpr char kTarget[] = "webview2::page_surface";

// The high bit is set while the key is down, as of the message being handled rather than the
// keyboard right now.
bool key_down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// Only Alt, Control and Shift are read, so keys never carry the Meta bit.
int keyboard_modifiers() {
  int m = 0;
  if (key_down(VK_MENU)) m |= kModifierAlt;
  if (key_down(VK_CONTROL)) m |= kModifierControl;
  if (key_down(VK_SHIFT)) m |= kModifierShift;
  return m;
}


}  // namespace

PageSurface::PageSurface(HWND parent, long long controller, Send send)
    : parent_(parent), controller_(controller), send_(std::move(send)) {
  // The object's address is both the subclass id and the reference data, so each surface on one
  // parent finds itself. The class cannot be copied or moved, so that address stays valid.
  if (!SetWindowSubclass(parent_, subclass_proc, reinterpret_cast<UINT_PTR>(this), reinterpret_cast<DWORD_PTR>(this)))
    log_info(kTarget, "SetWindowSubclass failed: the page is not shown in its window");
}

PageSurface::~PageSurface() {
  // parent_ is null once WM_NCDESTROY has run; then there is no window to detach from or repaint.
  if (!parent_) return;
  RemoveWindowSubclass(parent_, subclass_proc, reinterpret_cast<UINT_PTR>(this));
  if (dragging_ && GetCapture() == parent_) ReleaseCapture();
  // Repainting the frame's area lets the parent's own drawing replace the last frame.
  InvalidateRect(parent_, &bounds_, TRUE);
}

void PageSurface::set_bounds(const RECT& bounds, double scale) {
  // The scale is stored even when the bounds are unchanged, because only a change of bounds
  // triggers a repaint.
  scale_ = scale;
  if (EqualRect(&bounds, &bounds_)) return;
  if (parent_) InvalidateRect(parent_, &bounds_, TRUE);  // what the old area showed goes
  bounds_ = bounds;
  paint_now();
}

void PageSurface::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (parent_) InvalidateRect(parent_, &bounds_, TRUE);
}

void PageSurface::show_frame(DecodedFrame frame) {
  frame_ = std::move(frame);
  info_ = {};
  info_.bmiHeader.biSize = sizeof info_.bmiHeader;
  info_.bmiHeader.biWidth = frame_.width;
  info_.bmiHeader.biHeight = -frame_.height;  // top row first
  info_.bmiHeader.biPlanes = 1;
  info_.bmiHeader.biBitCount = 32;
  info_.bmiHeader.biCompression = BI_RGB;
  // Frames that arrive while the page is hidden, empty or minimized are not counted, so the figure
  // counts only frames that reach the screen.
  if (shows_frame()) ++frames_shown_;
  paint_now();
}

bool PageSurface::shows_frame() const {
  return parent_ && visible_ && !frame_.pixels.empty() && !IsRectEmpty(&bounds_) && IsWindowVisible(parent_) &&
         !IsIconic(parent_);
}

void PageSurface::paint(HDC dc) const {
  // Frames of a scaled page come in CSS pixels (see set_bounds): smoothed when stretched.
  const bool stretched = frame_.width != bounds_.right - bounds_.left || frame_.height != bounds_.bottom - bounds_.top;
  // Equal sizes are copied pixel for pixel. HALFTONE needs the brush origin set again after the
  // mode changes.
  SetStretchBltMode(dc, stretched ? HALFTONE : COLORONCOLOR);
  if (stretched) SetBrushOrgEx(dc, 0, 0, nullptr);
  // The negative height makes rows run top first, and the whole frame is mapped onto the bounds.
  // For example, an 800x600 frame at scale 1.5 fills 1200x900 bounds.
  StretchDIBits(dc, bounds_.left, bounds_.top, bounds_.right - bounds_.left, bounds_.bottom - bounds_.top, 0, 0,
                frame_.width, frame_.height, frame_.pixels.data(), &info_, DIB_RGB_COLORS, SRCCOPY);
}

void PageSurface::paint_now() const {
  if (!shows_frame()) return;
  // Drawing through a window DC outside WM_PAINT shows a new frame at once, without waiting for an
  // invalidation.
  if (const window_dc dc(parent_); dc) paint(dc.get());
}

bool PageSurface::contains(POINT p) const { return PtInRect(&bounds_, p) != FALSE; }

bool PageSurface::mouse_over_page() const {
  POINT p{};
  // WindowFromPoint returns false when another window covers the page under the cursor.
  if (!parent_ || !visible_ || !GetCursorPos(&p) || WindowFromPoint(p) != parent_) return false;
  ScreenToClient(parent_, &p);
  return contains(p);
}

void PageSurface::set_cursor(std::string_view keyword) {
  const wchar_t* resource = cursor_resource_of(keyword);
  cursor_ = resource ? LoadCursorW(nullptr, resource) : nullptr;
  // The system asks again only when the mouse moves; a change under a still mouse shows now.
  if (mouse_over_page()) SetCursor(cursor_);
}

void PageSurface::send_mouse(const PageMouse& m) {
  HostRequest r("mouse");
  r.field("controller", controller_).field("type", m.type).field("button", m.button);
  r.number_field("x", m.x).number_field("y", m.y);
  r.field("clickCount", static_cast<long long>(m.click_count)).field("modifiers", static_cast<long long>(m.modifiers));
  if (m.type == "wheel") r.number_field("deltaX", m.delta_x).number_field("deltaY", m.delta_y);
  send_(r);
}

void PageSurface::send_key(const PageKey& k) {
  HostRequest r("key");
  r.field("controller", controller_).field("type", k.type).field("key", k.key).field("code", k.code);
  r.field("windowsVirtualKeyCode", static_cast<long long>(k.virtual_key)).field("modifiers", static_cast<long long>(k.modifiers));
  if (!k.text.empty()) r.field("text", k.text);
  send_(r);
}

void PageSurface::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // Wheel messages carry screen coordinates and the others client coordinates; from here on p
      // is in client coordinates.
      if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) ScreenToClient(parent_, &p);
      const bool inside = contains(p);
      const bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
                         message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
      const bool release = message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
      // Each press moves key focus, onto the page or away from it, even when the press is then
      // ignored.
      if (press) focused_ = inside;
      // A drag that began on the page stays with it outside the bounds, until released.
      if (!visible_ || (!inside && !dragging_)) return;
      // Moves, wheels and releases reuse the count of the last press, so the release of a double
      // click also reports 2.
      int clicks = clicks_.count;
      if (press) {
        clicks = clicks_.press(mouse_button_of(message), p, static_cast<DWORD>(GetMessageTime()), GetDoubleClickTime(),
                               SIZE{GetSystemMetrics(SM_CXDOUBLECLK), GetSystemMetrics(SM_CYDOUBLECLK)});
        // Capture keeps messages arriving while the button is held outside the window. It is taken
        // once per drag, not once for each extra button.
        if (!dragging_) SetCapture(parent_);
        dragging_ = true;
        if (GetFocus() != parent_) SetFocus(parent_);
      }
      // Wheel messages pack the MK_ flags into the low word of wparam beside the delta.
      const WPARAM flags = message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL ? GET_KEYSTATE_WPARAM(wparam) : wparam;
      if (const auto m = page_mouse_of(message, wparam, p, bounds_, scale_, clicks, mouse_modifiers(flags, key_down(VK_MENU))))
        send_mouse(*m);
      // The drag ends only when no button is left held, so releasing one of two held buttons keeps
      // the capture.
      if (release && !(wparam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) {
        dragging_ = false;
        if (GetCapture() == parent_) ReleaseCapture();
      }
      return;
    }
    // Losing the capture to another window ends the drag without a release.
    case WM_CAPTURECHANGED:
      dragging_ = false;
      return;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (!visible_ || !focused_) return;
      // Only the key-down is taken for the paste; the matching key-up still reaches the page as an
      // ordinary key.
      if (message == WM_KEYDOWN && is_paste_key(wparam, keyboard_modifiers())) {
        // The page's paste brings the system clipboard's text (the browser's own is not it).
        send_(HostRequest("paste").field("controller", controller_).field("text", read_clipboard_text(parent_).value_or(L"")));
        return;
      }
      if (const auto k = page_key_of(message, wparam, keyboard_modifiers())) send_key(*k);
      return;
    case WM_CHAR:
      if (!visible_ || !focused_) return;
      // feed returns nothing for a high surrogate that waits for its pair, and nothing for control
      // characters, which their key-down already typed.
      if (const auto text = typed_.feed(static_cast<wchar_t>(wparam)))
        send_(HostRequest("text").field("controller", controller_).field("text", *text));
      return;
  }
}

LRESULT CALLBACK PageSurface::subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                            DWORD_PTR self_data) {
  auto* self = reinterpret_cast<PageSurface*>(self_data);
  switch (message) {
    case WM_ERASEBKGND:
      // Erasing under the frame would only make it flicker.
      if (self->shows_frame())
        ExcludeClipRect(reinterpret_cast<HDC>(wparam), self->bounds_.left, self->bounds_.top, self->bounds_.right,
                        self->bounds_.bottom);
      return DefSubclassProc(window, message, wparam, lparam);
    case WM_PAINT: {
      // The parent paints first and validates the region, then the frame is drawn over it through
      // a separate DC.
      const LRESULT r = DefSubclassProc(window, message, wparam, lparam);
      self->paint_now();
      return r;
    }
    case WM_SETCURSOR:
      // Only the parent's own client area is answered; child windows and the non-client area keep
      // their cursors.
      if (reinterpret_cast<HWND>(wparam) == window && LOWORD(lparam) == HTCLIENT && self->mouse_over_page()) {
        SetCursor(self->cursor_);
        return TRUE;
      }
      return DefSubclassProc(window, message, wparam, lparam);
    case WM_NCDESTROY:
      RemoveWindowSubclass(window, subclass_proc, id);
      // Clearing parent_ tells the destructor, which may run later, that the window is gone.
      self->parent_ = nullptr;
      return DefSubclassProc(window, message, wparam, lparam);
    default:
      // on_message only observes input; the message still goes on to the parent's procedure.
      self->on_message(message, wparam, lparam);
      return DefSubclassProc(window, message, wparam, lparam);
  }
}
