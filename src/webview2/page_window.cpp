/*
 * Opens a top-level window for a page that another page opened, and ties the page's life to that
 * window. open_page_window creates the window and stores a heap-allocated PageWindow holding the
 * controller in GWLP_USERDATA. It also wraps the controller's page event handler so that a
 * "closed" event posts WM_CLOSE. page_window_proc keeps the controller's bounds equal to the
 * client area, closes the controller on WM_DESTROY and frees the PageWindow on WM_NCDESTROY.
 */
#include "webview2/page_window.h"

#include <windows.h>

#include "base/log.h"
#include "webview2/host_connection.h"
#include "webview2/webview2.h"

namespace {

constexpr char kTarget[] = "webview2::page_window";

struct PageWindow {
  std::shared_ptr<CoreWebView2Controller> controller;
};

LRESULT CALLBACK page_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<PageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      // A minimized window reports an empty client area, so its bounds are not passed to the page.
      if (self && self->controller && wparam != SIZE_MINIMIZED) {
        RECT client{};
        GetClientRect(window, &client);
        self->controller->put_Bounds(client);
      }
      return 0;
    case WM_DESTROY:
      // The page goes with its window.
      if (self && self->controller) std::exchange(self->controller, nullptr)->Close();
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete self;
      return DefWindowProcW(window, message, wparam, lparam);
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool register_class() {
  // Registration runs once per process; a failure is remembered and never retried.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = page_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kPageWindowClass;
    return RegisterClassW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

void open_page_window(const std::shared_ptr<HostConnection>& connection, long long controller, const std::wstring& source) {
  // On every failure the host's controller is closed, since nothing would show it.
  const auto close_page = [&] { connection->request(HostRequest("closeController").field("controller", controller), nullptr); };
  if (!register_class()) {
    close_page();
    return;
  }
  HWND window = CreateWindowExW(0, kPageWindowClass, source.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                1024, 768, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    log_info(kTarget, "CreateWindowExW failed: the page the page opened is closed");
    close_page();
    return;
  }
  auto* self = new PageWindow{std::make_shared<CoreWebView2Controller>(connection, controller, window)};
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  // A page that closes itself (window.close) closes its window.
  auto& handler = connection->page_event_handlers[controller];
  // The handler the controller constructor installed is kept, and every other event still goes to
  // it.
  handler = [window, inner = handler](const std::string& name, const rapidjson::Value& event) {
    if (name == "closed") {
      PostMessageW(window, WM_CLOSE, 0, 0);
      return;
    }
    if (inner) inner(name, event);
  };
  ShowWindow(window, SW_SHOWNORMAL);  // its WM_SIZE sets the page's bounds
  RECT client{};
  GetClientRect(window, &client);
  // Bounds are set again here as well as from the WM_SIZE, with the client area as the window
  // shows it.
  self->controller->put_Bounds(client);
}
