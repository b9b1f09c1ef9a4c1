/*
 * Sets up a browser inside a window in three asynchronous steps. start_webview_setup asks for an
 * environment that uses the app-data directory for user data, and that completion asks for a
 * controller. The controller's completion sizes it to the window, sets the user agent, adds the
 * page script, navigates to the start page and registers the web-message handler. Only the first
 * invocation of each completion acts. A failure in the later steps shows a message box and ends
 * the process with exit code 1, while a failure to start the first step only returns false.
 */
#include "create_window/webview_setup.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "base/log.h"
#include "base/settings.h"
#include "base/utf.h"
#include "create_window/ui_state.h"
#include "create_window/web_message_handler.h"
#include "function_call/local_api_script.h"
#include "system/system_error.h"
#include "win_helpers/app_data_dir.h"
#include "win_helpers/message_box.h"

namespace {

// Set once by the entry point, before the first window; read on the UI thread only.
std::string& client_version() {
  // Being a function-local static, the string is constructed on first use, whatever the order in
  // which files are initialized.
  static std::string version;
  return version;
}

[[noreturn]] void fail_setup(const std::string& text) {
  show_error_message_box(text, "Error");
  ExitProcess(1);
}


// Each completion acts on its first invocation only.
struct Once {
  // The flag sits behind a shared pointer so that every copy of a lambda that holds this Once sees
  // the same flag; a plain bool would let each copy fire once.
  std::shared_ptr<bool> fired = std::make_shared<bool>(false);
  bool first() const { return !std::exchange(*fired, true); }
};

void on_controller_created(HWND window, bool is_main, HRESULT hr, std::shared_ptr<CoreWebView2Controller> controller) {
  if (FAILED(hr) || !controller) fail_setup("Creating WebView2 Controller failed: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
  // The map keeps a counted reference, so the controller outlives this function.
  ui_state().controllers[window] = controller;
  const auto step = [](HRESULT r, const char* what) {
    if (FAILED(r)) fail_setup(std::string(what) + " failed: " + hresult_text(r));
  };
  RECT client{};
  GetClientRect(window, &client);
  step(controller->put_Bounds(client), "Setting the WebView2 bounds");
  std::shared_ptr<CoreWebView2> browser;
  step(controller->get_CoreWebView2(&browser), "Getting the WebView2 browser");
  std::shared_ptr<CoreWebView2Settings> settings;
  step(browser->get_Settings(&settings), "Getting the WebView2 settings");
  step(settings->put_UserAgent(user_agent_for(client_version())), "Setting the user agent");
  std::wstring user_agent;
  step(settings->get_UserAgent(&user_agent), "Reading the user agent");
  // Reads the user agent back and prints the value the browser actually holds.
  write_stdout_raw("User Agent: " + utf16_to_utf8_lossy(user_agent) + "\n");
  const std::wstring script = utf8_to_utf16_lossy(injected_script(client_version()));
  step(browser->AddScriptToExecuteOnDocumentCreated(script, on_script_completed), "Adding the page script");
  // The script is added before navigating, so it also runs in the start page's first document.
  step(browser->Navigate(start_page(is_main)), "Navigating to the start page");
  EventRegistrationToken token;
  step(browser->add_WebMessageReceived(
           [window](std::shared_ptr<CoreWebView2> sender, std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args) {
             // The window handle is captured by value, so each message knows the window it came
             // through for record_activity.
             return on_web_message_received(window, std::move(sender), std::move(args));
           },
           &token),
       "Adding the web message handler");
}

void on_environment_created(HWND window, bool is_main, HRESULT hr, std::shared_ptr<CoreWebView2Environment> environment) {
  if (FAILED(hr) || !environment)
    fail_setup("Creating WebView2 Environment failed: " + hresult_text(FAILED(hr) ? hr : E_POINTER) + "\n");
  Once once;
  environment->CreateCoreWebView2Controller(
      window, [window, is_main, once](HRESULT r, std::shared_ptr<CoreWebView2Controller> controller) {
        if (once.first()) on_controller_created(window, is_main, r, std::move(controller));
        return S_OK;
      });
}

}  // namespace

void set_client_version(std::string version_string) { client_version() = std::move(version_string); }

std::wstring start_page(bool is_main) {
  return std::wstring(L"https://") + SERVICE_HOST_W + (is_main ? L"/doctors" : L"/win-client-overlay");
}

std::wstring user_agent_for(const std::string& version_string) {
  return L"NorvaneDesktopClient / " + utf8_to_utf16_lossy(version_string);
}

HRESULT on_script_completed(HRESULT result, const std::wstring& text) {
  if (FAILED(result)) return result;
  // A result text that does not convert from UTF-16 to UTF-8 counts as a failure.
  return utf16_to_utf8(text) ? S_OK : E_FAIL;
}

void force_reload(CoreWebView2& browser) { browser.ExecuteScript(L"window.location.reload(true);", on_script_completed); }

bool start_webview_setup(HWND window, bool is_main) {
  const AppDataDir& dir = app_data_dir();
  const std::wstring user_data = utf8_to_utf16_lossy(dir ? *dir : std::string());
  CoreWebView2EnvironmentOptions options;
  options.put_TargetCompatibleBrowserVersion(L"89.0.765");
  options.put_AllowSingleSignOnUsingOSPrimaryAccount(false);
  Once once;
  const HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, user_data.c_str(), &options,
      [window, is_main, once](HRESULT r, std::shared_ptr<CoreWebView2Environment> environment) {
        if (once.first()) on_environment_created(window, is_main, r, std::move(environment));
        return S_OK;
      });
  if (FAILED(hr)) {
    show_error_message_box("Creating WebView2 Environment failed: " + hresult_text(hr) + "\n", "Error");
    return false;
  }
  return true;
}
