#pragma once
// A page of the browser layer over the whole client area of a window: its environment (with
// its own user-data folder) and controller made and waited for, as the client sets one up.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "webview2/webview2.h"

// A shown top-level window whose client area is width × height, of a plain white class.
inline HWND make_page_window(const wchar_t* class_name, const wchar_t* title, DWORD ex_style, int width, int height) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = class_name;
  RegisterClassW(&wc);  // fails harmlessly when the class is there already
  RECT r{0, 0, width, height};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND w = CreateWindowExW(ex_style, class_name, title, WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left, r.bottom - r.top,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  return w;
}

// Real X input on the test's display, as a person gives it. xdotool is a Linux program; Wine
// starts it as it is.
inline constexpr const wchar_t* kXdotool = L"Z:\\usr\\bin\\xdotool";
inline void xdotool(const std::vector<std::wstring>& args) {
  const ProcessResult r = run_process(kXdotool, args, {.timeout_ms = 10000});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
}

struct PageInWindow {
  std::shared_ptr<CoreWebView2Environment> environment;
  std::shared_ptr<CoreWebView2Controller> controller;
  std::shared_ptr<CoreWebView2> view;
};

// A new page of the environment over the window's client area. Fails the test (fatally) when
// a step fails; call it inside ASSERT_NO_FATAL_FAILURE.
inline void open_page_of(const std::shared_ptr<CoreWebView2Environment>& environment, HWND parent,
                         std::shared_ptr<CoreWebView2Controller>& controller, std::shared_ptr<CoreWebView2>& view) {
  HRESULT result = E_PENDING;
  ASSERT_EQ(environment->CreateCoreWebView2Controller(parent, [&](HRESULT hr, std::shared_ptr<CoreWebView2Controller> c) {
    result = hr;
    controller = c;
    return S_OK;
  }), S_OK);
  ASSERT_TRUE(pump_messages_until([&] { return result != E_PENDING; }, 30000));
  ASSERT_EQ(result, S_OK);
  RECT client{};
  GetClientRect(parent, &client);
  ASSERT_EQ(controller->put_Bounds(client), S_OK);
  ASSERT_EQ(controller->get_CoreWebView2(&view), S_OK);
}

// Fails the test (fatally) when a step fails; call it inside ASSERT_NO_FATAL_FAILURE.
inline void open_page_in_window(HWND parent, const std::wstring& user_data, PageInWindow& page) {
  HRESULT result = E_PENDING;
  ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data.c_str(), nullptr,
                                                     [&](HRESULT hr, std::shared_ptr<CoreWebView2Environment> e) {
                                                       result = hr;
                                                       page.environment = e;
                                                       return S_OK;
                                                     }),
            S_OK);
  ASSERT_TRUE(pump_messages_until([&] { return result != E_PENDING; }, 30000));
  ASSERT_EQ(result, S_OK);
  ASSERT_NO_FATAL_FAILURE(open_page_of(page.environment, parent, page.controller, page.view));
}
