/*
 * Helpers of the end-to-end rig. find_report scans the test service's log for the line recording a
 * page's report request and decodes the JSON carried in its path, and wait_report polls it until
 * it appears. query runs one or more SQL statements on a database file and returns every row as
 * text, turning errors into test failures. AppFolder prepares the client's folder and steers the
 * pages through the scenario and signal tables.
 */
#include "local_api_rig.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/utf.h"

namespace {

// Turns each %XX escape into its byte; a '%' without two characters after it is copied as it is.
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

}  // namespace

std::optional<Report> find_report(const std::string& scenario, const std::string& step) {
  const auto log = read_file(host_path_to_windows(utf16_to_utf8_lossy(env_text(L"NORVANE_TEST_SERVICE_LOG"))));
  if (!log) return std::nullopt;
  // The match is on the raw log text including the JSON key, and only the first matching line is
  // used.
  const std::string prefix = "\"path\":\"/report/" + scenario + "/" + step + "/";
  const size_t at = log->find(prefix);
  if (at == std::string::npos) return std::nullopt;
  // The line starts just after the newline before the match, or at 0 on the first line.
  const size_t line_start = log->rfind('\n', at) == std::string::npos ? 0 : log->rfind('\n', at) + 1;
  const size_t line_end = log->find('\n', at);
  rapidjson::Document line;
  line.Parse(log->data() + line_start, (line_end == std::string::npos ? log->size() : line_end) - line_start);
  if (line.HasParseError() || !line.IsObject() || !line["path"].IsString()) return std::nullopt;
  const std::string path = line["path"].GetString();
  Report r;
  r.host = line.HasMember("host") && line["host"].IsString() ? line["host"].GetString() : "";
  // Cuts the leading "/report/<scenario>/<step>/" off the path value: for "calls" and "sql" that
  // is the 8 characters of the key part subtracted from the prefix, leaving the 18-character
  // "/report/calls/sql/" to skip.
  r.json = percent_decoded(path.substr(prefix.size() - std::string("\"path\":\"").size()));
  r.value.Parse(r.json.c_str());
  if (r.value.HasParseError()) return std::nullopt;
  return r;
}

std::optional<Report> wait_report(const std::string& scenario, const std::string& step, DWORD timeout_ms) {
  std::optional<Report> found;
  // The assignment inside the predicate keeps the report from the successful attempt.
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

std::string result_json(const rapidjson::Value& outcome) {
  return json_text(outcome.IsObject() && outcome.HasMember("result") ? outcome["result"] : outcome);
}

std::string error_of(const rapidjson::Value& outcome) {
  return outcome.IsObject() && outcome.HasMember("error") ? text_of(outcome["error"]) : std::string("<no error>");
}

std::vector<std::vector<std::string>> query(const std::wstring& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open(utf16_to_utf8_lossy(db_path).c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << utf16_to_utf8_lossy(db_path);
    sqlite3_close(db);
    return rows;
  }
  // Waits up to 10 s while the client holds a lock on the file.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* statement = nullptr;
  const char* rest = sql.c_str();
  while (*rest) {
    // Each prepare moves `rest` to the next statement, so text with several statements runs them
    // in turn.
    if (sqlite3_prepare_v2(db, rest, -1, &statement, &rest) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
      break;
    }
    // A null statement comes from trailing whitespace or comments only.
    if (!statement) break;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        // SQL NULL columns come back as the text "NULL".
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

AppFolder::AppFolder() {
  // The exe is copied beside its own INI, so its app-data directory stays inside this folder.
  CopyFileW(client_exe().c_str(), exe().c_str(), FALSE);
  write_file(dir_.file(L"norvane-win.ini"),
             "[norvane-win]\napp-data-directory=" + utf16_to_utf8_lossy(dir_.file(L"data")) + "\n");
  CreateDirectoryW(dir_.file(L"data").c_str(), nullptr);
  query(db(), "CREATE TABLE e2e_scenario (name TEXT); CREATE TABLE e2e_signal (name TEXT);"
              "CREATE TABLE e2e_log (entry TEXT);");
}

void AppFolder::choose(const std::string& scenario) {
  // Clearing the signals lets each new scenario start with none given.
  query(db(), "DELETE FROM e2e_scenario; DELETE FROM e2e_signal; INSERT INTO e2e_scenario VALUES ('" + scenario + "');");
}

void AppFolder::signal(const std::string& name) { query(db(), "INSERT INTO e2e_signal VALUES ('" + name + "');"); }
