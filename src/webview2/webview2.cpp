/*
 * Implements a browser-control API on top of a connection to a separate browser host. Each call
 * becomes a HostRequest, and each completion handler runs when the host's reply arrives. The
 * environment greets the host and attaches the frame stream. A controller registers handlers for
 * frames, cursors and page events on the shared HostConnection and owns a PageSurface for painting
 * and input. CoreWebView2 and its settings send script, navigation and message requests under the
 * controller id. Page events that need the person are answered with modal UI, and most answers are
 * sent only if the connection is still alive.
 */
#include "webview2/webview2.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/handles.h"
#include "base/utf.h"
#include "system/user32_dll.h"
#include "webview2/host_connection.h"
#include "webview2/host_path.h"
#include "webview2/page_clipboard.h"
#include "webview2/page_dialogs.h"
#include "webview2/page_file_chooser.h"
#include "webview2/page_select_list.h"
#include "webview2/page_surface.h"
#include "webview2/page_window.h"

// Where the page is shown in its parent: the bounds (client coordinates) and the device
// pixels per CSS pixel.
struct PagePlacement {
  RECT bounds{};
  double scale = 1.0;
};

namespace {

constexpr DWORD kVersionQueryTimeoutMs = 2000;
constexpr DWORD kConnectTimeoutMs = 2000;

// A reply carries only success or failure here, so every failed reply becomes E_FAIL whatever its
// error text.
HRESULT reply_result(const HostReply& r) { return r.ok ? S_OK : E_FAIL; }

std::wstring body_text(const HostReply& r, const char* name) {
  // Failure, a missing field and a non-string field all give an empty string, the same as an empty
  // value.
  if (!r.ok || !r.body.IsObject() || !r.body.HasMember(name) || !r.body[name].IsString()) return {};
  return utf8_to_utf16_lossy(std::string_view(r.body[name].GetString(), r.body[name].GetStringLength()));
}

// The window's DPI; looked up at run time since systems before Windows 10 1607 lack the call.
UINT window_dpi(HWND window) {
  // A zero from the call falls back to the device context's DPI, and a zero from that to 96, which
  // is scale 1.0.
  if (const auto get_dpi = user32::get_dpi_for_window())
    if (const UINT dpi = get_dpi(window)) return dpi;
  UINT dpi = 96;
  if (const window_dc dc(window); dc) dpi = static_cast<UINT>(GetDeviceCaps(dc.get(), LOGPIXELSX));
  return dpi ? dpi : 96;
}

double field_number(const rapidjson::Value& v, const char* name) {
  // Missing, non-object or non-numeric values read as 0, so an event without "rect" gives an empty
  // box at the page's top-left corner.
  return v.IsObject() && v.HasMember(name) && v[name].IsNumber() ? v[name].GetDouble() : 0.0;
}

std::wstring field_text(const rapidjson::Value& v, const char* name) {
  // Invalid UTF-8 is converted lossily rather than failing.
  if (!v.HasMember(name) || !v[name].IsString()) return {};
  return utf8_to_utf16_lossy(std::string_view(v[name].GetString(), v[name].GetStringLength()));
}

// What the runtime does by default with a page's dialogs and copies: asks the person in a box
// owned by the page's window, and puts what the page copied on the system clipboard. Only
// values are kept from the event: the box runs the thread's message loop, and the page (its
// controller, its window) may be gone when the person answers.
// A list of the page: its options under its box, in screen coordinates.
SelectList select_list_of(const rapidjson::Value& event, HWND parent, const PagePlacement& at) {
  SelectList list;
  if (event.HasMember("options") && event["options"].IsArray())
    for (const auto& o : event["options"].GetArray()) {
      if (!o.IsObject()) continue;
      list.options.push_back({field_text(o, "label"), o.HasMember("disabled") && o["disabled"].IsBool() && o["disabled"].GetBool(),
                              field_text(o, "group")});
    }
  // A missing "selected" field gives 0, which checks the first option, not -1.
  list.selected = static_cast<int>(field_number(event, "selected"));
  const rapidjson::Value none;
  const rapidjson::Value& r = event.HasMember("rect") ? event["rect"] : none;
  // CSS pixels become device pixels in the parent's client area, truncated toward zero. For
  // example, x 10 and width 100 at scale 1.5 with bounds.left 20 give left 35 and right 185.
  const auto px = [&](double css) { return static_cast<LONG>(css * at.scale); };
  list.box = {at.bounds.left + px(field_number(r, "x")), at.bounds.top + px(field_number(r, "y")),
              at.bounds.left + px(field_number(r, "x") + field_number(r, "width")),
              at.bounds.top + px(field_number(r, "y") + field_number(r, "height"))};
  // The RECT is read as two POINTs, its top-left and bottom-right corners, and both are mapped to
  // screen coordinates for show_select_list.
  MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&list.box), 2);
  return list;
}

void on_page_event(const std::shared_ptr<HostConnection>& connection, long long controller, HWND parent,
                   const PagePlacement& at, const std::string& name, const rapidjson::Value& event) {
  if (name == "newWindow") {
    // The new window's controller id comes from the host; an event without it opens nothing.
    if (event.HasMember("newController") && event["newController"].IsInt64())
      open_page_window(connection, event["newController"].GetInt64(), field_text(event, "source"));
    return;
  }
  if (name == "fileChooser") {
    if (!event.HasMember("chooser") || !event["chooser"].IsInt64()) return;
    const long long id = event["chooser"].GetInt64();
    const bool multiple = event.HasMember("multiple") && event["multiple"].IsBool() && event["multiple"].GetBool();
    // Cancelled: an empty list, so the host lets go of the chooser.
    std::vector<std::string> files;
    if (const auto chosen = show_open_file_dialog(parent, multiple, field_text(event, "accept")))
      for (const auto& file : *chosen)
        if (const auto host = host_path_of(file)) files.push_back(*host);
    // The dialog runs the message loop, so the host may be gone by the time it closes; nothing is
    // sent then.
    if (connection->alive())
      connection->request(HostRequest("chooseFiles").field("controller", controller).field("chooser", id).field("files", files),
                          nullptr);
    return;
  }
  if (name == "selectOpened") {
    if (!event.HasMember("select") || !event["select"].IsInt64()) return;
    const long long id = event["select"].GetInt64();
    const auto chosen = show_select_list(parent, select_list_of(event, parent, at));
    // Dismissing the list sends nothing, so the page keeps its current option.
    if (chosen && connection->alive())
      connection->request(HostRequest("chooseOption")
                              .field("controller", controller)
                              .field("select", id)
                              .field("index", static_cast<long long>(*chosen)),
                          nullptr);
    return;
  }
  if (name == "clipboard") {
    // A copy gets no answer to the host; a missing "text" field writes an empty string.
    write_clipboard_text(parent, field_text(event, "text"));
    return;
  }
  // Any other event name, and a dialog event without a numeric id or a string type, is ignored
  // without an answer.
  if (name != "dialog" || !event.HasMember("dialog") || !event["dialog"].IsInt64() || !event.HasMember("type") ||
      !event["type"].IsString())
    return;
  const long long id = event["dialog"].GetInt64();
  const auto kind = page_dialog_kind_of(event["type"].GetString());
  HostRequest answer("answerDialog");
  answer.field("controller", controller).field("dialog", id);
  if (!kind) {  // a kind this layer does not know is declined, so the page does not hang
    connection->request(answer.field("accept", false), nullptr);
    return;
  }
  const PageDialog dialog{*kind, field_text(event, "message"), field_text(event, "defaultPrompt"),
                          field_text(event, "origin")};
  const PageDialogAnswer said = show_page_dialog(parent, dialog);
  answer.field("accept", said.accepted);
  // Text goes back only for an accepted prompt; other kinds, and declined prompts, send "accept"
  // alone.
  if (dialog.kind == PageDialogKind::kPrompt && said.accepted) answer.field("text", said.text);
  if (connection->alive()) connection->request(answer, nullptr);
}

}  // namespace

HRESULT GetAvailableCoreWebView2BrowserVersionString(const wchar_t*, std::wstring* version) {
  if (!version) return E_POINTER;
  const auto address = host_address_from_environment();
  if (!address) return address.error();
  const auto s = open_host_socket(*address, kVersionQueryTimeoutMs);
  if (!s) return s.error();
  const auto reply = host_request_blocking(s->get(), HostRequest("hello").field("token", address->token).line(0),
                                           kVersionQueryTimeoutMs);
  if (!reply) return reply.error();
  // A refused hello maps to E_ACCESSDENIED and an empty version to E_UNEXPECTED; socket and
  // request failures keep their own HRESULT.
  if (!reply->ok) return E_ACCESSDENIED;
  *version = body_text(*reply, "version");
  return version->empty() ? E_UNEXPECTED : S_OK;
}

HRESULT CreateCoreWebView2EnvironmentWithOptions(const wchar_t*, const wchar_t* user_data_folder,
                                                 const CoreWebView2EnvironmentOptions* options,
                                                 EnvironmentCompletedHandler handler) {
  if (!handler) return E_POINTER;
  const auto address = host_address_from_environment();
  if (!address) return address.error();
  // A null folder is passed on as an empty path, and host_path_of's error is returned as it
  // stands.
  const auto host_dir = host_path_of(user_data_folder ? user_data_folder : L"");
  if (!host_dir) return host_dir.error();
  auto s = open_host_socket(*address, kConnectTimeoutMs);
  if (!s) return s.error();
  auto connection =
      std::make_shared<HostConnection>(std::move(*s), address->token, address->host + ":" + std::to_string(address->port));
  connection->start();
  HostRequest hello("hello");
  hello.field("token", address->token).field("userDataDir", *host_dir);
  // Without the folder the host refuses downloads rather than saving them anywhere else.
  if (const auto downloads = downloads_host_folder()) hello.field("downloadFolder", *downloads);
  if (options) {
    hello.field("args", options->get_AdditionalBrowserArguments());
    if (!options->get_Language().empty()) hello.field("language", options->get_Language());
  }
  // The handler is called later, from the hello reply, and gets an environment only on success.
  return connection->request(hello, [connection, handler, address = *address](HostReply& r) {
    // The frame stream is attached with the key from the reply before any controller exists to
    // receive frames.
    if (r.ok) connection->attach_frames(address, utf16_to_utf8_lossy(body_text(r, "frameKey")));
    handler(reply_result(r), r.ok ? std::make_shared<CoreWebView2Environment>(connection) : nullptr);
  });
}

CoreWebView2Environment::CoreWebView2Environment(std::shared_ptr<HostConnection> connection)
    : connection_(std::move(connection)) {}

CoreWebView2Environment::~CoreWebView2Environment() = default;

size_t CoreWebView2Environment::pages_kept() const { return connection_->controllers_kept(); }

HRESULT CoreWebView2Environment::CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler handler) {
  if (!handler) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  // The callback holds its own shared_ptr copy, so the connection lives until the reply arrives
  // even if the environment is gone.
  auto connection = connection_;
  return connection_->request(HostRequest("createController"), [connection, parent, handler](HostReply& r) {
    if (!r.ok || !r.body.HasMember("controller") || !r.body["controller"].IsInt64()) {
      handler(E_FAIL, nullptr);
      return;
    }
    const long long id = r.body["controller"].GetInt64();
    // The default user agent is kept per controller so CoreWebView2Settings can start from it
    // without asking the host.
    connection->default_user_agents[id] = body_text(r, "userAgent");
    handler(S_OK, std::make_shared<CoreWebView2Controller>(connection, id, parent));
  });
}

CoreWebView2Controller::CoreWebView2Controller(std::shared_ptr<HostConnection> connection, long long id, HWND parent)
    : connection_(std::move(connection)), id_(id), parent_(parent) {
  browser_ = std::make_shared<CoreWebView2>(connection_, id_);
  connection_->register_browser(id_, browser_);
  // The surface's send callback holds a shared_ptr, which keeps the connection alive while the
  // surface exists.
  surface_ = std::make_unique<PageSurface>(parent_, id_, [connection = connection_](const HostRequest& r) {
    connection->request(r, nullptr);
  });
  connection_->frame_handlers[id_] = [this](DecodedFrame&& frame) { surface_->show_frame(std::move(frame)); };
  connection_->cursor_handlers[id_] = [this](std::string_view keyword) { surface_->set_cursor(keyword); };
  placement_ = std::make_shared<PagePlacement>();
  // A copy of the placement: a popup runs the thread's message loop, and the page may be
  // moved or closed while it is open.
  connection_->page_event_handlers[id_] = [connection = std::weak_ptr<HostConnection>(connection_), id = id_,
                                           parent = parent_, placement = placement_](const std::string& name,
                                                                                     const rapidjson::Value& event) {
    // The placement is copied before any modal UI runs, so a put_Bounds during a popup does not
    // change the values in use.
    const PagePlacement at = *placement;
    // A weak pointer keeps the handler, which the connection itself stores, from owning the
    // connection; once the connection is gone, events are dropped.
    if (const auto c = connection.lock()) on_page_event(c, id, parent, at, name, event);
  };
}

CoreWebView2Controller::~CoreWebView2Controller() { Close(); }

HRESULT CoreWebView2Controller::put_Bounds(RECT bounds) {
  bounds_ = bounds;
  // The page is laid out for the window's DPI now; the client sets new bounds when it changes.
  const double scale = window_dpi(parent_) / 96.0;
  if (surface_) surface_->set_bounds(bounds, scale);
  // The placement is shared with the page event handler, which reads it on each event.
  if (placement_) *placement_ = {bounds, scale};
  // Bounds go in device pixels together with the scale. For example, 1500 px wide at 144 DPI is
  // sent as width 1500 and scale 1.5, a layout 1000 CSS pixels wide.
  return connection_->request(HostRequest("setBounds")
                                  .field("controller", id_)
                                  .field("x", static_cast<long long>(bounds.left))
                                  .field("y", static_cast<long long>(bounds.top))
                                  .field("width", static_cast<long long>(bounds.right - bounds.left))
                                  .field("height", static_cast<long long>(bounds.bottom - bounds.top))
                                  .number_field("scale", scale),
                              nullptr);
}

HRESULT CoreWebView2Controller::get_Bounds(RECT* bounds) const {
  if (!bounds) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}

HRESULT CoreWebView2Controller::get_CoreWebView2(std::shared_ptr<CoreWebView2>* browser) {
  if (!browser) return E_POINTER;
  // browser_ is reset by Close, after which the page is reported as gone.
  if (!browser_) return kHostGone;
  *browser = browser_;
  return S_OK;
}

HRESULT CoreWebView2Controller::NotifyParentWindowPositionChanged() {
  return connection_->alive() ? S_OK : kHostGone;  // the page is drawn relative to the parent
}

HRESULT CoreWebView2Controller::get_IsVisible(BOOL* visible) const {
  if (!visible) return E_POINTER;
  *visible = visible_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT CoreWebView2Controller::put_IsVisible(BOOL visible) {
  // The flag and the surface change before the request is sent, whatever it returns.
  visible_ = visible != FALSE;
  if (surface_) surface_->set_visible(visible_);
  return connection_->request(HostRequest("setVisible").field("controller", id_).field("visible", visible_), nullptr);
}

unsigned long long CoreWebView2Controller::frames_shown() const { return surface_ ? surface_->frames_shown() : 0; }

HRESULT CoreWebView2Controller::Close() {
  // browser_ doubles as the open flag, so the destructor's call after an explicit Close does
  // nothing.
  if (!browser_) return S_OK;
  browser_.reset();
  connection_->forget_browser(id_);
  // Resetting the surface removes the subclass from the parent and repaints the page's area.
  surface_.reset();
  return connection_->request(HostRequest("closeController").field("controller", id_), nullptr);
}

CoreWebView2::CoreWebView2(std::shared_ptr<HostConnection> connection, long long controller_id)
    : connection_(std::move(connection)), controller_id_(controller_id) {}

HRESULT CoreWebView2::get_Settings(std::shared_ptr<CoreWebView2Settings>* settings) {
  if (!settings) return E_POINTER;
  // Settings are created on first request and then shared by every later call.
  if (!settings_) settings_ = std::make_shared<CoreWebView2Settings>(connection_, controller_id_);
  *settings = settings_;
  return S_OK;
}

HRESULT CoreWebView2::AddScriptToExecuteOnDocumentCreated(const std::wstring& script, AddScriptCompletedHandler handler) {
  return connection_->request(HostRequest("addScript").field("controller", controller_id_).field("script", script),
                              [handler](HostReply& r) {
                                // scriptId is empty when the reply failed.
                                if (handler) handler(reply_result(r), body_text(r, "scriptId"));
                              });
}

HRESULT CoreWebView2::Navigate(const std::wstring& uri) {
  return connection_->request(HostRequest("navigate").field("controller", controller_id_).field("url", uri), nullptr);
}

HRESULT CoreWebView2::add_WebMessageReceived(WebMessageReceivedHandler handler, EventRegistrationToken* token) {
  if (!handler || !token) return E_POINTER;
  // Tokens come from one counter on the connection, so they are unique across controllers.
  token->value = connection_->next_handler_token++;
  connection_->message_handlers[controller_id_].push_back({token->value, std::move(handler)});
  return S_OK;
}

HRESULT CoreWebView2::remove_WebMessageReceived(EventRegistrationToken token) {
  auto& list = connection_->message_handlers[controller_id_];
  // An unknown token removes nothing, and the call still returns S_OK.
  std::erase_if(list, [&](const HostConnection::MessageHandler& h) { return h.token == token.value; });
  return S_OK;
}

HRESULT CoreWebView2::get_Source(std::wstring* uri) const {
  if (!uri) return E_POINTER;
  *uri = connection_->source_of(controller_id_);
  return S_OK;
}

HRESULT CoreWebView2::ExecuteScript(const std::wstring& script, ExecuteScriptCompletedHandler handler) {
  return connection_->request(HostRequest("executeScript").field("controller", controller_id_).field("script", script),
                              [handler](HostReply& r) {
                                if (!handler) return;
                                const std::wstring json = body_text(r, "json");
                                // A failed script gives the JSON literal null rather than an empty
                                // string.
                                handler(reply_result(r), r.ok ? json : L"null");
                              });
}

HRESULT CoreWebView2::PostWebMessageAsString(const std::wstring& message) {
  // The text is converted lossily, so malformed UTF-16 does not stop the post.
  const std::string utf8 = utf16_to_utf8_lossy(message);
  return connection_->request(HostRequest("postMessage").field("controller", controller_id_).message_bytes(utf8),
                              nullptr);
}

HRESULT CoreWebView2::PostWebMessageAsStringToDocument(const CoreWebView2WebMessageReceivedEventArgs& asked,
                                                       const std::wstring& message, PostCompletedHandler completed) {
  return PostWebMessageAsUtf8ToDocument(asked, utf16_to_utf8_lossy(message), std::move(completed));
}

HRESULT CoreWebView2::PostWebMessageAsUtf8ToDocument(const CoreWebView2WebMessageReceivedEventArgs& asked,
                                                     std::string_view message, PostCompletedHandler completed) {
  // Without a document to answer, the call fails at once without contacting the host.
  if (asked.document().empty()) return kDocumentGone;
  return connection_->request(HostRequest("postMessage")
                                  .field("controller", controller_id_)
                                  .field("document", asked.document())
                                  .message_bytes(message),
                              [completed](HostReply& r) {
                                if (!completed) return;
                                if (r.ok) return completed(S_OK);
                                // The host's error texts are matched exactly; any other text
                                // becomes E_FAIL.
                                completed(r.error == "the document is gone"       ? kDocumentGone
                                          : r.error == "the browser host is gone" ? kHostGone
                                                                                  : E_FAIL);
                              });
}

CoreWebView2Settings::CoreWebView2Settings(std::shared_ptr<HostConnection> connection, long long controller_id)
    : connection_(std::move(connection)),
      controller_id_(controller_id),
      user_agent_(connection_->default_user_agents[controller_id]) {}

HRESULT CoreWebView2Settings::put_UserAgent(const std::wstring& user_agent) {
  const HRESULT hr =
      connection_->request(HostRequest("setUserAgent").field("controller", controller_id_).field("userAgent", user_agent), nullptr);
  // The cached value changes only when request returns success.
  if (SUCCEEDED(hr)) user_agent_ = user_agent;
  return hr;
}

HRESULT CoreWebView2Settings::get_UserAgent(std::wstring* user_agent) const {
  if (!user_agent) return E_POINTER;
  *user_agent = user_agent_;
  return S_OK;
}

CoreWebView2WebMessageReceivedEventArgs::CoreWebView2WebMessageReceivedEventArgs(std::wstring source, PostedText text,
                                                                                 std::wstring json, std::string document)
    : source_(std::move(source)), text_(std::move(text)), json_(std::move(json)), document_(std::move(document)) {
  // UTF-16 text is converted up front so TryGetWebMessageAsUtf8 can return a view into this
  // object; text that does not convert leaves utf8_ empty, and that call then fails.
  if (const auto* units = std::get_if<std::wstring>(&text_))
    if (auto utf8 = utf16_to_utf8(*units)) utf8_ = std::move(*utf8);
}

HRESULT CoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString(std::wstring* message) const {
  if (!message) return E_POINTER;
  // text_ holds UTF-8, UTF-16 or monostate; monostate marks a message that is not a string, which
  // is refused with E_INVALIDARG.
  if (const auto* utf8 = std::get_if<std::string>(&text_)) {
    *message = utf8_to_utf16_lossy(*utf8);
  } else if (const auto* units = std::get_if<std::wstring>(&text_)) {
    *message = *units;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT CoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsUtf8(std::string_view* message) const {
  if (!message) return E_POINTER;
  if (const auto* utf8 = std::get_if<std::string>(&text_)) {
    *message = *utf8;
  } else if (std::holds_alternative<std::wstring>(text_)) {
    // The view points into this object and is valid only while the object lives.
    if (!utf8_) return E_FAIL;
    *message = *utf8_;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

// A string message as JSON is made only when asked: the local API never asks.
HRESULT CoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson(std::wstring* json) const {
  if (!json) return E_POINTER;
  // A message that is not a string keeps the JSON it arrived with.
  if (std::holds_alternative<std::monostate>(text_)) {
    *json = json_;
    return S_OK;
  }
  const std::string utf8 = std::holds_alternative<std::string>(text_) ? std::get<std::string>(text_)
                                                                       : utf16_to_utf8_lossy(std::get<std::wstring>(text_));
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // The writer quotes and escapes the text, so a"b becomes "a\"b".
  writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
  *json = utf8_to_utf16_lossy(std::string_view(buffer.GetString(), buffer.GetSize()));
  return S_OK;
}

HRESULT CoreWebView2WebMessageReceivedEventArgs::get_Source(std::wstring* uri) const {
  if (!uri) return E_POINTER;
  *uri = source_;
  return S_OK;
}
