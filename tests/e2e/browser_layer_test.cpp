// The browser layer used as the client uses it, against the real browser host and a local
// HTTPS test service (their addresses come from the test rig's environment).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "base/native_thread.h"
#include "base/utf.h"
#include "loopback_listener.h"
#include "test_support.h"
#include "webview2/webview2.h"

namespace {

// Registers the window class once per process through a static initialiser; the result is not
// checked. The window made here is the parent that each controller in these tests is created on.
HWND make_parent_window() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LayerTestParent";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, L"LayerTestParent", L"layer test", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// One received web message. json and source are read for every message; text is filled only when
// the page posted a string.
struct Message {
  std::optional<std::wstring> text;  // absent: not a string message
  std::wstring json, source;
};

// One browser set up exactly as the client does it: environment, controller, browser.
class Browser {
 public:
  // Each stage is awaited by pumping this thread's messages, because the completion handlers run
  // on this thread. A failed stage records a test failure and leaves the later members null, which
  // ready() then reports.
  explicit Browser(const std::wstring& user_data) {
    parent_ = make_parent_window();
    CoreWebView2EnvironmentOptions options;
    // E_PENDING means the handler has not yet run, so any HRESULT it stores, success or failure,
    // ends the wait.
    HRESULT env_result = E_PENDING;
    EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data.c_str(), &options,
                                                       [&](HRESULT hr, std::shared_ptr<CoreWebView2Environment> e) {
                                                         env_result = hr;
                                                         environment_ = e;
                                                         return S_OK;
                                                       }),
              S_OK);
    // A browser start takes a few seconds, far more on a loaded machine.
    EXPECT_TRUE(pump_messages_until([&] { return env_result != E_PENDING; }, 90000));
    EXPECT_EQ(env_result, S_OK);
    if (!environment_) return;
    HRESULT ctl_result = E_PENDING;
    EXPECT_EQ(environment_->CreateCoreWebView2Controller(parent_, [&](HRESULT hr, std::shared_ptr<CoreWebView2Controller> c) {
      ctl_result = hr;
      controller_ = c;
      return S_OK;
    }), S_OK);
    EXPECT_TRUE(pump_messages_until([&] { return ctl_result != E_PENDING; }));
    EXPECT_EQ(ctl_result, S_OK);
    if (!controller_) return;
    // The view's bounds match the 800 by 600 window made for it.
    EXPECT_EQ(controller_->put_Bounds(RECT{0, 0, 800, 600}), S_OK);
    EXPECT_EQ(controller_->get_CoreWebView2(&view_), S_OK);
    EventRegistrationToken token;
    // Each received message is appended to messages, which wait_for and the tests consume. The
    // handler also checks that the sender is this browser's own view.
    EXPECT_EQ(view_->add_WebMessageReceived(
                  [this](std::shared_ptr<CoreWebView2> sender, std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args) {
                    EXPECT_EQ(sender, view_);
                    Message m;
                    std::wstring text;
                    if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) m.text = text;
                    args->get_WebMessageAsJson(&m.json);
                    args->get_Source(&m.source);
                    messages.push_back(m);
                    return S_OK;
                  },
                  &token),
              S_OK);
  }
  // The controller, view and environment are released first and the window last, since the
  // controller is hosted in that window.
  ~Browser() {
    controller_.reset();
    view_.reset();
    environment_.reset();
    DestroyWindow(parent_);
  }

  bool ready() const { return view_ != nullptr; }
  CoreWebView2Environment& environment() { return *environment_; }
  HWND parent() const { return parent_; }
  CoreWebView2& view() { return *view_; }

  // Waits for a string message equal to `text` and returns it.
  std::optional<Message> wait_for(const std::wstring& text, DWORD timeout_ms = 30000) {
    std::optional<Message> found;
    // Each pump scans all received messages and removes the first string match from the list, so a
    // later wait for the same text needs a new message. found stays empty on timeout.
    pump_messages_until([&] {
      for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].text == text) {
          found = messages[i];
          messages.erase(messages.begin() + static_cast<long>(i));
          return true;
        }
      return false;
    }, timeout_ms);
    return found;
  }

  // Runs a script and waits for its completion. The second value is the script's result as JSON,
  // so "1 + 1" gives 2 and a string comes back quoted.
  std::pair<HRESULT, std::wstring> execute(const std::wstring& script) {
    HRESULT result = E_PENDING;
    std::wstring json;
    EXPECT_EQ(view_->ExecuteScript(script, [&](HRESULT hr, const std::wstring& j) {
      result = hr;
      json = j;
      return S_OK;
    }), S_OK);
    EXPECT_TRUE(pump_messages_until([&] { return result != E_PENDING; }));
    return {result, json};
  }

  std::vector<Message> messages;

 private:
  HWND parent_ = nullptr;
  std::shared_ptr<CoreWebView2Environment> environment_;
  std::shared_ptr<CoreWebView2Controller> controller_;
  std::shared_ptr<CoreWebView2> view_;
};

class BrowserLayer : public testing::Test {
 protected:
  // Every test in this fixture needs the service origin from the environment; without it the test
  // stops at once.
  void SetUp() override {
    origin_ = env_text(L"NORVANE_TEST_ORIGIN");
    ASSERT_FALSE(origin_.empty()) << "run under the e2e rig";
  }
  std::wstring origin_;
  TempDir user_data_;
};

TEST_F(BrowserLayer, VersionQueryAnswersWithTheHostAndFailsWithoutIt) {
  std::wstring version;
  EXPECT_EQ(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version), S_OK);
  EXPECT_FALSE(version.empty());

  // Each bad host value must make both the version query and environment creation fail
  // synchronously. The values include the variable unset (nullptr deletes it), a closed port and a
  // port above 65535.
  const std::wstring saved = env_text(L"NORVANE_BROWSER_HOST");
  for (const wchar_t* bad : {static_cast<const wchar_t*>(nullptr), L"", L"127.0.0.1:1", L"nonsense", L"127.0.0.1:99999"}) {
    SetEnvironmentVariableW(L"NORVANE_BROWSER_HOST", bad);
    EXPECT_TRUE(FAILED(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version))) << (bad ? bad : L"unset");
    HRESULT never = E_PENDING;
    EXPECT_TRUE(FAILED(CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data_.path().c_str(), nullptr,
                                                                [&](HRESULT hr, auto) { never = hr; return S_OK; })));
    EXPECT_EQ(never, E_PENDING) << "a failure at once calls no handler";
  }
  // The host is restored first, so that the token check below can fail only because of the token.
  SetEnvironmentVariableW(L"NORVANE_BROWSER_HOST", saved.c_str());

  const std::wstring token = env_text(L"NORVANE_BROWSER_TOKEN");
  // A wrong token must be refused even with the right host; the real token is put back afterwards.
  SetEnvironmentVariableW(L"NORVANE_BROWSER_TOKEN", L"wrong-token");
  EXPECT_TRUE(FAILED(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version))) << "the host refuses strangers";
  SetEnvironmentVariableW(L"NORVANE_BROWSER_TOKEN", token.c_str());
}

TEST_F(BrowserLayer, PageMessagesScriptsAndUserAgent) {
  Browser b(user_data_.path());
  ASSERT_TRUE(b.ready());
  std::shared_ptr<CoreWebView2Settings> settings;
  ASSERT_EQ(b.view().get_Settings(&settings), S_OK);
  // The user agent is set before any navigation, so the page's request, checked later in the
  // service log, already carries it.
  ASSERT_EQ(settings->put_UserAgent(L"LayerTest / 1.0 (Windows)"), S_OK);
  std::wstring ua;
  ASSERT_EQ(settings->get_UserAgent(&ua), S_OK);
  EXPECT_EQ(ua, L"LayerTest / 1.0 (Windows)");

  // The script is added before the first navigation, so it runs ahead of the page's own script;
  // the expected order "added,page" depends on this.
  HRESULT added = E_PENDING;
  std::wstring script_id;
  ASSERT_EQ(b.view().AddScriptToExecuteOnDocumentCreated(L"window.__order = (window.__order || []).concat('added');",
                                                         [&](HRESULT hr, const std::wstring& id) {
                                                           added = hr;
                                                           script_id = id;
                                                           return S_OK;
                                                         }),
            S_OK);
  ASSERT_TRUE(pump_messages_until([&] { return added != E_PENDING; }));
  EXPECT_EQ(added, S_OK);
  EXPECT_FALSE(script_id.empty());

  const std::wstring page = origin_ + L"/layer-test.html";
  ASSERT_EQ(b.view().Navigate(page), S_OK);
  const auto loaded = b.wait_for(L"loaded");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->source, page) << "the posting document's address";
  EXPECT_EQ(loaded->json, L"\"loaded\"");
  std::wstring source;
  EXPECT_EQ(b.view().get_Source(&source), S_OK);
  EXPECT_EQ(source, page);

  // ExecuteScript returns JSON: a string comes back quoted, an object in compact form, undefined
  // as null, and a thrown error as a failed HRESULT.
  EXPECT_EQ(b.execute(L"window.__order.join(',')"), std::make_pair(S_OK, std::wstring(L"\"added,page\"")));
  EXPECT_EQ(b.execute(L"navigator.userAgent"), std::make_pair(S_OK, std::wstring(L"\"LayerTest / 1.0 (Windows)\"")));
  EXPECT_EQ(b.execute(L"({a: [1, 'x'], b: null})"), std::make_pair(S_OK, std::wstring(L"{\"a\":[1,\"x\"],\"b\":null}")));
  EXPECT_EQ(b.execute(L"undefined"), std::make_pair(S_OK, std::wstring(L"null")));
  EXPECT_TRUE(FAILED(b.execute(L"throw new Error('boom')").first));

  // A reply reaches the page's listener; text crosses unchanged both ways.
  const std::wstring text = L"ping \u00e4\u65e5\U0001F600 \"q\" \\ \n";
  // The page answers each string message by posting it back with an "echo:" prefix, which is what
  // wait_for looks for.
  ASSERT_EQ(b.view().PostWebMessageAsString(text), S_OK);
  EXPECT_TRUE(b.wait_for(L"echo:" + text).has_value());
  // A large one (3 MB of UTF-8) goes out in pieces.
  const std::wstring large = std::wstring(1500000, L'\u00e9') + L"\n\"end\"";
  ASSERT_EQ(b.view().PostWebMessageAsString(large), S_OK);
  EXPECT_TRUE(b.wait_for(L"echo:" + large).has_value());

  // Not a string: the message arrives, but not as text.
  b.messages.clear();
  b.execute(L"window.chrome.webview.postMessage({function: 'version', callId: 1}); 0");
  ASSERT_TRUE(pump_messages_until([&] { return !b.messages.empty(); }));
  EXPECT_FALSE(b.messages[0].text.has_value());
  EXPECT_EQ(b.messages[0].json, L"{\"function\":\"version\",\"callId\":1}");

  // An unpaired surrogate reaches the client as it was posted.
  b.execute(L"window.chrome.webview.postMessage('a\\ud800b'); 0");
  // The surrogate message arrives at index 1, after the object message at index 0.
  ASSERT_TRUE(pump_messages_until([&] { return b.messages.size() >= 2; }));
  EXPECT_EQ(b.messages[1].text, std::optional<std::wstring>(std::wstring(L"a\xD800" L"b")));

  // The frame posted at load: only the top-level document's messages are delivered.
  for (const auto& m : b.messages) EXPECT_NE(m.text, std::optional<std::wstring>(L"from-iframe"));

  // A reload runs the added script again in the new document.
  b.execute(L"window.location.reload(true);");
  // The reloaded document posts "loaded" again. Its order list must hold "added" once, which shows
  // the script ran in a fresh document.
  ASSERT_TRUE(b.wait_for(L"loaded").has_value());
  EXPECT_EQ(b.execute(L"window.__order.join(',')").second, L"\"added,page\"");

  // The user agent reached the service with the page's request.
  const auto log = read_file(host_path_to_windows(utf16_to_utf8_lossy(env_text(L"NORVANE_TEST_SERVICE_LOG"))));
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("LayerTest / 1.0 (Windows)"), std::string::npos);
}

// Counts the log entries that contain the fragment "path":"…", so the argument must match the
// logged path and query exactly. A missing log counts as zero.
int count_requests(const std::string& path_and_query) {
  const auto log = read_file(host_path_to_windows(utf16_to_utf8_lossy(env_text(L"NORVANE_TEST_SERVICE_LOG"))));
  int n = 0;
  const std::string needle = "\"path\":\"" + path_and_query + "\"";
  for (size_t at = 0; log && (at = log->find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

// The inactivity reload navigates and reloads at once: the reload must hit the new document,
// or the navigation would be cancelled.
TEST_F(BrowserLayer, NavigateThenReloadAppliesToTheNewDocument) {
  Browser b(user_data_.path());
  ASSERT_TRUE(b.ready());
  ASSERT_EQ(b.view().Navigate(origin_ + L"/layer-test.html"), S_OK);
  ASSERT_TRUE(b.wait_for(L"loaded").has_value());
  const std::wstring target = origin_ + L"/layer-again.html";
  ASSERT_EQ(b.view().Navigate(target), S_OK);
  b.execute(L"window.location.reload(true);");
  ASSERT_TRUE(b.wait_for(L"loaded").has_value());
  // Two requests for the target, one for the navigation and one for the reload, show the reload
  // reached the new document. The log is read again on each pump.
  EXPECT_TRUE(pump_messages_until([&] { return count_requests("/layer-again.html") == 2; }, 30000))
      << count_requests("/layer-again.html");
  std::wstring source;
  b.view().get_Source(&source);
  EXPECT_EQ(source, target);
}

// Pages closed, one of them while its document still loads (its address comes after the
// close): the layer keeps nothing of them, only of the page still open.
TEST_F(BrowserLayer, ClosedPagesLeaveNothingBehind) {
  Browser b(user_data_.path());
  ASSERT_TRUE(b.ready());
  ASSERT_EQ(b.view().Navigate(origin_ + L"/layer-test.html"), S_OK);
  ASSERT_TRUE(b.wait_for(L"loaded").has_value());
  // At this point only the first browser's page is kept.
  EXPECT_EQ(b.environment().pages_kept(), 1u);
  // Runs twice: once closing the second page after its request reached the service, once closing
  // it right after Navigate.
  for (const bool wait_for_load : {true, false}) {
    SCOPED_TRACE(wait_for_load ? "closed once loaded" : "closed while loading");
    std::shared_ptr<CoreWebView2Controller> controller;
    ASSERT_EQ(b.environment().CreateCoreWebView2Controller(b.parent(), [&](HRESULT, std::shared_ptr<CoreWebView2Controller> c) {
      controller = c;
      return S_OK;
    }), S_OK);
    ASSERT_TRUE(pump_messages_until([&] { return controller != nullptr; }, 30000));
    std::shared_ptr<CoreWebView2> view;
    ASSERT_EQ(controller->get_CoreWebView2(&view), S_OK);
    // The number of requests served before this round, so the loaded case waits for a new one.
    const size_t served = count_requests("/layer-again.html");
    ASSERT_EQ(view->Navigate(origin_ + L"/layer-again.html"), S_OK);
    if (wait_for_load) ASSERT_TRUE(pump_messages_until([&] { return count_requests("/layer-again.html") > served; }, 30000));
    EXPECT_EQ(b.environment().pages_kept(), 2u);
    // The page is closed first and then the last references are dropped; pages_kept must fall back
    // to 1 without any further call.
    controller->Close();
    view.reset();
    controller.reset();
    // What the host still tells of the closed page is let go as it comes.
    EXPECT_TRUE(pump_messages_until([&] { return b.environment().pages_kept() == 1; }, 30000)) << b.environment().pages_kept();
    // Traffic through the remaining page must not bring the closed page back into the count.
    EXPECT_EQ(b.execute(L"1 + 1").second, L"2");
    EXPECT_TRUE(pump_messages_until([&] { return b.environment().pages_kept() == 1; }, 30000)) << b.environment().pages_kept();
  }
}

// A host that answers the greeting and then stops answering, then dies: the layer must fail
// what is pending and what comes later, and never hang.
class FakeHost {
 public:
  // Accepts one connection at a time on a loopback port and answers newline-separated JSON
  // requests by matching their op text. hello is answered unless answer_hello is false, and
  // createController gets a fixed controller. executeScript gets no answer: it sets die, and the
  // connection is dropped.
  FakeHost() {
    listener_ = listen_on_loopback(4, &port_);
    thread_ = NativeThread([this] {
      while (true) {
        SOCKET c = accept(listener_, nullptr, nullptr);
        // Closing the listener in the destructor makes accept fail, which ends the thread.
        if (c == INVALID_SOCKET) return;
        std::string in;
        char buf[4096];
        int lines = 0;
        while (true) {
          const int n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          in.append(buf, n);
          // Handles each complete line in the buffer and keeps a partial line for the next recv.
          for (size_t nl; (nl = in.find('\n')) != std::string::npos; in.erase(0, nl + 1)) {
            const std::string line = in.substr(0, nl);
            const size_t id_at = line.find("\"id\":") + 5;
            // The id is copied as raw text up to the next comma, so the reply echoes it in the
            // form the request used.
            const std::string id = line.substr(id_at, line.find(',', id_at) - id_at);
            ++lines;
            if (line.find("\"op\":\"hello\"") != std::string::npos && answer_hello)
              send_line(c, "{\"id\":" + id + ",\"ok\":true,\"version\":\"fake\"}");
            else if (line.find("\"op\":\"createController\"") != std::string::npos)
              send_line(c, "{\"id\":" + id + ",\"ok\":true,\"controller\":7}");
            else if (line.find("\"op\":\"executeScript\"") != std::string::npos)
              die.store(true);  // never answered; the connection drops below
          }
          // die is never reset, so each later connection is also closed after its first received
          // batch.
          if (die) break;
        }
        closesocket(c);
      }
    });
  }
  // The listener is closed before join so that the thread's accept returns.
  ~FakeHost() {
    closesocket(listener_);
    thread_.join();
  }
  std::wstring address() const { return L"127.0.0.1:" + std::to_wstring(port_); }
  std::atomic<bool> die{false};
  bool answer_hello = true;

 private:
  static void send_line(SOCKET c, const std::string& s) {
    const std::string l = s + "\n";
    send(c, l.data(), static_cast<int>(l.size()), 0);
  }
  SOCKET listener_;
  unsigned short port_ = 0;
  NativeThread thread_;
};

// The query's own deadline ends it (how long that is stays the layer's constant).
TEST(BrowserLayerHostFailure, SilentHostFailsTheVersionQueryAtItsDeadline) {
  FakeHost fake;
  // With the greeting unanswered, the query can only end at its own deadline, which it reports as
  // a socket timeout.
  fake.answer_hello = false;
  const std::wstring saved = env_text(L"NORVANE_BROWSER_HOST");
  SetEnvironmentVariableW(L"NORVANE_BROWSER_HOST", fake.address().c_str());
  std::wstring version;
  EXPECT_EQ(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version), HRESULT_FROM_WIN32(WSAETIMEDOUT));
  // An empty saved value deletes the variable rather than setting it to empty.
  SetEnvironmentVariableW(L"NORVANE_BROWSER_HOST", saved.empty() ? nullptr : saved.c_str());
}

TEST(BrowserLayerHostFailure, HostThatDiesFailsPendingAndLaterCalls) {
  FakeHost fake;
  const std::wstring saved = env_text(L"NORVANE_BROWSER_HOST");
  SetEnvironmentVariableW(L"NORVANE_BROWSER_HOST", fake.address().c_str());
  TempDir user_data;
  // The fake answers hello and createController, and the test expects these to be enough for
  // ready().
  Browser b(user_data.path());
  ASSERT_TRUE(b.ready());
  HRESULT pending = E_PENDING;
  std::wstring json;
  ASSERT_EQ(b.view().ExecuteScript(L"1", [&](HRESULT hr, const std::wstring& j) {
    pending = hr;
    json = j;
    return S_OK;
  }), S_OK);
  // Dropping the connection must complete the pending call with a failure and a null result.
  ASSERT_TRUE(pump_messages_until([&] { return pending != E_PENDING; }, 30000)) << "the pending completion must end";
  EXPECT_TRUE(FAILED(pending));
  EXPECT_EQ(json, L"null");
  // After the host is gone, calls fail at once instead of waiting.
  EXPECT_TRUE(FAILED(b.view().Navigate(L"https://localhost/")));
  EXPECT_TRUE(FAILED(b.view().PostWebMessageAsString(L"x")));
  SetEnvironmentVariableW(L"NORVANE_BROWSER_HOST", saved.empty() ? nullptr : saved.c_str());
}

}  // namespace
