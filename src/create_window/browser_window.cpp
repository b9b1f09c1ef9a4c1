/*
 * Creates and runs the browser windows through one shared window class whose procedure is
 * window_proc. ui_state() holds what they share: window_kinds (true for the main window), the
 * last_activity times, and the main_window and tool_window handles. create_browser_window creates
 * and styles a window, records it, starts its reload-check timer and then the browser setup.
 * show_main_window arms a one-shot timer that creates the tool window later, and window_proc keeps
 * the controller sized to the window and turns the tool window's close into a minimise.
 */
#include "create_window/browser_window.h"

#include <dwmapi.h>

#include <string>

#include "base/handles.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/utf.h"
#include "create_window/inactivity_reload.h"
#include "create_window/title_bar_color.h"
#include "create_window/ui_state.h"
#include "create_window/webview_setup.h"
#include "system/system_error.h"
#include "tray/tray.h"
#include "win_helpers/message_box.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::create_window";
constexpr std::string_view kProcTarget = "desktop_client::win_helpers::wnd_proc_helper";

// Sizes are at 96 dots per inch and scaled to the screen: at 144 DPI, the main window's width of
// 900 becomes MulDiv(900, 144, 96) = 1350.
struct Kind {
  const wchar_t* title;
  int width, height;  // logical pixels
};
constexpr Kind kMain{L"Norvane Kalvendo", 900, 700};
constexpr Kind kTool{L"Norvane Terovix", 400, 600};

[[noreturn]] void exit_process_failed() { ExitProcess(1); }

// The class is registered once per module; later windows find it through GetClassInfoExW instead
// of registering it again.
bool ensure_class(HINSTANCE module) {
  WNDCLASSEXW existing{sizeof existing};
  if (GetClassInfoExW(module, BROWSER_WINDOW_CLASS, &existing)) return true;
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = BROWSER_WINDOW_CLASS;
  if (RegisterClassW(&wc)) return true;
  show_error_message_box("RegisterClassW failed: " + last_error_text(), "Error");
  return false;
}

int screen_dpi() {
  const window_dc screen(nullptr);
  return GetDeviceCaps(screen.get(), LOGPIXELSX);
}


void notify_and_show_browser(HWND window) {
  if (const auto controller = controller_of(window)) {
    controller->NotifyParentWindowPositionChanged();
    BOOL visible = TRUE;
    if (SUCCEEDED(controller->get_IsVisible(&visible)) && !visible) controller->put_IsVisible(TRUE);
  }
}

// A window's page as the inactivity reload sees it.
class BrowserPage final : public InactivePage {
 public:
  // Holds only a reference, so the browser must outlive this object; check_inactivity keeps both
  // on its stack for one call.
  explicit BrowserPage(CoreWebView2& browser) : browser_(browser) {}
  std::optional<std::wstring> source() const override {
    std::wstring current;
    if (FAILED(browser_.get_Source(&current))) return std::nullopt;
    return current;
  }
  void navigate(const std::wstring& address) override { browser_.Navigate(address); }
  void reload() override { force_reload(browser_); }

 private:
  CoreWebView2& browser_;
};

}  // namespace

// window_kinds maps each window to whether it is the main one; an unrecorded window does not count
// as a tool window.
bool is_tool_window(HWND window) {
  const auto it = ui_state().window_kinds.find(window);
  return it != ui_state().window_kinds.end() && !it->second;
}

// Only refreshes windows that are already tracked and never adds an entry.
void record_activity(HWND window) {
  const auto it = ui_state().last_activity.find(window);
  if (it != ui_state().last_activity.end()) it->second = now_ms();
}

std::expected<HWND, WindowCreationFailed> create_browser_window(bool is_main) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  if (!ensure_class(module)) return std::unexpected(WindowCreationFailed{});
  const Kind& kind = is_main ? kMain : kTool;
  const int dpi = screen_dpi();
  HWND window = CreateWindowExW(0, BROWSER_WINDOW_CLASS, kind.title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                MulDiv(kind.width, dpi, 96), MulDiv(kind.height, dpi, 96), nullptr, nullptr, module,
                                nullptr);
  if (!window) {
    show_error_message_box("CreateWindowExW failed: " + last_error_text(), "Error");
    return std::unexpected(WindowCreationFailed{});
  }
  // CreateWindowExW has already sent WM_NCCALCSIZE before this entry existed; the SWP_FRAMECHANGED
  // call below makes the frame be computed again now that the kind is known.
  ui_state().window_kinds[window] = is_main;
  if (const auto icon = load_tray_icon()) {
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(*icon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(*icon));
  }
  if (is_main) {
    if (const auto colour = set_title_bar_color(window); !colour)
      log_warn(kTarget, "Failed to set title bar color: " + title_bar_color_error_text(colour.error()));
    ShowWindow(window, SW_SHOWMAXIMIZED);
    UpdateWindow(window);
  } else {
    // The tool window becomes a popup with a sizing frame and no caption; it stays hidden here,
    // because nothing in this function shows it.
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_THICKFRAME));
    SetWindowLongW(window, GWL_EXSTYLE, 0);
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  ui_state().last_activity[window] = now_ms();
  // window_proc answers each tick of this 3-second timer with check_inactivity.
  if (SetTimer(window, RELOAD_CHECK_TIMER_ID, 3000, nullptr)) log_info(kTarget, "Successfully set reload check timer");
  else log_error(kTarget, "Failed to set reload check timer");
  if (!start_webview_setup(window, is_main)) return std::unexpected(WindowCreationFailed{});
  return window;
}

// An existing main window is restored, shown and brought forward; otherwise one is created. While
// there is no tool window, a 5-second timer is then set on the main window, and setting it again
// replaces the old one, so repeated calls restart the wait.
void show_main_window() {
  if (ui_state().main_window) {
    HWND window = *ui_state().main_window;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
    InvalidateRect(window, nullptr, TRUE);
    SetForegroundWindow(window);
    UpdateWindow(window);
    notify_and_show_browser(window);
  } else {
    const auto created = create_browser_window(true);
    if (!created) exit_process_failed();
    ui_state().main_window = *created;
  }
  if (!ui_state().tool_window && ui_state().main_window) SetTimer(*ui_state().main_window, CREATE_TOOL_WINDOW_TIMER_ID, 5000, nullptr);
}

void ensure_tool_window() {
  if (ui_state().tool_window) return;
  const auto created = create_browser_window(false);
  if (!created) exit_process_failed();
  ui_state().tool_window = WindowHandle{*created};
}

// Activity is recorded after each due check, whether or not the page was reloaded, so the next
// reload is at least another timeout away.
void check_inactivity(HWND window) {
  const auto last = ui_state().last_activity.find(window);
  if (last == ui_state().last_activity.end() || !inactivity_due(last->second, now_ms())) return;
  const auto kind = ui_state().window_kinds.find(window);
  const auto controller = controller_of(window);
  std::shared_ptr<CoreWebView2> browser;
  if (kind != ui_state().window_kinds.end() && controller && SUCCEEDED(controller->get_CoreWebView2(&browser)) && browser) {
    BrowserPage page(*browser);
    reload_inactive_page(page, start_page(kind->second));
  }
  record_activity(window);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      // The first two timers are killed before their work runs, so each one acts only once.
      if (wparam == MINIMIZE_TOOL_WINDOW_TIMER_ID) {
        KillTimer(window, MINIMIZE_TOOL_WINDOW_TIMER_ID);
        log_info(kProcTarget, "minimizing tool window");
        if (ui_state().tool_window) {
          const bool not_minimised = IsIconic(ui_state().tool_window->hwnd) == 0;
          write_stderr_raw(std::string("[src/win_helpers:238:36] IsIconic(window.hwnd) == 0 = ") +
                           (not_minimised ? "true" : "false") + "\n");
          if (not_minimised) ShowWindow(ui_state().tool_window->hwnd, SW_MINIMIZE);
        }
      } else if (wparam == CREATE_TOOL_WINDOW_TIMER_ID) {
        KillTimer(window, CREATE_TOOL_WINDOW_TIMER_ID);
        // This is checked again because ensure_tool_window may have created the tool window before
        // the timer fired.
        if (!ui_state().tool_window) {
          const auto created = create_browser_window(false);
          if (!created) exit_process_failed();
          ui_state().tool_window = WindowHandle{*created};
        }
      } else if (wparam == RELOAD_CHECK_TIMER_ID) {
        check_inactivity(window);
      }
      return 0;
    case WM_SHOW_WINDOW:
      log_info(kProcTarget, "got WM_SHOW_WINDOW from other instance");
      show_main_window();
      return 0;
    case WM_DESTROY:
      KillTimer(window, RELOAD_CHECK_TIMER_ID);
      log_info(kTarget, "Cleanup: Killed reload check timer");
      // Clearing the handle lets the next show_main_window create a new main window.
      if (ui_state().main_window == window) ui_state().main_window.reset();
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_MOVE:
      if (const auto controller = controller_of(window)) controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SIZE:
      if (const auto controller = controller_of(window)) {
        RECT client{};
        GetClientRect(window, &client);
        controller->put_Bounds(client);
      }
      return 0;
    case WM_NCCALCSIZE:
      // For the tool window, the default frame is computed first, and then the top of the client
      // area is raised by the frame's top thickness. AdjustWindowRectEx on an empty rectangle
      // gives a negative top, for example -8, and adding it moves the client top up by 8 pixels.
      if (wparam && is_tool_window(window)) {
        const LRESULT r = DefWindowProcW(window, message, wparam, lparam);
        // The top sizing border belongs to the client area: the page reaches the very top.
        RECT frame{};
        const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & 0xFF3FFFFFu;
        const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
        AdjustWindowRectEx(&frame, style, FALSE, ex_style);
        reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0].top += frame.top;
        return r;
      }
      break;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command, so they are masked off. For the tool
      // window, close instead sets a 1 ms timer that minimises it after this message has returned.
      if ((wparam & 0xFFF0) == SC_CLOSE && is_tool_window(window)) {
        SetTimer(window, MINIMIZE_TOOL_WINDOW_TIMER_ID, 1, nullptr);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // lparam points to the position and size that the system suggests for the new DPI.
      const RECT* r = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void set_overlay_open(HWND window, bool open) {
  if ((IsWindowVisible(window) != FALSE) == open) return;
  if (!open) {
    ShowWindow(window, SW_HIDE);
    return;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  notify_and_show_browser(window);
}

void minimize_window(HWND window) {
  // A hidden window is shown first, so the minimise acts on a shown window; a window that is
  // already minimised is left as it is.
  if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
  if (IsIconic(window)) return;
  ShowWindow(window, SW_MINIMIZE);
  UpdateWindow(window);
}

void begin_overlay_window_drag(HWND window) {
  // Releasing the capture and sending a caption click starts the system's own move loop, so the
  // window follows the mouse.
  ReleaseCapture();
  SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void flash_until_foreground(HWND window) {
  log_info(kTarget, "flash_until_foreground");
  // FLASHW_TIMERNOFG keeps the window flashing until it comes to the foreground.
  FLASHWINFO info{sizeof info, window, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
  FlashWindowEx(&info);
}

void stop_flashing(HWND window) {
  log_info(kTarget, "stop_flashing");
  FLASHWINFO info{sizeof info, window, FLASHW_STOP, 0, 0};
  FlashWindowEx(&info);
}
