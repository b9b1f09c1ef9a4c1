#pragma once
// The page inside its parent window: the latest frame painted into the controller's bounds
// (at once when it arrives, and again on every WM_PAINT of the parent), and the parent's
// mouse and keyboard input in those bounds sent to the page. The parent is subclassed;
// every message still reaches its own window procedure.
#include <windows.h>

#include <functional>
#include <string_view>

#include "webview2/frame_decoder.h"
#include "webview2/page_input.h"

class HostRequest;

class PageSurface {
 public:
  using Send = std::function<void(const HostRequest&)>;
  // `send` carries input requests (without the controller field: it adds it).
  PageSurface(HWND parent, long long controller, Send send);
  ~PageSurface();
  PageSurface(const PageSurface&) = delete;
  PageSurface& operator=(const PageSurface&) = delete;

  // `scale`: device pixels per CSS pixel of the page (the window's DPI / 96).
  void set_bounds(const RECT& bounds, double scale);
  void set_visible(bool visible);
  void show_frame(DecodedFrame frame);
  // Frames painted into the window so far (for the frame-rate figure of the benchmarks).
  unsigned long long frames_shown() const { return frames_shown_; }
  // The page's cursor (a CSS keyword) from now on where the mouse is over the page.
  void set_cursor(std::string_view keyword);

 private:
  unsigned long long frames_shown_ = 0;
  static LRESULT CALLBACK subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                        DWORD_PTR self);
  void on_message(UINT message, WPARAM wparam, LPARAM lparam);
  void paint(HDC dc) const;
  void paint_now() const;
  bool shows_frame() const;
  bool contains(POINT p) const;
  bool mouse_over_page() const;
  void send_mouse(const PageMouse& m);
  void send_key(const PageKey& k);

  HWND parent_;
  long long controller_;
  Send send_;
  RECT bounds_{};
  double scale_ = 1.0;
  bool visible_ = true;
  bool focused_ = true;  // keys go to the page until a click lands outside it
  bool dragging_ = false;
  HCURSOR cursor_ = LoadCursorW(nullptr, IDC_ARROW);
  DecodedFrame frame_;
  BITMAPINFO info_{};
  ClickCounter clicks_;
  TypedText typed_;
};
