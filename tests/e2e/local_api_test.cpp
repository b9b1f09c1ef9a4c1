// The local API end to end: the real client under Wine, its pages in the browser host, served
// by the HTTPS test service on 127.0.0.1:443. The pages (local-api-pages) run a scenario by
// themselves and report each step to the service; the test chooses the scenario and gives
// signals through tables of the client's database, and looks at windows, the clipboard, the
// database file and the client's output from outside.
#include <windows.h>
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>

#include "base/utf.h"
#include "test_support.h"
#include "ui_probe.h"

namespace {

constexpr const wchar_t* kClass = L"B2E8557A-B737-4502-BEEB-C9B0BD874D41";
constexpr const wchar_t* kMainTitle = L"Norvane Kalvendo";
constexpr const wchar_t* kOverlayTitle = L"Norvane Terovix";

// Texts the pages keep secret or copy; they must never reach the client's output.
constexpr const char* kSecret = "vault-5Kx9-plaintext";
constexpr const char* kClipWord = "clip-7Q2-word";

std::wstring environment_text(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One step a page reported: the host it was sent to and the JSON result.
struct Report {
  std::string host;
  std::string json;
  rapidjson::Document value;
};

std::optional<Report> find_report(const std::string& scenario, const std::string& step) {
  const auto log = read_file(host_path_to_windows(utf16_to_utf8_lossy(environment_text(L"NORVANE_TEST_SERVICE_LOG"))));
  if (!log) return std::nullopt;
  const std::string prefix = "\"path\":\"/report/" + scenario + "/" + step + "/";
  const size_t at = log->find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const size_t line_start = log->rfind('\n', at) == std::string::npos ? 0 : log->rfind('\n', at) + 1;
  const size_t line_end = log->find('\n', at);
  rapidjson::Document line;
  line.Parse(log->data() + line_start, (line_end == std::string::npos ? log->size() : line_end) - line_start);
  if (line.HasParseError() || !line.IsObject() || !line["path"].IsString()) return std::nullopt;
  const std::string path = line["path"].GetString();
  Report r;
  r.host = line.HasMember("host") && line["host"].IsString() ? line["host"].GetString() : "";
  r.json = percent_decoded(path.substr(prefix.size() - std::string("\"path\":\"").size()));
  r.value.Parse(r.json.c_str());
  if (r.value.HasParseError()) return std::nullopt;
  return r;
}

std::optional<Report> wait_report(const std::string& scenario, const std::string& step, DWORD timeout_ms = 30000) {
  std::optional<Report> found;
  wait_until([&] { return (found = find_report(scenario, step)).has_value(); }, timeout_ms);
  return found;
}

std::string text_of(const rapidjson::Value& v) {
  return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string("<not a text>");
}

std::string json_text(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The result of a settled call ({"result": ...} from the page), as compact JSON; the whole
// outcome when it failed or did not settle.
std::string result_json(const rapidjson::Value& outcome) {
  return json_text(outcome.IsObject() && outcome.HasMember("result") ? outcome["result"] : outcome);
}

std::string error_of(const rapidjson::Value& outcome) {
  return outcome.IsObject() && outcome.HasMember("error") ? text_of(outcome["error"]) : std::string("<no error>");
}

// A statement on a database file of the test's own, waiting while the client holds a lock.
std::vector<std::vector<std::string>> query(const std::wstring& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open(utf16_to_utf8_lossy(db_path).c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << utf16_to_utf8_lossy(db_path);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* statement = nullptr;
  const char* rest = sql.c_str();
  while (*rest) {
    if (sqlite3_prepare_v2(db, rest, -1, &statement, &rest) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
      break;
    }
    if (!statement) break;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  sqlite3_close(db);
  return rows;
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

void set_clipboard(const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  CloseClipboard();
}

std::optional<std::wstring> clipboard_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = std::wstring(units);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The client's own folder: the exe, its INI pointing the app-data directory inside, and a
// database prepared with the tables through which the test steers the pages.
class AppFolder {
 public:
  AppFolder() {
    CopyFileW(client_exe().c_str(), exe().c_str(), FALSE);
    write_file(dir_.file(L"norvane-win.ini"),
               "[norvane-win]\napp-data-directory=" + utf16_to_utf8_lossy(dir_.file(L"data")) + "\n");
    CreateDirectoryW(dir_.file(L"data").c_str(), nullptr);
    query(db(), "CREATE TABLE e2e_scenario (name TEXT); CREATE TABLE e2e_signal (name TEXT);"
                "CREATE TABLE e2e_log (entry TEXT);");
  }
  std::wstring exe() const { return dir_.file(L"desktop-client.exe"); }
  std::wstring db() const { return dir_.file(L"data\\dat.db"); }
  void choose(const std::string& scenario) {
    query(db(), "DELETE FROM e2e_scenario; DELETE FROM e2e_signal; INSERT INTO e2e_scenario VALUES ('" + scenario + "');");
  }
  void signal(const std::string& name) { query(db(), "INSERT INTO e2e_signal VALUES ('" + name + "');"); }

 private:
  TempDir dir_;
};

// One run of the client in a folder; ended by the test or at the end of the scope.
class Client {
 public:
  explicit Client(const AppFolder& folder) : process_(std::make_unique<ChildProcess>(folder.exe(), std::vector<std::wstring>{})) {}
  ~Client() { end(); }
  HWND window(const wchar_t* title) { return find_window_of(process_->pid(), kClass, title); }
  HWND wait_window(const wchar_t* title, DWORD timeout_ms = 30000) {
    HWND found = nullptr;
    wait_until([&] { return (found = window(title)) != nullptr; }, timeout_ms);
    return found;
  }
  DWORD ui_thread() { return GetWindowThreadProcessId(window(kMainTitle), nullptr); }
  std::string output_so_far() { return process_->out_so_far() + "\n--- stderr:\n" + process_->err_so_far(); }
  // Ends the client (a kill: the database has nothing uncommitted) and gives its whole output.
  const ProcessResult& end() {
    if (!ended_) {
      process_->kill();
      result_ = process_->wait(10000);
      ended_ = true;
    }
    return result_;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  ProcessResult result_;
  bool ended_ = false;
};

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
  set_clipboard(L"before the client");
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

  // The overlay came hidden: the early call had not shown it.
  HWND overlay = client.wait_window(kOverlayTitle, 20000);
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(wait_report("calls", "overlay-ready")) << client.output_so_far();
  EXPECT_FALSE(IsWindowVisible(overlay));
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
  // The early call ran before the overlay window was made (the second window's timer line).
  const size_t early_call = first.out.find("Parsed call(1): SetOverlayOpen { open: true }");
  const size_t first_timer = first.out.find("Successfully set reload check timer");
  const size_t overlay_made = first.out.find("Successfully set reload check timer", first_timer + 1);
  ASSERT_NE(overlay_made, std::string::npos) << first.out;
  EXPECT_LT(early_call, overlay_made) << "the main page came too late to call before the overlay existed";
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
  // Dropped before the other host's own calls, queued behind it, were answered. (The second
  // service page's answer is dropped too or reaches the service page after it, by timing.)
  const size_t dropped = run.err.find("Reply dropped: sender navigated away");
  EXPECT_LT(dropped, run.err.find("Failed to execute call: " + refused)) << run.err;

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
