#pragma once
// The local-API handler of a browser window's web messages.
#include <windows.h>

#include <memory>

#include "webview2/webview2.h"

HRESULT on_web_message_received(HWND window, std::shared_ptr<CoreWebView2> sender,
                                std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args);
