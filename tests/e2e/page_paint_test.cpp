// The page painted into its parent window and driven by the window's own mouse and keyboard
// messages, against the real browser host and the HTTPS test service of the e2e rig.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "page_in_window.h"
#include "test_support.h"
#include "ui_probe.h"
#include "webview2/webview2.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// The test page's button covers (0,0)-(400,300): red, blue once clicked, its label in the
// middle; its field is below.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

HWND make_visible_parent() { return make_page_window(L"PagePaintTestParent", L"page paint test", 0, kWidth, kHeight); }

// Near enough for JPEG: every channel within a margin.
bool near_colour(COLORREF a, COLORREF b) {
  const auto close = [](int x, int y) { return std::abs(x - y) < 48; };
  return close(GetRValue(a), GetRValue(b)) && close(GetGValue(a), GetGValue(b)) && close(GetBValue(a), GetBValue(b));
}

class PagePaint : public testing::Test {
 protected:
  void SetUp() override {
    const std::wstring origin = env_text(L"NORVANE_TEST_ORIGIN");
    ASSERT_FALSE(origin.empty()) << "run under the e2e rig";
    parent_ = make_visible_parent();
    PageInWindow page;
    ASSERT_NO_FATAL_FAILURE(open_page_in_window(parent_, user_data_.path(), page));
    environment_ = page.environment;
    controller_ = page.controller;
    view_ = page.view;
    EventRegistrationToken token;
    view_->add_WebMessageReceived([this](auto, std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args) {
      std::wstring text;
      if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
      if (text == L"loaded") loaded_ = true;
      else messages_.push_back(text);
      return S_OK;
    }, &token);
    ASSERT_EQ(view_->Navigate(origin + L"/paint-test.html"), S_OK);
    ASSERT_TRUE(pump_messages_until([&] { return loaded_; }));
  }

  void TearDown() override {
    controller_.reset();
    view_.reset();
    environment_.reset();
    if (parent_) DestroyWindow(parent_);
  }

  COLORREF pixel(int x, int y) const {
    HDC dc = GetDC(parent_);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(parent_, dc);
    return c;
  }

  bool wait_for_colour(int x, int y, COLORREF colour, DWORD timeout_ms = 10000) const {
    return pump_messages_until([&] { return near_colour(pixel(x, y), colour); }, timeout_ms);
  }

  std::wstring execute(const std::wstring& script) {
    HRESULT result = E_PENDING;
    std::wstring json;
    view_->ExecuteScript(script, [&](HRESULT hr, const std::wstring& j) {
      result = hr;
      json = j;
      return S_OK;
    });
    EXPECT_TRUE(pump_messages_until([&] { return result != E_PENDING; }));
    EXPECT_EQ(result, S_OK) << script;
    return json;
  }

  void click(int x, int y) {
    PostMessageW(parent_, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    PostMessageW(parent_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(parent_, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  }

  TempDir user_data_;
  HWND parent_ = nullptr;
  std::shared_ptr<CoreWebView2Environment> environment_;
  std::shared_ptr<CoreWebView2Controller> controller_;
  std::shared_ptr<CoreWebView2> view_;
  bool loaded_ = false;
  std::vector<std::wstring> messages_;  // what the page posted after "loaded"
};

TEST_F(PagePaint, ClickOnThePaintedButtonChangesThePage) {
  ASSERT_TRUE(wait_for_colour(50, 250, kRed)) << std::hex << pixel(50, 250);
  EXPECT_TRUE(near_colour(pixel(500, 100), RGB(255, 255, 255))) << "the page beside the button";

  // Repaints of the parent show the frame again.
  InvalidateRect(parent_, nullptr, TRUE);
  UpdateWindow(parent_);
  EXPECT_TRUE(near_colour(pixel(50, 250), kRed)) << std::hex << pixel(50, 250);

  std::vector<double> ms;
  for (const COLORREF expected : {kBlue, kRed, kBlue, kRed, kBlue}) {
    const auto start = std::chrono::steady_clock::now();
    click(120, 80);
    ASSERT_TRUE(wait_for_colour(50, 250, expected)) << std::hex << pixel(50, 250);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("click to changed frame: median %.0f ms, max %.0f ms\n", ms[ms.size() / 2], ms.back());
  EXPECT_EQ(execute(L"JSON.stringify(window.__clicks[0])"), L"\"[120,80,0]\"") << "coordinates as the window had them";
  EXPECT_EQ(execute(L"window.__clicks.length"), L"5");
}

TEST_F(PagePaint, KeysAndTypedTextReachTheFocusedField) {
  click(20, 335);
  ASSERT_TRUE(pump_messages_until([&] { return execute(L"document.activeElement.id") == L"\"field\""; }, 30000));
  for (const wchar_t c : std::wstring(L"ab\u00e4")) PostMessageW(parent_, WM_CHAR, c, 0);
  // A character beyond the first plane comes as two WM_CHAR messages.
  PostMessageW(parent_, WM_CHAR, 0xD83D, 0);
  PostMessageW(parent_, WM_CHAR, 0xDE00, 0);
  const std::wstring value = L"document.getElementById('field').value";
  ASSERT_TRUE(pump_messages_until([&] { return execute(value) == L"\"ab\u00e4\U0001F600\""; }, 30000)) << execute(value);
  // The message loop's TranslateMessage adds WM_CHAR: "z" for Z, a backspace character that
  // the key-down alone must act on.
  PostMessageW(parent_, WM_KEYDOWN, VK_BACK, 0);
  PostMessageW(parent_, WM_KEYUP, VK_BACK, 0);
  PostMessageW(parent_, WM_KEYDOWN, 'Z', 0);
  PostMessageW(parent_, WM_KEYUP, 'Z', 0);
  ASSERT_TRUE(pump_messages_until([&] { return execute(L"window.__keys.length") == L"2"; }, 30000));
  EXPECT_TRUE(pump_messages_until([&] { return execute(value) == L"\"ab\u00e4z\""; }, 30000)) << execute(value);
  EXPECT_EQ(execute(L"JSON.stringify(window.__keys)"), L"\"[\\\"Backspace\\\",\\\"z\\\"]\"");
}

TEST_F(PagePaint, HiddenPageIsNotPaintedAndShowsAgain) {
  ASSERT_TRUE(wait_for_colour(50, 250, kRed));
  ASSERT_EQ(controller_->put_IsVisible(FALSE), S_OK);
  UpdateWindow(parent_);
  EXPECT_TRUE(wait_for_colour(50, 250, RGB(255, 255, 255), 30000)) << "the parent's own background";
  click(120, 80);  // not delivered while hidden
  pump_messages_until([] { return false; }, 500);
  ASSERT_EQ(controller_->put_IsVisible(TRUE), S_OK);
  EXPECT_TRUE(wait_for_colour(50, 250, kRed)) << std::hex << pixel(50, 250);
  EXPECT_EQ(execute(L"window.__clicks.length"), L"0");
}

// What a person would check when the cursor is wrong: which cursor shows, where the pointer
// is, and whose window is under it.
std::string pointer_state(POINT wanted) {
  const HCURSOR now = GetCursor();
  std::string name = "another";
  for (const auto& [id, label] : {std::pair{IDC_ARROW, "arrow"}, {IDC_HAND, "hand"}, {IDC_IBEAM, "I-beam"}})
    if (now == LoadCursorW(nullptr, id)) name = label;
  POINT at{};
  GetCursorPos(&at);
  const HWND under = WindowFromPoint(at);
  DWORD owner = 0;
  GetWindowThreadProcessId(under, &owner);
  return "cursor " + name + ", pointer at " + std::to_string(at.x) + "," + std::to_string(at.y) + " (wanted " +
         std::to_string(wanted.x) + "," + std::to_string(wanted.y) + "), window under it: class " +
         utf16_to_utf8_lossy(window_class(under)) + " \"" + utf16_to_utf8_lossy(window_title(under)) + "\" of process " + std::to_string(owner) +
         (owner == GetCurrentProcessId() ? " (this test)" : "");
}

// The real pointer moved over the window: the page's cursor there becomes the window's.
TEST_F(PagePaint, CursorFollowsThePageUnderThePointer) {
  ASSERT_TRUE(wait_for_colour(50, 250, kRed));
  // Other tests' windows share the desktop; the pointer must be over this one.
  SetWindowPos(parent_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  struct Spot {
    const char* what;
    POINT at;
    const wchar_t* cursor;
  };
  for (const Spot& spot : {Spot{"button with cursor: pointer", {120, 80}, IDC_HAND},
                           Spot{"empty page", {600, 100}, IDC_ARROW},
                           Spot{"text field", {20, 335}, IDC_IBEAM},
                           Spot{"button again", {200, 200}, IDC_HAND}}) {
    POINT screen = spot.at;
    ClientToScreen(parent_, &screen);
    // The real pointer moves, as a person moves it. After a warp (SetCursorPos) a late crossing
    // event of the raise above, at the pointer's old place, could still come and tell the page
    // the mouse is back there; real moves come in order.
    ASSERT_NO_FATAL_FAILURE(xdotool({L"mousemove", std::to_wstring(screen.x), std::to_wstring(screen.y)}));
    const HCURSOR expected = LoadCursorW(nullptr, spot.cursor);
    EXPECT_TRUE(pump_messages_until([&] { return GetCursor() == expected; }, 30000))
        << spot.what << ": " << pointer_state(screen);
  }
}

// A page that moves: a large spinner over a noisy picture. Frames stream while it turns, and still every
// message is answered at once: frames never hold up messages, and the window keeps following
// the animation.
TEST_F(PagePaint, AnimatedPageAnswersMessagesWhileItsFramesStream) {
  // Behind it a still picture of noise, so that every frame is a large JPEG, slow to decode.
  execute(LR"(const n = document.createElement('canvas');
    n.width = 1280; n.height = 800; n.style.cssText = 'position:fixed;left:0;top:0';
    const g = n.getContext('2d'), img = g.createImageData(1280, 800);
    for (let i = 0; i < img.data.length; ++i) img.data[i] = (i % 4 === 3) ? 255 : Math.random() * 256;
    g.putImageData(img, 0, 0); document.body.appendChild(n);
    const d = document.createElement('div');
    d.style.cssText = 'position:fixed;left:240px;top:0;width:800px;height:800px;border-radius:50%;' +
      'background:conic-gradient(#f00 0 25%, #0f0 0 50%, #00f 0 75%, #ff0 0)';
    document.body.appendChild(d);
    d.animate([{ transform: 'rotate(0deg)' }, { transform: 'rotate(360deg)' }], { duration: 800, iterations: Infinity });
    chrome.webview.addEventListener('message', (e) => chrome.webview.postMessage('echo:' + e.data)); 0)");
  // A point near the rim sees the quarters pass as the ring turns.
  std::vector<COLORREF> seen;
  pump_messages_until([&] {
    const COLORREF c = pixel(640, 60);
    if (std::none_of(seen.begin(), seen.end(), [&](COLORREF s) { return near_colour(s, c); })) seen.push_back(c);
    return seen.size() >= 3;
  }, 30000);
  EXPECT_GE(seen.size(), 3u) << "the window does not follow the animation";

  // Each message is answered while the frames stream; how long a trip takes beside them is
  // the round-trip bench's figure.
  for (int i = 0; i < 20; ++i) {
    messages_.clear();
    ASSERT_EQ(view_->PostWebMessageAsString(L"ping" + std::to_wstring(i)), S_OK);
    ASSERT_TRUE(pump_messages_until([&] { return !messages_.empty(); }, 30000)) << "no answer to message " << i;
    EXPECT_EQ(messages_.front(), L"echo:ping" + std::to_wstring(i));
  }
}

}  // namespace
