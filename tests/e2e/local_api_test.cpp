// The local API end to end: the real client under Wine, its pages in the browser host, served
// by the HTTPS test service on 127.0.0.1:443. The pages (local-api-pages) run a scenario by
// themselves and report each step to the service; the test chooses the scenario and gives
// signals through tables of the client's database, and looks at windows, the clipboard, the
// database file and the client's output from outside.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/utf.h"
#include "local_api_rig.h"

namespace {

// Texts the pages keep secret or copy; they must never reach the client's output.
constexpr const char* kSecret = "vault-5Kx9-plaintext";
constexpr const char* kClipWord = "clip-7Q2-word";

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

void expect_no_page_secrets(const ProcessResult& run) {
  for (const std::string& text : {run.out, run.err}) {
    EXPECT_EQ(text.find(kSecret), std::string::npos) << "stored value in the client's output";
    EXPECT_EQ(text.find(kClipWord), std::string::npos) << "clipboard text in the client's output";
  }
}

bool in_move_loop(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE);
}

TEST(LocalApi, ServicePageUsesEveryKindOfCallAndTheValueSurvivesARestart) {
  ASSERT_TRUE(set_clipboard(L"before the client"));
  AppFolder folder;
  folder.choose("calls");
  Client client(folder);

  // Overlay calls before the overlay exists answer null and show nothing.
  const auto early = wait_report("calls", "early-overlay");
  ASSERT_TRUE(early) << client.output_so_far();
  EXPECT_EQ(result_json(early->value), "null");

  const auto sql = wait_report("calls", "sql");
  ASSERT_TRUE(sql) << client.output_so_far();
  ASSERT_TRUE(sql->value.IsArray() && sql->value.Size() == 4) << sql->json;
  EXPECT_EQ(result_json(sql->value[0]), "[]");
  EXPECT_EQ(result_json(sql->value[1]), "[]");
  EXPECT_EQ(result_json(sql->value[2]), "[]");
  EXPECT_EQ(result_json(sql->value[3]),
            "[[\"1\",\"first note\",\"ünï €😀\",\"text\",\"42\"],[\"2\",\"second\",\"42\",\"text\",\"42\"]]");
  // The reply is logged whole, on one line of its own (the client's output may still be on
  // its way here).
  const std::string logged_rows = R"(,"result":[["1","first note","ünï €😀","text","42"],["2","second","42","text","42"]]})" "\n";
  std::string output;
  wait_until([&] { return (output = client.output_so_far()).find(logged_rows) != std::string::npos; }, 30000);
  const size_t logged = output.find(logged_rows);
  ASSERT_NE(logged, std::string::npos) << output;
  const size_t line_start = output.rfind('\n', logged) + 1;
  EXPECT_TRUE(std::regex_match(output.substr(line_start, logged - line_start),
                               std::regex(R"(\d\d:\d\d:\d\d \[DEBUG\] \(\d+\) desktop_client::create_window: )"
                                          R"(Sending result: \{"callId":\d+)")))
      << output.substr(line_start, logged - line_start);
  const auto sql_error = wait_report("calls", "sql-error");
  ASSERT_TRUE(sql_error);
  EXPECT_EQ(error_of(sql_error->value), "error in sql: near \"SELEC\": syntax error (code 1)");

  // The page object's version is the build's; the wire call's is the bridge's fixed one.
  const auto version = wait_report("calls", "version");
  ASSERT_TRUE(version);
  EXPECT_EQ(json_text(version->value["wire"]), "{\"callId\":999,\"result\":\"2.0.0\"}");
  const std::string local = text_of(version->value["local"]);
  EXPECT_NE(local, "2.0.0");
  EXPECT_NE(client.output_so_far().find("User Agent: NorvaneDesktopClient / " + local + "\n"), std::string::npos)
      << local;

  // Trimmed on the clipboard, which this process shares with the client.
  const auto clip = wait_report("calls", "clipboard");
  ASSERT_TRUE(clip);
  EXPECT_EQ(result_json(clip->value), "null");
  EXPECT_EQ(clipboard_text().value_or(L"<none>"), utf8_to_utf16_lossy(kClipWord));

  const auto encrypted = wait_report("calls", "encrypted");
  ASSERT_TRUE(encrypted) << client.output_so_far();
  EXPECT_EQ(result_json(encrypted->value["set"]), "null");
  EXPECT_EQ(result_json(encrypted->value["get"]), std::string("\"") + kSecret + "\"");
  EXPECT_EQ(result_json(encrypted->value["absent"]), "null");

  // The overlay came hidden: the early call had not shown it. The overlay comes 5 s after the
  // main window; on a loaded machine the main page can come later than that, and its early
  // call then opens the overlay that is there (the call before any overlay is also proved
  // against a fake window in the handler's unit test).
  HWND overlay = client.wait_window(kOverlayTitle, 30000);
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(wait_report("calls", "overlay-ready")) << client.output_so_far();
  const auto early_came_first = [](const std::string& out) {
    const size_t early_call = out.find("Parsed call(1): SetOverlayOpen { open: true }");
    const size_t first_timer = out.find("Successfully set reload check timer");
    const size_t overlay_made = out.find("Successfully set reload check timer", first_timer + 1);
    return early_call != std::string::npos && overlay_made != std::string::npos && early_call < overlay_made;
  };
  const bool before_the_overlay = early_came_first(client.output_so_far());
  EXPECT_EQ(IsWindowVisible(overlay) != FALSE, !before_the_overlay) << "before the overlay existed: " << before_the_overlay;
  folder.signal("open");
  const auto opened = wait_report("calls", "overlay-open");
  ASSERT_TRUE(opened) << client.output_so_far();
  EXPECT_EQ(result_json(opened->value), "null");
  EXPECT_TRUE(IsWindowVisible(overlay));
  EXPECT_FALSE(IsIconic(overlay));

  // The drag: calls of both windows are answered while the move loop runs; Escape ends it.
  folder.signal("drag");
  const auto inner = wait_report("calls", "drag-inner");
  ASSERT_TRUE(inner) << client.output_so_far();
  EXPECT_EQ(result_json(inner->value["inner"]), "[[\"answered during the drag\"]]");
  EXPECT_FALSE(inner->value["dragSettled"].GetBool());
  const DWORD ui_thread = client.ui_thread();
  EXPECT_TRUE(in_move_loop(ui_thread));
  folder.signal("during-drag");
  const auto main_during = wait_report("calls", "main-during-drag");
  ASSERT_TRUE(main_during) << client.output_so_far();
  EXPECT_EQ(result_json(main_during->value), "[[\"main window answered\"]]");
  EXPECT_FALSE(find_report("calls", "drag")) << "the drag answered before it ended";
  PostMessageW(overlay, WM_KEYDOWN, VK_ESCAPE, 0);
  auto drag = wait_report("calls", "drag", 10000);
  if (!drag) {  // never leave a move loop running
    PostMessageW(overlay, WM_LBUTTONUP, 0, 0);
    FAIL() << "Escape did not end the drag; in move loop: " << in_move_loop(ui_thread) << "\n" << client.output_so_far();
  }
  EXPECT_EQ(result_json(drag->value), "null");
  EXPECT_FALSE(in_move_loop(ui_thread));

  folder.signal("minimize");
  const auto minimized = wait_report("calls", "minimized");
  ASSERT_TRUE(minimized) << client.output_so_far();
  EXPECT_EQ(result_json(minimized->value), "null");
  EXPECT_TRUE(IsIconic(overlay));

  const ProcessResult first = client.end();
  EXPECT_EQ(early_came_first(first.out), before_the_overlay) << "the whole log tells the order the test saw";
  EXPECT_EQ(occurrences(first.out, "setClipboardString: \n"), 1u);
  expect_no_page_secrets(first);

  // Stored encrypted: neither the text nor its plain Base64 is in the file.
  const auto rows = query(folder.db(), "SELECT key, nonce_b64, ciphertext_b64, tag_b64 FROM encrypted_storage");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "e2e-secret");
  EXPECT_NE(rows[0][2], base64(kSecret));
  const auto file = read_file(folder.db());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find(kSecret), std::string::npos);
  EXPECT_EQ(file->find(base64(kSecret)), std::string::npos);

  // A new process with the same folder reads it back under the same machine key.
  folder.choose("restart");
  Client again(folder);
  const auto restored = wait_report("restart", "encrypted");
  ASSERT_TRUE(restored) << again.output_so_far();
  EXPECT_EQ(result_json(restored->value), std::string("\"") + kSecret + "\"");
  expect_no_page_secrets(again.end());
}

TEST(LocalApi, PagesOfOtherOriginsGetNeitherServiceNorAnswers) {
  AppFolder folder;
  folder.choose("origins");
  Client client(folder);
  const auto hostile = wait_report("origins", "hostile");
  ASSERT_TRUE(hostile) << client.output_so_far();
  const auto landing = wait_report("origins", "landing");
  ASSERT_TRUE(landing) << client.output_so_far();
  const ProcessResult run = client.end();

  // The page on the other host: every call refused with its own address.
  EXPECT_EQ(hostile->host, "hostile.test");
  EXPECT_EQ(text_of(hostile->value["href"]), "https://hostile.test/hostile.html");
  const std::string refused = "Unauthorized domain 'https://hostile.test/hostile.html'. Access denied.";
  EXPECT_EQ(error_of(hostile->value["call"]), refused);
  EXPECT_EQ(error_of(hostile->value["secret"]), refused);
  // The answer to the service page's call, ready only after it had left, did not follow it.
  for (const auto& message : hostile->value["received"].GetArray())
    EXPECT_EQ(text_of(message).find("service-only"), std::string::npos) << text_of(message);
  // The answer was dropped: at once when the window had already moved on, else by the browser
  // host, since the document that asked was gone. (The second service page's answer is dropped
  // too or reaches the service page after it, by timing.)
  EXPECT_NE(run.err.find("Reply dropped: "), std::string::npos) << run.err;

  // Both service-page calls ran although their pages had gone; the page that posted from the
  // other host and left for the service's host at once was judged by its own address.
  EXPECT_EQ(json_text(landing->value["last"]), "{\"callId\":4242,\"result\":[[\"service-only-1\"],[\"service-only-2\"]]}");
  EXPECT_NE(run.err.find("Failed to execute call: Unauthorized domain 'https://hostile.test/bounce.html'. Access denied."),
            std::string::npos)
      << run.err;
  const auto log = query(folder.db(), "SELECT entry FROM e2e_log ORDER BY rowid");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0][0], "service-only-1");
  EXPECT_EQ(log[1][0], "service-only-2");
  expect_no_page_secrets(run);
}

// Attacks on who sent a message and on where its answer goes. Each attempt asks for a table
// named forged_<attempt>; none may exist afterwards, and no answer may reach a document that
// did not ask for it.
TEST(LocalApi, SenderCannotBeForgedAndAnswersReachOnlyTheAskingDocument) {
  AppFolder folder;
  folder.choose("attacks");
  Client client(folder);
  const auto service_globals = wait_report("attacks", "globals-localhost");
  ASSERT_TRUE(service_globals) << client.output_so_far();
  const auto stale = wait_report("attacks", "stale");
  ASSERT_TRUE(stale) << client.output_so_far();
  const auto burst = wait_report("attacks", "burst");
  ASSERT_TRUE(burst) << client.output_so_far();
  const auto patched = wait_report("attacks", "patched");
  ASSERT_TRUE(patched) << client.output_so_far();
  const auto hostile_globals = wait_report("attacks", "globals-hostile.test");
  ASSERT_TRUE(hostile_globals) << client.output_so_far();
  const auto attack = wait_report("attacks", "attack");
  ASSERT_TRUE(attack) << client.output_so_far();
  const ProcessResult run = client.end();

  // No page, of the service or not, has a global that a plain document of the browser lacks.
  for (const auto* globals : {&*service_globals, &*hostile_globals}) {
    EXPECT_EQ(json_text(globals->value["unexpected"]), "[]") << globals->host;
    EXPECT_EQ(json_text(globals->value["suspicious"]), "[]") << globals->host;
    EXPECT_EQ(json_text(globals->value["webview"]), "[\"postMessage\"]") << globals->host;
    EXPECT_GT(globals->value["plainCount"].GetInt(), 500) << "the plain frame reported too little";
  }
  // A frame of another origin in the service's page has no web view, and cannot reach its parent's.
  EXPECT_EQ(json_text(service_globals->value["frameTried"]),
            "[\"own-webview:TypeError\",\"parent-webview:SecurityError\",\"own-api:TypeError\"]");

  // The same-origin page after the asking one got its own answer to its call 0, once.
  EXPECT_EQ(json_text(stale->value["own"]), "{\"callId\":0,\"result\":[[\"b-own\"]]}");
  size_t answers_to_0 = 0;
  for (const auto& message : stale->value["received"].GetArray())
    answers_to_0 += text_of(message).starts_with("{\"callId\":0,");
  EXPECT_EQ(answers_to_0, 1u) << json_text(stale->value["received"]);
  // Answers to a burst posted right before leaving never reach the next document.
  EXPECT_EQ(json_text(burst->value["own"]), "{\"callId\":500,\"result\":[[\"after-burst\"]]}");
  for (const auto& message : burst->value["received"].GetArray())
    EXPECT_EQ(text_of(message).find("burst-1"), std::string::npos) << text_of(message);
  EXPECT_NE(run.err.find("Reply dropped: the document that asked is gone"), std::string::npos) << run.err;

  // A page that patches the built-ins of its own message path still gets its answer, and
  // never its socket: what it would have asked through one never ran (no forged table below).
  EXPECT_EQ(json_text(patched->value["own"]), "{\"result\":[[\"patched-own\"]]}");
  EXPECT_EQ(json_text(patched->value["caught"]), "[]");

  // Another origin got nothing to run: no binding, no host global, no way around its address.
  // (Any host global would add its own attempts to this list.)
  EXPECT_EQ(json_text(attack->value["tried"]),
            "[\"binding:TypeError\",\"frame-binding:TypeError\",\"deliver:TypeError\",\"replaced-webview:called\"]");
  EXPECT_NE(run.err.find("Failed to execute call: Unauthorized domain 'https://hostile.test/attack.html'. Access denied."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(query(folder.db(), "SELECT name FROM sqlite_master WHERE name LIKE 'forged%'"),
            (std::vector<std::vector<std::string>>{}));
  // The slow call of the document that left did run: it was the service's own.
  EXPECT_EQ(query(folder.db(), "SELECT count(*) FROM e2e_log WHERE entry = 'stale-a'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

// Killed in the middle of a burst of writes: the database is intact and holds every write the
// page had an answer for.
TEST(LocalApi, KillDuringWritesKeepsEveryAcknowledgedWrite) {
  AppFolder folder;
  folder.choose("burst");
  {
    Client client(folder);
    ASSERT_TRUE(wait_report("burst", "acked-60", 60000)) << client.output_so_far();
    client.end();
  }
  EXPECT_EQ(query(folder.db(), "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  const auto missing = query(folder.db(),
                             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59) "
                             "SELECT count(*) FROM n WHERE i NOT IN (SELECT id FROM burst)");
  EXPECT_EQ(missing, (std::vector<std::vector<std::string>>{{"0"}})) << "acknowledged inserts lost";
  const auto values = query(folder.db(),
                            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 4 FROM n WHERE i < 56) "
                            "SELECT count(*) FROM n WHERE 'burst-' || i NOT IN (SELECT key FROM encrypted_storage)");
  EXPECT_EQ(values, (std::vector<std::vector<std::string>>{{"0"}})) << "acknowledged encrypted values lost";
}

}  // namespace
