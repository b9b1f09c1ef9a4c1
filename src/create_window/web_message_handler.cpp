/*
 * Adapts the browser layer's message event to the PageMessage and WindowOps interfaces, so
 * handle_web_message runs on real browser objects. BrowserMessage reads the posting address from
 * the event arguments and the current address from the sender. BrowserWindows sends overlay
 * actions to the UI state's tool window, and on_web_message_received builds both for one message.
 */
#include "create_window/web_message_handler.h"

#include "create_window/browser_window.h"
#include "create_window/local_api_handler.h"
#include "create_window/ui_state.h"

namespace {

// A message of the browser layer, and the reply into the document that posted it.
class BrowserMessage : public PageMessage {
 public:
  BrowserMessage(std::shared_ptr<CoreWebView2> sender, std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args)
      : sender_(std::move(sender)), args_(std::move(args)) {}

  std::expected<std::string_view, HRESULT> text() const override {
    std::string_view text;
    if (const HRESULT hr = args_->TryGetWebMessageAsUtf8(&text); FAILED(hr)) return std::unexpected(hr);
    return text;
  }
  std::wstring posted_from() const override {
    std::wstring address;
    // A failed read leaves the address empty, which the interface defines as not known.
    if (FAILED(args_->get_Source(&address))) address.clear();
    return address;
  }
  std::wstring current_source() const override {
    std::wstring address;
    // This is the sender's address now, which differs from posted_from when the document navigated
    // after it posted.
    if (FAILED(sender_->get_Source(&address))) address.clear();
    return address;
  }
  HRESULT post_reply(std::string_view reply, std::function<void(HRESULT)> completed) override {
    return sender_->PostWebMessageAsUtf8ToDocument(*args_, reply, std::move(completed));
  }

 private:
  std::shared_ptr<CoreWebView2> sender_;
  std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args_;
};

// The window a message came through, and the overlay window of the UI state.
class BrowserWindows : public WindowOps {
 public:
  explicit BrowserWindows(HWND window) : window_(window) {}

  void record_activity() override { ::record_activity(window_); }
  bool has_overlay() const override { return ui_state().tool_window.has_value(); }
  void set_overlay_open(bool open) override { ::set_overlay_open(overlay(), open); }
  void minimize_overlay() override { minimize_window(overlay()); }
  void begin_overlay_drag() override { begin_overlay_window_drag(overlay()); }
  void flash_overlay() override { flash_until_foreground(overlay()); }
  void stop_overlay_flashing() override { stop_flashing(overlay()); }
  void show_main_window() override { ::show_main_window(); }

 private:
  // Requires the UI state to hold a tool window, as has_overlay reports.
  static HWND overlay() { return ui_state().tool_window->hwnd; }
  HWND window_;
};

}  // namespace

HRESULT on_web_message_received(HWND window, std::shared_ptr<CoreWebView2> sender,
                                std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args) {
  BrowserMessage message(std::move(sender), std::move(args));
  BrowserWindows windows(window);
  // The shared connection is copied into the handler, so the database stays alive until the reply
  // is posted even if the UI state's cell changes in the meantime.
  return handle_web_message(message, windows, ui_state().db_connection);
}
