#pragma once
// The browser inside a window: environment, controller, user agent, page script, start page
// and the local-API message handler, set up in three steps on the UI thread.
#include <windows.h>

#include <string>

#include "webview2/webview2.h"

// The client's version text for the user agent and the page script; the entry point sets it
// before the first window is made.
void set_client_version(std::string version_string);
// False after its own message box when the environment creation cannot start.
bool start_webview_setup(HWND window, bool is_main);
void force_reload(CoreWebView2& browser);
HRESULT on_script_completed(HRESULT result, const std::wstring& text);

// The window's start page on the service's host: /doctors or /win-client-overlay.
std::wstring start_page(bool is_main);

// "NorvaneDesktopClient / " + the version text.
std::wstring user_agent_for(const std::string& version_string);
