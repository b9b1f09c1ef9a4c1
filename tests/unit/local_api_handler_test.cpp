// The local-API handler of one web message against a fake browser message and fake windows:
// what it replies, what it does to the windows, and what it refuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "create_window/local_api_handler.h"
#include "log_capture.h"
#include "webview2/webview2.h"

namespace {

// The address that both of FakeMessage's sender fields start with, so a message that is left
// unchanged counts as posted by the service and as still shown by it; the JudgesSender table
// varies each field against it.
constexpr const wchar_t* kService = L"https://localhost/doctors";

// The message a page posted, and the replies that reached its document.
class FakeMessage : public PageMessage {
 public:
  // text() hands this out as a view, or passes its error on; setting it to std::unexpected stands
  // for a message whose text the browser cannot give.
  std::expected<std::string, HRESULT> posted = std::string();
  std::wstring from = kService;
  std::wstring current = kService;
  HRESULT post_failure = S_OK;       // what post_reply answers at once
  HRESULT delivery = S_OK;           // what the completion later gets
  std::vector<std::string> replies;  // as handed to the browser
  std::function<void()> on_post;     // runs as the reply is handed over

  std::expected<std::string_view, HRESULT> text() const override {
    if (!posted) return std::unexpected(posted.error());
    return std::string_view(*posted);
  }
  std::wstring posted_from() const override { return from; }
  std::wstring current_source() const override { return current; }
  // on_post runs before post_failure is checked, so a hook sees the state at the moment of
  // handover even when posting fails; a failed post records nothing and never calls completed,
  // while a successful one records the reply and calls completed synchronously, so the handler's
  // completion code has run before this returns.
  HRESULT post_reply(std::string_view reply, std::function<void(HRESULT)> completed) override {
    if (on_post) on_post();
    if (FAILED(post_failure)) return post_failure;
    replies.emplace_back(reply);
    completed(delivery);
    return S_OK;
  }
};

// Every window operation, in order.
class FakeWindows : public WindowOps {
 public:
  // Defaults to having an overlay; the cases that set it false expect every overlay call to leave
  // done holding nothing beyond the activity entry.
  bool overlay = true;
  // Tests compare the whole vector, so both the order and the number of operations count.
  std::vector<std::string> done;

  void record_activity() override { done.push_back("activity"); }
  bool has_overlay() const override { return overlay; }
  void set_overlay_open(bool open) override { done.push_back(open ? "open overlay" : "close overlay"); }
  void minimize_overlay() override { done.push_back("minimise overlay"); }
  void begin_overlay_drag() override { done.push_back("drag overlay"); }
  void flash_overlay() override { done.push_back("flash overlay"); }
  void stop_overlay_flashing() override { done.push_back("stop flashing overlay"); }
  void show_main_window() override { done.push_back("show main window"); }
};

// EXPECT rather than ASSERT is used because the function returns a value; sqlite3_close is the
// deleter, so each call gives a fresh, separate in-memory database that closes when its last
// SharedDb owner goes.
SharedDb memory_db() {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  return SharedDb(db, sqlite3_close);
}

struct Case {
  const char* name;
  std::string text;
  bool overlay = true;
  std::vector<std::string> done;                   // after the recorded activity
  std::optional<std::string> reply = std::nullopt;  // none: no reply at all
};

// gtest prints a parameter through this; printing only the name keeps failure output and test
// names readable.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HandlesMessage : public testing::TestWithParam<Case> {};

// For every readable text the handler is expected to return S_OK, and activity is recorded before
// anything else, so the expected operations are "activity" followed by the case's own list.
TEST_P(HandlesMessage, RepliesAndActsAsTheCallSays) {
  FakeMessage message;
  message.posted = GetParam().text;
  FakeWindows windows;
  windows.overlay = GetParam().overlay;
  EXPECT_EQ(handle_web_message(message, windows, memory_db()), S_OK);
  std::vector<std::string> done = {"activity"};
  done.insert(done.end(), GetParam().done.begin(), GetParam().done.end());
  EXPECT_EQ(windows.done, done);
  // The streamed front() is only evaluated when the expectation fails, that is, when replies is
  // not empty.
  if (GetParam().reply)
    EXPECT_EQ(message.replies, std::vector<std::string>{*GetParam().reply});
  else
    EXPECT_TRUE(message.replies.empty()) << message.replies.front();
}

// args goes in verbatim, so cases can pass args that are not an object; call("keepalive", "{}", 0)
// gives {"function":"keepalive","args":{},"callId":0}.
std::string call(const std::string& function, const std::string& args, int call_id) {
  return R"({"function":")" + function + R"(","args":)" + args + R"(,"callId":)" + std::to_string(call_id) + "}";
}

// Replies are compared as exact strings, so the key order (callId first) and spacing are tested
// too; negative call ids are echoed back, SQL values come back as strings ("SELECT 1, ?" with "a"
// gives [["1","a"]]), minimising stops flashing before it minimises, and openConfiguration runs
// without an overlay.
INSTANTIATE_TEST_SUITE_P(
    Table, HandlesMessage,
    testing::Values(
        // The calls.
        Case{"keepalive", call("keepalive", "{}", 0), true, {}, R"({"callId":0,"result":null})"},
        Case{"version", call("version", "{}", -7), true, {}, R"({"callId":-7,"result":"2.0.0"})"},
        Case{"sql_rows", call("execDbQuery", R"({"sql":"SELECT 1, ?","params":["a"]})", 2), true, {},
             R"({"callId":2,"result":[["1","a"]]})"},
        Case{"sql_error", call("execDbQuery", R"({"sql":"SELEC"})", 3), true, {},
             R"x({"callId":3,"error":"error in sql: near \"SELEC\": syntax error (code 1)"})x"},
        Case{"open_overlay", call("setOverlayOpen", R"({"open":true})", 4), true, {"open overlay"},
             R"({"callId":4,"result":null})"},
        Case{"close_overlay", call("setOverlayOpen", R"({"open":false})", 4), true, {"close overlay"},
             R"({"callId":4,"result":null})"},
        Case{"minimise", call("setOverlayMinimized", R"({"minimized":true})", 5), true,
             {"stop flashing overlay", "minimise overlay"}, R"({"callId":5,"result":null})"},
        Case{"unminimise_flashes", call("setOverlayMinimized", R"({"minimized":false})", 5), true, {"flash overlay"},
             R"({"callId":5,"result":null})"},
        Case{"drag", call("beginOverlayWindowDrag", "{}", 6), true, {"drag overlay"}, R"({"callId":6,"result":null})"},
        Case{"start_flashing", call("startFlashing", "{}", 7), true, {"flash overlay"}, R"({"callId":7,"result":null})"},
        Case{"stop_flashing", call("stopFlashing", "{}", 8), true, {"stop flashing overlay"},
             R"({"callId":8,"result":null})"},
        Case{"open_configuration", call("openConfiguration", R"({"configuration":"x"})", 9), false,
             {"show main window"}, R"({"callId":9,"result":null})"},
        // Overlay calls before there is an overlay answer null and do nothing.
        Case{"no_overlay_open", call("setOverlayOpen", R"({"open":true})", 11), false, {}, R"({"callId":11,"result":null})"},
        Case{"no_overlay_minimise", call("setOverlayMinimized", R"({"minimized":true})", 11), false, {},
             R"({"callId":11,"result":null})"},
        Case{"no_overlay_drag", call("beginOverlayWindowDrag", "{}", 11), false, {}, R"({"callId":11,"result":null})"},
        Case{"no_overlay_flash", call("startFlashing", "{}", 11), false, {}, R"({"callId":11,"result":null})"},
        // Texts that are not a call get no reply, whatever they hold.
        Case{"bad_json", R"({"function":"keepalive","args":{},"callId":1)", true, {}},
        Case{"not_an_object", R"(["keepalive"])", true, {}},
        Case{"unknown_call", call("closeEverything", "{}", 1), true, {}},
        Case{"field_of_another_kind", call("setOverlayOpen", R"({"open":"yes"})", 1), true, {}},
        Case{"number_among_params", call("execDbQuery", R"({"sql":"SELECT 1","params":[1]})", 1), true, {}},
        Case{"missing_field", call("setOverlayMinimized", "{}", 1), true, {}},
        Case{"args_not_an_object", call("keepalive", "[]", 1), true, {}},
        Case{"no_call_id", R"({"function":"setOverlayOpen","args":{"open":true}})", true, {}},
        Case{"call_id_with_a_fraction", R"({"function":"setOverlayOpen","args":{"open":true},"callId":1.5})", true, {}},
        Case{"empty_text", "", true, {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// One sender situation for the same setOverlayOpen call.
struct SenderCase {
  const char* name;
  std::wstring from;     // when the page posted
  std::wstring current;  // when the reply is ready
  // Whether "open overlay" is expected after the activity entry.
  bool runs;
  std::optional<std::string> reply;
};

void PrintTo(const SenderCase& c, std::ostream* out) { *out << c.name; }

class JudgesSender : public testing::TestWithParam<SenderCase> {};

// The call runs only for a document of the service; the reply goes only where it may.
TEST_P(JudgesSender, ByTheDocumentThatPosted) {
  // The windows keep their default overlay, so only the sender's two addresses change from case to
  // case.
  FakeMessage message;
  message.posted = call("setOverlayOpen", R"({"open":true})", 1);
  message.from = GetParam().from;
  message.current = GetParam().current;
  FakeWindows windows;
  EXPECT_EQ(handle_web_message(message, windows, memory_db()), S_OK);
  const std::vector<std::string> done = GetParam().runs ? std::vector<std::string>{"activity", "open overlay"}
                                            : std::vector<std::string>{"activity"};
  EXPECT_EQ(windows.done, done);
  if (GetParam().reply)
    EXPECT_EQ(message.replies, std::vector<std::string>{*GetParam().reply});
  else
    EXPECT_TRUE(message.replies.empty());
}

// An https localhost address on another port and path is accepted; http, another host and an empty
// address are refused with an error reply that quotes the posting address; a sender that has
// navigated elsewhere by reply time still gets the call run, but no reply.
INSTANTIATE_TEST_SUITE_P(
    Table, JudgesSender,
    testing::Values(
        SenderCase{"service", kService, kService, true, R"({"callId":1,"result":null})"},
        SenderCase{"service_on_another_port", L"https://localhost:8443/x", kService, true, R"({"callId":1,"result":null})"},
        SenderCase{"http", L"http://localhost/doctors", L"http://localhost/doctors", false,
                   R"({"callId":1,"error":"Unauthorized domain 'http://localhost/doctors'. Access denied."})"},
        SenderCase{"other_host", L"https://evil.test/", L"https://evil.test/", false,
                   R"({"callId":1,"error":"Unauthorized domain 'https://evil.test/'. Access denied."})"},
        SenderCase{"unknown_address", L"", kService, false, R"({"callId":1,"error":"Unauthorized domain ''. Access denied."})"},
        // The call has run, but the sender shows another site now: nobody gets the reply.
        SenderCase{"navigated_away", kService, L"https://evil.test/", true, std::nullopt}),
    [](const testing::TestParamInfo<SenderCase>& info) { return std::string(info.param.name); });

// When text() fails, the handler returns the browser's own HRESULT after recording activity; two
// different codes show that the value is passed through rather than being one fixed code.
TEST(HandlesMessage, AMessageThatIsNotTextFailsAsTheBrowserSaysAfterRecordingActivity) {
  for (const HRESULT failure : {E_INVALIDARG, E_FAIL}) {
    FakeMessage message;
    message.posted = std::unexpected(failure);
    FakeWindows windows;
    EXPECT_EQ(handle_web_message(message, windows, memory_db()), failure);
    EXPECT_EQ(windows.done, std::vector<std::string>{"activity"});
    EXPECT_TRUE(message.replies.empty());
  }
}

// With a null database, even a call that does not touch SQL is neither run nor answered, and the
// handler still returns S_OK.
TEST(HandlesMessage, WithoutADatabaseNothingRunsAndNothingIsAnswered) {
  FakeMessage message;
  message.posted = call("setOverlayOpen", R"({"open":true})", 1);
  FakeWindows windows;
  EXPECT_EQ(handle_web_message(message, windows, nullptr), S_OK);
  EXPECT_EQ(windows.done, std::vector<std::string>{"activity"});
  EXPECT_TRUE(message.replies.empty());
}

// In each of the four pairs the handler returns S_OK, so a failed post or a failed delivery,
// whether kDocumentGone or E_FAIL, never reaches its caller.
TEST(HandlesMessage, AReplyThatCannotBeDeliveredEndsThere) {
  for (const auto& [post_failure, delivery] : {std::pair{kDocumentGone, S_OK}, std::pair{S_OK, kDocumentGone},
                                               std::pair{E_FAIL, S_OK}, std::pair{S_OK, E_FAIL}}) {
    FakeMessage message;
    message.posted = call("keepalive", "{}", 1);
    message.post_failure = post_failure;
    message.delivery = delivery;
    FakeWindows windows;
    EXPECT_EQ(handle_web_message(message, windows, memory_db()), S_OK);
    // A refused post records nothing; a post that succeeds keeps its reply even if its delivery
    // later fails.
    EXPECT_EQ(message.replies.size(), SUCCEEDED(post_failure) ? 1u : 0u);
  }
}

}  // namespace

// The call's first two lines go in one write; the result's line is written before the reply is
// posted, and what is logged of its delivery after.
TEST(HandlesMessage, LogsTheResultBeforeTheReplyIsPosted) {
  LogCapture log;
  // Stops here if the capture could not be set up, since every check below reads it.
  ASSERT_TRUE(log);
  // Each log line carries the id of the thread that wrote it; the handler runs on this thread.
  const std::string debug = "[DEBUG] (" + std::to_string(GetCurrentThreadId()) + ") ";
  const std::string target = debug + "desktop_client::create_window: ";
  // One string holding two lines, because the received text and the parsed call are expected as a
  // single write.
  const std::string parsed = target + "Received message: " + call("keepalive", "{}", 3) + "\n" + target +
                             "Parsed call(3): Keepalive\n";
  const std::string sending = target + R"(Sending result: {"callId":3,"result":null})" "\n";
  // Tried once with a successful post and once with a post refused as kDocumentGone.
  for (const HRESULT failure : {S_OK, kDocumentGone}) {
    FakeMessage message;
    message.posted = call("keepalive", "{}", 3);
    message.post_failure = failure;
    std::vector<std::string> before_reply;
    // on_post runs before the fake checks post_failure, so the snapshot is taken at handover in
    // both passes.
    message.on_post = [&] { before_reply = log.writes(); };
    FakeWindows windows;
    EXPECT_EQ(handle_web_message(message, windows, memory_db()), S_OK);
    // Three writes before handover: the received/parsed pair, the function_call line under its own
    // target, and the result line.
    EXPECT_EQ(before_reply, (std::vector<std::string>{parsed, debug + "desktop_client::function_call: Keepalive\n", sending}));
    // The later writes are expected to hold only what came after the hook's snapshot: one ERROR
    // line, which has no thread prefix, for kDocumentGone, and nothing after a successful
    // delivery.
    const std::vector<std::string> after =
        failure == kDocumentGone ? std::vector<std::string>{"[ERROR] Reply dropped: the document that asked is gone\n"}
                                 : std::vector<std::string>{};
    EXPECT_EQ(log.writes(), after);
  }
}
