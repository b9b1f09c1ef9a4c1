// Click to changed picture: the program clicks the painted test page's button through its
// window's own mouse messages and times until the window's pixels show the button's new
// colour, as a person would see it; then what a repaint of the 1280x800 frame costs the UI
// thread.
//
//   bench_click_latency.exe USER_DATA_FOLDER [count]    (default 30 clicks)
//
// Runs under the e2e rig (tests/e2e/run_with_services.sh), which gives the host's address and
// the test service's origin; bench/click_latency.sh does all of it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "webview2/webview2.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr DWORD kLimitMs = 30000;
// The page's button covers (0,0)-(400,300) and turns from red to blue and back on each click.
constexpr POINT kButton{120, 80};
constexpr POINT kProbe{50, 250};

int fail(const char* what) {
  std::fprintf(stderr, "bench_click_latency: %s\n", what);
  return 1;
}

HWND make_window() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = L"NorvaneBenchClickLatency";
  RegisterClassW(&wc);
  RECT r{0, 0, kWidth, kHeight};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"click latency bench", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  if (w) ShowWindow(w, SW_SHOW);
  return w;
}

bool bluish(COLORREF c) { return GetBValue(c) > 160 && GetRValue(c) < 96; }
bool reddish(COLORREF c) { return GetRValue(c) > 160 && GetBValue(c) < 96; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return fail("usage: bench_click_latency.exe USER_DATA_FOLDER [count]");
  const int count = argc > 2 ? std::max(1, _wtoi(argv[2])) : 30;
  const std::wstring origin = env_text(L"NORVANE_TEST_ORIGIN");
  if (origin.empty()) return fail("run under the e2e rig (NORVANE_TEST_ORIGIN is unset)");
  HWND window = make_window();
  if (!window) return fail("CreateWindowExW failed");

  std::shared_ptr<CoreWebView2Environment> environment;
  std::shared_ptr<CoreWebView2Controller> controller;
  std::shared_ptr<CoreWebView2> view;
  HRESULT result = E_PENDING;
  CreateCoreWebView2EnvironmentWithOptions(nullptr, argv[1], nullptr,
                                           [&](HRESULT hr, std::shared_ptr<CoreWebView2Environment> e) {
                                             result = hr;
                                             environment = e;
                                             return S_OK;
                                           });
  if (!pump_messages_until([&] { return result != E_PENDING; }, 90000) || FAILED(result)) return fail("no environment");
  result = E_PENDING;
  environment->CreateCoreWebView2Controller(window, [&](HRESULT hr, std::shared_ptr<CoreWebView2Controller> c) {
    result = hr;
    controller = c;
    return S_OK;
  });
  if (!pump_messages_until([&] { return result != E_PENDING; }, kLimitMs) || FAILED(result)) return fail("no controller");
  RECT client{};
  GetClientRect(window, &client);
  controller->put_Bounds(client);
  controller->get_CoreWebView2(&view);
  bool loaded = false;
  EventRegistrationToken token;
  view->add_WebMessageReceived([&](auto, std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args) {
    std::wstring text;
    if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text == L"loaded") loaded = true;
    return S_OK;
  }, &token);
  view->Navigate(origin + L"/paint-test.html");

  const auto pixel = [&] {
    HDC dc = GetDC(window);
    const COLORREF c = GetPixel(dc, kProbe.x, kProbe.y);
    ReleaseDC(window, dc);
    return c;
  };
  if (!pump_messages_until([&] { return loaded && reddish(pixel()); }, kLimitMs)) return fail("the page was not painted");

  std::vector<double> ms;
  bool blue = false;
  for (int i = 0; i < count; ++i) {
    pump_messages_until([] { return false; }, 300);  // let the page settle between clicks
    const auto start = std::chrono::steady_clock::now();
    PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(kButton.x, kButton.y));
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kButton.x, kButton.y));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(kButton.x, kButton.y));
    blue = !blue;
    if (!pump_messages_until([&] { return blue ? bluish(pixel()) : reddish(pixel()); }, 10000))
      return fail("the click did not change the picture");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("clicks %zu\nmedian ms %.1f\np95 ms %.1f\nmean ms %.1f\n", ms.size(), ms[ms.size() / 2],
              ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], sum / ms.size());

  // What painting the frame costs the UI thread: a full repaint of the window, the frame
  // already decoded (decoding is the reader thread's).
  std::vector<double> paint;
  for (int i = 0; i < 50; ++i) {
    const auto start = std::chrono::steady_clock::now();
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    paint.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(paint.begin(), paint.end());
  std::printf("paint_median ms %.2f\npaint_p95 ms %.2f\n", paint[paint.size() / 2], paint[paint.size() * 95 / 100]);
  controller->Close();
  DestroyWindow(window);
  return 0;
}
