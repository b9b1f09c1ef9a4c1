#pragma once
// The browser runtime as the client uses it: environment, controller, browser, settings and
// web messages, with reference-counted objects and HRESULT results. Every completion and event
// runs on the thread that created the environment, from its message loop.
//
// The runtime here is the browser host (NORVANE_BROWSER_HOST=127.0.0.1:<port>, with the token
// in NORVANE_BROWSER_TOKEN); without a reachable host there is no runtime.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class CoreWebView2Environment;
class CoreWebView2Controller;
class CoreWebView2;
class CoreWebView2Settings;
class CoreWebView2WebMessageReceivedEventArgs;
struct HostConnection;
class PageSurface;

// Success with the runtime's version text means a runtime is installed. Blocks at most ~2 s.
HRESULT GetAvailableCoreWebView2BrowserVersionString(const wchar_t* browser_folder, std::wstring* version);

// The options object the program fills for environment creation.
class CoreWebView2EnvironmentOptions {
 public:
  const std::wstring& get_AdditionalBrowserArguments() const { return additional_browser_arguments_; }
  void put_AdditionalBrowserArguments(std::wstring v) { additional_browser_arguments_ = std::move(v); }
  const std::wstring& get_Language() const { return language_; }
  void put_Language(std::wstring v) { language_ = std::move(v); }
  const std::wstring& get_TargetCompatibleBrowserVersion() const { return target_compatible_browser_version_; }
  void put_TargetCompatibleBrowserVersion(std::wstring v) { target_compatible_browser_version_ = std::move(v); }
  bool get_AllowSingleSignOnUsingOSPrimaryAccount() const { return allow_sso_; }
  void put_AllowSingleSignOnUsingOSPrimaryAccount(bool v) { allow_sso_ = v; }

 private:
  std::wstring additional_browser_arguments_, language_, target_compatible_browser_version_;
  bool allow_sso_ = false;
};

using EnvironmentCompletedHandler = std::function<HRESULT(HRESULT, std::shared_ptr<CoreWebView2Environment>)>;
using ControllerCompletedHandler = std::function<HRESULT(HRESULT, std::shared_ptr<CoreWebView2Controller>)>;
using AddScriptCompletedHandler = std::function<HRESULT(HRESULT, const std::wstring& id)>;
using ExecuteScriptCompletedHandler = std::function<HRESULT(HRESULT, const std::wstring& result_json)>;
// The outcome of a message posted to one document: S_OK once it was dispatched there.
using PostCompletedHandler = std::function<void(HRESULT)>;
using WebMessageReceivedHandler =
    std::function<HRESULT(std::shared_ptr<CoreWebView2> sender, std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args)>;

struct EventRegistrationToken {
  long long value = 0;
};

// A failed result means failure at once; otherwise the handler gets the outcome later.
HRESULT CreateCoreWebView2EnvironmentWithOptions(const wchar_t* browser_folder, const wchar_t* user_data_folder,
                                                 const CoreWebView2EnvironmentOptions* options,
                                                 EnvironmentCompletedHandler handler);

class CoreWebView2Environment {
 public:
  explicit CoreWebView2Environment(std::shared_ptr<HostConnection> connection);
  ~CoreWebView2Environment();
  HRESULT CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler handler);
  // How many pages the layer keeps anything for: the open ones; a closed page leaves nothing.
  size_t pages_kept() const;

 private:
  std::shared_ptr<HostConnection> connection_;
};

class CoreWebView2Controller {
 public:
  CoreWebView2Controller(std::shared_ptr<HostConnection> connection, long long id, HWND parent);
  ~CoreWebView2Controller();
  HRESULT put_Bounds(RECT bounds);  // in the parent's client coordinates
  HRESULT get_Bounds(RECT* bounds) const;
  HRESULT get_CoreWebView2(std::shared_ptr<CoreWebView2>* browser);
  HRESULT NotifyParentWindowPositionChanged();
  HRESULT get_IsVisible(BOOL* visible) const;
  HRESULT put_IsVisible(BOOL visible);
  HRESULT Close();
  // Frames of the page painted into the parent so far; a figure for benchmarks.
  unsigned long long frames_shown() const;

 private:
  std::shared_ptr<HostConnection> connection_;
  long long id_;
  HWND parent_;
  RECT bounds_{};
  bool visible_ = true;
  std::shared_ptr<CoreWebView2> browser_;
  std::unique_ptr<PageSurface> surface_;  // the page painted into the parent, and its input
  std::shared_ptr<struct PagePlacement> placement_;  // where the page is in the parent, for its popups
};

class CoreWebView2 : public std::enable_shared_from_this<CoreWebView2> {
 public:
  CoreWebView2(std::shared_ptr<HostConnection> connection, long long controller_id);
  HRESULT get_Settings(std::shared_ptr<CoreWebView2Settings>* settings);
  HRESULT AddScriptToExecuteOnDocumentCreated(const std::wstring& script, AddScriptCompletedHandler handler);
  HRESULT Navigate(const std::wstring& uri);
  HRESULT add_WebMessageReceived(WebMessageReceivedHandler handler, EventRegistrationToken* token);
  HRESULT remove_WebMessageReceived(EventRegistrationToken token);
  HRESULT get_Source(std::wstring* uri) const;
  HRESULT ExecuteScript(const std::wstring& script, ExecuteScriptCompletedHandler handler);
  // To whatever document the browser shows when the message arrives.
  HRESULT PostWebMessageAsString(const std::wstring& message);
  // Only to the document that posted `asked`, while it is still the top document; one that
  // has gone gets nothing, and `completed` gets kDocumentGone.
  HRESULT PostWebMessageAsStringToDocument(const CoreWebView2WebMessageReceivedEventArgs& asked,
                                           const std::wstring& message, PostCompletedHandler completed);
  // The same with the message as UTF-8, as it goes to the host.
  HRESULT PostWebMessageAsUtf8ToDocument(const CoreWebView2WebMessageReceivedEventArgs& asked,
                                         std::string_view message, PostCompletedHandler completed);

 private:
  friend struct HostConnection;
  std::shared_ptr<HostConnection> connection_;
  long long controller_id_;
  std::shared_ptr<CoreWebView2Settings> settings_;
};

class CoreWebView2Settings {
 public:
  CoreWebView2Settings(std::shared_ptr<HostConnection> connection, long long controller_id);
  HRESULT put_UserAgent(const std::wstring& user_agent);
  HRESULT get_UserAgent(std::wstring* user_agent) const;

 private:
  std::shared_ptr<HostConnection> connection_;
  long long controller_id_;
  std::wstring user_agent_;
};

class CoreWebView2WebMessageReceivedEventArgs {
 public:
  // The string the page posted, as valid UTF-8 or, when it was not well-formed UTF-16, as its
  // code units; nothing for a message posted as JSON (`json` holds it then).
  using PostedText = std::variant<std::monostate, std::string, std::wstring>;
  CoreWebView2WebMessageReceivedEventArgs(std::wstring source, PostedText text, std::wstring json,
                                          std::string document = {});
  // Fails with E_INVALIDARG when the page posted something other than a string.
  HRESULT TryGetWebMessageAsString(std::wstring* message) const;
  // The same text as UTF-8, valid while the arguments live, without a copy; E_FAIL for a text
  // that is not well-formed UTF-16.
  HRESULT TryGetWebMessageAsUtf8(std::string_view* message) const;
  HRESULT get_WebMessageAsJson(std::wstring* json) const;
  // The address of the document that posted the message, as it was when it posted.
  HRESULT get_Source(std::wstring* uri) const;
  // The browser's name for the posting document (opaque; empty when it gave none).
  const std::string& document() const { return document_; }

 private:
  std::wstring source_;
  PostedText text_;
  std::optional<std::string> utf8_;  // of a text given as code units, when they are well-formed
  std::wstring json_;
  std::string document_;
};

// The document a reply was meant for has gone (navigated, closed) before it arrived.
inline constexpr HRESULT kDocumentGone = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
