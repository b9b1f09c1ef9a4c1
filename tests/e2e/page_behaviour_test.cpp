// The page behaves as in a desktop browser, driven through real X input (xdotool under Xvfb):
// its dialogs are boxes of the window that the person answers, and its copies and pastes go
// through the system clipboard. Each case reads back what the person sees and what the page
// got.
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "base/native_thread.h"
#include "page_in_window.h"
#include "test_support.h"
#include "ui_probe.h"
#include "webview2/webview2.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
HWND make_parent() { return make_page_window(L"PageBehaviourTestParent", L"page behaviour test", WS_EX_TOPMOST, kWidth, kHeight); }

class PageBehaviour : public testing::Test {
 protected:
  void SetUp() override {
    origin_ = env_text(L"NORVANE_TEST_ORIGIN");
    ASSERT_FALSE(origin_.empty()) << "run under the e2e rig";
    // One window for all cases: under Wine without a window manager, the keys of the real
    // keyboard stop reaching a process's windows once a window they went to has been destroyed.
    static const HWND shared = make_parent();
    parent_ = shared;
    SetForegroundWindow(parent_);
    // One browser for all cases too, as the client has: each case gets a page of its own.
    static TempDir user_data;
    static PageInWindow first;
    if (!first.environment) {
      ASSERT_NO_FATAL_FAILURE(open_page_in_window(parent_, user_data.path(), first));
      environment_ = first.environment;
      controller_ = std::exchange(first.controller, nullptr);
      view_ = std::exchange(first.view, nullptr);
    } else {
      environment_ = first.environment;
      ASSERT_NO_FATAL_FAILURE(open_page_of(environment_, parent_, controller_, view_));
    }
    EventRegistrationToken token;
    view_->add_WebMessageReceived([this](auto, std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args) {
      std::wstring text;
      if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) page_got_.push_back(text);
      return S_OK;
    }, &token);
    ASSERT_EQ(view_->Navigate(origin_ + L"/page-behaviour.html"), S_OK);
    ASSERT_TRUE(pump_messages_until([&] { return got(L"loaded"); }));
    page_got_.clear();
  }

  void TearDown() override {
    controller_.reset();
    view_.reset();
    environment_.reset();
  }

  // What the page got, for a failure's message.
  std::string seen() const {
    std::string all;
    for (const auto& e : page_got_) all += " | " + std::string(e.begin(), e.end());
    return all;
  }

  bool got(const std::wstring& entry) const {
    for (const auto& e : page_got_)
      if (e == entry) return true;
    return false;
  }

  // A real click at a point of the page (client coordinates of the window).
  void click(int x, int y) {
    POINT p{x, y};
    ClientToScreen(parent_, &p);
    xdotool({L"mousemove", std::to_wstring(p.x), std::to_wstring(p.y), L"click", L"1"});
  }



  std::wstring origin_;
  HWND parent_ = nullptr;
  std::shared_ptr<CoreWebView2Environment> environment_;
  std::shared_ptr<CoreWebView2Controller> controller_;
  std::shared_ptr<CoreWebView2> view_;
  std::vector<std::wstring> page_got_;
};

// Whether keys typed now reach the window: it is in front, and its thread's keyboard focus is
// inside it (a box is found as soon as it exists, before its dialog has set its focus).
bool takes_keys(HWND window) {
  if (GetForegroundWindow() != window) return false;
  GUITHREADINFO info{sizeof info};
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return false;
  return info.hwndFocus == window || IsChild(window, info.hwndFocus);
}

// The person: waits until `find` shows a window of this process that `ready` says takes input,
// then answers it with `answer`; a window the answer did not close is closed with `close`, so
// that the test can end. Runs beside the test's thread, which stays inside the window's modal
// loop until the window closes.
class Person {
 public:
  Person(std::function<HWND()> find, std::function<void(HWND)> answer, std::function<bool(HWND)> ready = takes_keys,
         std::function<void(HWND)> close = [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }) {
    thread_ = NativeThread([=, this] {
      HWND window = nullptr;
      if (!wait_until([&] { return (window = find()) != nullptr && ready(window); }, 30000)) return;
      came_ = true;
      answer(window);
      if (!wait_until([&] { return !IsWindow(window) || !IsWindowVisible(window); }, 30000)) close(window);
    });
  }
  ~Person() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool came() const { return came_; }

 private:
  std::atomic<bool> came_{false};
  NativeThread thread_;
};

HWND find_box() {
  const auto box = find_message_box(GetCurrentProcessId());
  return box ? box->window : nullptr;
}

void press(const std::vector<std::wstring>& keys) { run_process(kXdotool, keys, {.timeout_ms = 10000}); }

TEST_F(PageBehaviour, DialogsAreAskedInBoxesOfTheWindow) {
  const std::wstring caption = origin_ + L" says";
  struct Case {
    const char* what;
    POINT button;
    std::vector<std::vector<std::wstring>> keys;
    const wchar_t* text;
    const wchar_t* field;  // a prompt's field as the box shows it
    const wchar_t* page;   // what the page got
  };
  const Case cases[] = {
      {"alert, closed with Enter", {100, 30}, {{L"key", L"Return"}}, L"Sitzung abgelaufen", L"", L"alert:closed"},
      {"confirm answered Yes", {320, 30}, {{L"key", L"Return"}}, L"Wirklich?", L"", L"confirm:true"},
      {"confirm answered No", {320, 30}, {{L"key", L"Escape"}}, L"Wirklich?", L"", L"confirm:false"},
      {"prompt answered with text", {540, 30}, {{L"key", L"--delay", L"100", L"shift+j", L"a", L"n", L"a", L"Return"}}, L"Ihr Name?",
       L"Gast", L"prompt:Jana"},
      {"prompt cancelled", {540, 30}, {{L"key", L"Escape"}}, L"Ihr Name?", L"Gast", L"prompt:null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_got_.clear();
    MessageBoxSeen seen{};
    HWND owner = nullptr;
    std::wstring field;  // a prompt's field when it came
    Person person(find_box, [&](HWND box) {
      seen = find_message_box(GetCurrentProcessId()).value_or(MessageBoxSeen{});
      owner = GetWindow(box, GW_OWNER);
      wchar_t text[256] = L"";
      GetDlgItemTextW(box, 1000, text, 256);
      field = text;
      for (const auto& keys : c.keys) press(keys);
    });
    click(c.button.x, c.button.y);
    EXPECT_TRUE(pump_messages_until([&] { return !page_got_.empty(); }, 20000));
    person.join();
    ASSERT_TRUE(person.came()) << "no box was shown";
    EXPECT_EQ(seen.caption, caption);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(owner, parent_) << "the box belongs to the page's window";
    EXPECT_EQ(field, c.field);
    ASSERT_EQ(page_got_.size(), 1u);
    EXPECT_EQ(page_got_[0], c.page);
  }
}

// While the box is open the thread keeps handling messages inside it: another page's calls
// are carried out and answered, and only then does the person close the box.
std::atomic<bool> g_box_open{false};
std::function<void()> g_in_box;
void CALLBACK in_box_timer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_box_open && g_in_box) std::exchange(g_in_box, nullptr)();
}

TEST_F(PageBehaviour, OtherPagesAreAnsweredWhileABoxIsOpen) {
  std::shared_ptr<CoreWebView2Controller> second;
  environment_->CreateCoreWebView2Controller(parent_, [&](HRESULT, std::shared_ptr<CoreWebView2Controller> c) {
    second = c;
    return S_OK;
  });
  ASSERT_TRUE(pump_messages_until([&] { return second != nullptr; }));
  second->put_IsVisible(FALSE);
  std::shared_ptr<CoreWebView2> other;
  ASSERT_EQ(second->get_CoreWebView2(&other), S_OK);

  std::atomic<bool> answered{false};
  std::wstring result;
  g_in_box = [&] {
    other->ExecuteScript(L"6 * 7", [&](HRESULT, const std::wstring& json) {
      result = json;
      answered = true;
      return S_OK;
    });
  };
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, in_box_timer);
  std::atomic<bool> answered_in_box{false};
  Person person(find_box, [&](HWND) {
    g_box_open = true;
    answered_in_box = wait_until([&] { return answered.load(); }, 10000);
    press({L"key", L"Return"});
  });
  click(100, 30);
  EXPECT_TRUE(pump_messages_until([&] { return got(L"alert:closed"); }, 30000));
  person.join();
  KillTimer(nullptr, timer);
  g_box_open = false;
  g_in_box = nullptr;
  EXPECT_TRUE(answered_in_box) << "the other page's call waited for the box";
  EXPECT_EQ(result, L"42");
}

TEST_F(PageBehaviour, CopyAndPasteUseTheSystemClipboard) {
  // Paste from the desktop into the page's field: the page gets its paste event and the text.
  ASSERT_TRUE(set_clipboard(L"vom Desktop \u00e4\u00df \u20ac"));
  click(100, 115);
  xdotool({L"key", L"ctrl+v"});
  EXPECT_TRUE(pump_messages_until([&] { return got(L"input:vom Desktop \u00e4\u00df \u20ac"); }, 10000)) << seen();
  EXPECT_TRUE(got(L"paste:vom Desktop \u00e4\u00df \u20ac:true")) << "a trusted paste event with the text";

  // Copy to the desktop: the page's selected text.
  ASSERT_TRUE(set_clipboard(L"vorher"));
  // The paragraph selected (how is not the matter here; a drag under Wine is unreliable).
  HRESULT selected = E_PENDING;
  view_->ExecuteScript(L"getSelection().selectAllChildren(document.getElementById('text')); 0",
                       [&](HRESULT hr, const std::wstring&) { return selected = hr; });
  ASSERT_TRUE(pump_messages_until([&] { return selected != E_PENDING; }));
  xdotool({L"key", L"ctrl+c"});
  EXPECT_TRUE(pump_messages_until([&] { return clipboard_text() == L"Kopier mich"; }, 10000)) << clipboard_text().value_or(L"(busy)");
  EXPECT_TRUE(got(L"copy:true"));

  // The page's own copy command, from its button.
  click(760, 30);
  EXPECT_TRUE(pump_messages_until([&] { return clipboard_text() == L"vom Seitenknopf"; }, 10000)) << clipboard_text().value_or(L"(busy)");
  EXPECT_TRUE(got(L"execCommand:true"));
}

// The open list: the menu window of this process and its item texts.
struct ListSeen {
  HWND window = nullptr;
  HMENU menu = nullptr;
  std::vector<std::wstring> items;
};
std::optional<ListSeen> find_list() {
  HWND w = find_window_of(GetCurrentProcessId(), L"#32768");
  if (!w || !IsWindowVisible(w)) return std::nullopt;
  ListSeen seen{w, reinterpret_cast<HMENU>(SendMessageW(w, MN_GETHMENU, 0, 0)), {}};
  for (int i = 0; i < GetMenuItemCount(seen.menu); ++i) {
    wchar_t text[256] = L"";
    GetMenuStringW(seen.menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    seen.items.push_back(text);
  }
  return seen;
}

// Whether the list's menu loop runs, so that it takes the keys and clicks that come now.
bool in_menu_loop(HWND list) {
  GUITHREADINFO info{sizeof info};
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(list, nullptr), &info)) return false;
  return IsWindowVisible(list) && (info.flags & GUI_INMENUMODE) != 0;
}

TEST_F(PageBehaviour, DropDownListsOpenAsPopupsAndTakeMouseAndKeyboard) {
  const std::vector<std::wstring> items{L"Apfel", L"Banane", L"Kirsche && Co", L"Exoten", L"    Mango"};
  struct Case {
    const char* what;
    int item;                        // clicked with the mouse; -1: keys instead
    std::vector<std::wstring> keys;
    const wchar_t* page;
  };
  const Case cases[] = {
      {"chosen with the mouse", 4, {}, L"select change:Mango"},
      {"chosen with the keyboard", -1, {L"key", L"--delay", L"150", L"Home", L"Return"}, L"select change:Apfel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_got_.clear();
    std::optional<ListSeen> seen;
    RECT box{};
    const auto list_window = [] { const auto list = find_list(); return list ? list->window : nullptr; };
    Person person(list_window, [&](HWND) {
      seen = find_list();
      if (!seen) return;
      GetWindowRect(seen->window, &box);
      if (c.item >= 0) {
        RECT item{};
        GetMenuItemRect(nullptr, seen->menu, static_cast<UINT>(c.item), &item);
        press({L"mousemove", std::to_wstring((item.left + item.right) / 2), std::to_wstring((item.top + item.bottom) / 2),
               L"click", L"1"});
      } else {
        press(c.keys);
      }
    }, in_menu_loop, [](HWND w) { PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0); });
    click(100, 235);  // the list gets the focus, and opens
    EXPECT_TRUE(pump_messages_until([&] { return got(c.page); }, 20000));
    person.join();
    ASSERT_TRUE(seen.has_value()) << "no list was shown";
    EXPECT_EQ(seen->items, items);
    POINT below{0, 250};  // under the list's box, at its left edge
    ClientToScreen(parent_, &below);
    EXPECT_LE(std::abs(box.left - below.x), 2) << box.left;
    EXPECT_LE(std::abs(box.top - below.y), 2) << box.top;
    const std::wstring value = std::wstring(c.page).substr(std::wstring(L"select change:").size());
    EXPECT_TRUE(got(L"select input:" + value));
  }
}

// A window of the page: its class is the layer's, its page painted in it.
HWND find_page_window() {
  HWND w = find_window_of(GetCurrentProcessId(), L"NorvanePageWindow");
  return w && IsWindowVisible(w) ? w : nullptr;
}

COLORREF pixel_of(HWND window, int x, int y) {
  HDC dc = GetDC(window);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  return c;
}

bool green(COLORREF c) { return GetRValue(c) < 60 && GetGValue(c) > 200 && GetBValue(c) < 60; }

TEST_F(PageBehaviour, PagesThePageOpensGetWindowsOfTheirOwn) {
  struct Case {
    const char* what;
    POINT at;
    const wchar_t* title;
    bool closes_itself;  // on the person's click in it; else the person closes the window
    const wchar_t* page;  // what the opener got at the end
  };
  const Case cases[] = {
      {"window.open, closed by the person", {980, 30}, L"/opened.html", false, L"popup closed"},
      {"target=_blank, closing itself", {20, 290}, L"/opened.html?close", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_got_.clear();
    click(c.at.x, c.at.y);
    HWND window = nullptr;
    ASSERT_TRUE(pump_messages_until([&] { return (window = find_page_window()) != nullptr; }, 15000)) << "no window";
    EXPECT_EQ(window_title(window), origin_ + c.title);
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr) << "a window of its own";
    // Drawn: green is what the page shows when nothing of the client is in it.
    EXPECT_TRUE(pump_messages_until([&] { return green(pixel_of(window, 200, 200)); }, 15000)) << std::hex
                                                                                              << pixel_of(window, 200, 200);
    if (c.closes_itself) {
      // The person clicks into the page, which closes itself then.
      POINT inside{200, 200};
      ClientToScreen(window, &inside);
      xdotool({L"mousemove", std::to_wstring(inside.x), std::to_wstring(inside.y), L"click", L"1"});
    } else {
      // The person clicks the close button at the caption's right end.
      RECT r{};
      GetWindowRect(window, &r);
      const int frame = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
      const POINT close{r.right - frame - GetSystemMetrics(SM_CXSIZE) / 2, r.top + frame + GetSystemMetrics(SM_CYCAPTION) / 2};
      EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(close.x, close.y)), HTCLOSE);
      xdotool({L"mousemove", std::to_wstring(close.x), std::to_wstring(close.y), L"click", L"1"});
    }
    EXPECT_TRUE(pump_messages_until([&] { return !IsWindow(window); }, 15000)) << "the window stays";
    if (c.page) EXPECT_TRUE(pump_messages_until([&] { return got(c.page); }, 10000)) << "the page stays open";
  }
}

// The open-file dialog: the person names the file in its name box and presses Open.
TEST_F(PageBehaviour, FileChooserIsTheOpenFileDialogAndThePageGetsTheFile) {
  TempDir dir;
  write_file(dir.file(L"eins.txt"), "Inhalt eins");
  std::optional<MessageBoxSeen> seen;
  bool parent_enabled = true;
  Person person(find_box, [&](HWND dialog) {
    seen = find_message_box(GetCurrentProcessId());
    parent_enabled = IsWindowEnabled(parent_) != FALSE;
    SetDlgItemTextW(dialog, 0x47c, dir.file(L"eins.txt").c_str());  // the file name box
    // Its Open button, pressed as the system's boxes are: a real Return goes wherever the
    // dialog's focus is at that moment, and on a loaded machine it was seen to choose nothing.
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  });
  click(40, 330);
  EXPECT_TRUE(pump_messages_until([&] { return got(L"file:eins.txt:Inhalt eins"); }, 30000));
  person.join();
  ASSERT_TRUE(seen.has_value()) << "no dialog was shown";
  EXPECT_EQ(seen->caption, L"Open");
  EXPECT_FALSE(parent_enabled) << "the dialog is modal for the page's window";
}

// The user's Downloads folder on the Windows side (the test prefix's own).
std::wstring downloads_folder() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &raw);
  const co_task_mem<wchar_t> owned(raw);
  return SUCCEEDED(hr) && raw ? std::wstring(raw) + L"\\" : std::wstring();
}

// The person clicks the page's download link twice: the service's file lands in the Downloads
// folder under the name it suggested, and the second one beside it, not over it.
TEST_F(PageBehaviour, DownloadsAreSavedInTheDownloadsFolder) {
  const std::wstring folder = downloads_folder();
  ASSERT_FALSE(folder.empty());
  const wchar_t* const names[] = {L"Bericht M\u00e4rz.txt", L"Bericht M\u00e4rz (1).txt"};
  for (const wchar_t* name : names) DeleteFileW((folder + name).c_str());  // from an earlier run
  const std::string content = "Inhalt der Datei: Gr\xc3\xbc\xc3\x9f" "e\n";
  for (const wchar_t* name : names) {
    SCOPED_TRACE(name == names[0] ? "the first download" : "the same again");
    click(30, 378);
    // A download is copied into place: it is there once it has all its content.
    EXPECT_TRUE(pump_messages_until([&] { return read_file(folder + name) == content; }, 30000))
        << read_file(folder + name).value_or("(no file)");
  }
  EXPECT_EQ(read_file(folder + names[0]), content) << "the first download stays as it was";
  for (const wchar_t* name : names) DeleteFileW((folder + name).c_str());
}

}  // namespace
