/*
 * Runs one SQL statement from a page, binding its parameters as text and gathering every column of
 * every row as text into a SqlRows reply. The statement is prepared, its parameters are bound by
 * position, and it is then stepped until done. Each failure returns a message that names its
 * stage, and a failure after rows began hands their buffer to keep_reply_buffer.
 */
#include <cstring>
#include <memory>

#include "base/sqlite_error_text.h"
#include "base/utf.h"
#include "function_call/local_api_calls.h"

namespace {

// SQLite's text of a column up to its first NUL (invalid UTF-8 is replaced as it is written).
std::string_view column_text(sqlite3_stmt* statement, int column, const unsigned char* text) {
  const auto* start = reinterpret_cast<const char*>(text);
  const auto bytes = static_cast<size_t>(sqlite3_column_bytes(statement, column));
  // Cuts the text at an embedded NUL. A 4-byte column holding "ab\0c" gives the view "ab".
  const void* nul = std::memchr(start, '\0', bytes);
  return {start, nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : bytes};
}

}  // namespace

std::vector<std::pair<int, std::string>> to_text_sql_params(const std::vector<std::string>& params) {
  std::vector<std::pair<int, std::string>> out;
  out.reserve(params.size());
  // Positions start at 1, as SQLite numbers its parameters, so {"x","y"} becomes
  // {(1,"x"),(2,"y")}.
  for (size_t i = 0; i < params.size(); ++i) out.emplace_back(static_cast<int>(i + 1), params[i]);
  return out;
}

std::expected<SqlRows, std::string> exec_db_query(sqlite3* db, const std::string& sql,
                                                  const std::vector<std::string>& params) {
  // An embedded NUL is refused before preparing, because the -1 length below makes SQLite read
  // c_str only up to the first NUL.
  if (sql.find('\0') != std::string::npos) return std::unexpected("error in sql: failed to process a string");
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
  // Owning the statement from here finalizes it on every return, including after a failed prepare,
  // where raw may be null.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) return std::unexpected("error in sql: " + sqlite_error_text(db, rc));
  const int columns = sqlite3_column_count(raw);
  for (const auto& [position, text] : to_text_sql_params(params)) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the temporary vector of pairs may be gone
    // before the step.
    rc = sqlite3_bind_text(raw, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected("failed to bind parameters: " + sqlite_error_text(db, rc));
  }
  SqlRows rows = start_sql_rows();
  const auto failed = [&rows](std::string why) {
    keep_reply_buffer(std::move(rows.json));  // a failed query keeps the room for the next
    return std::unexpected(std::move(why));
  };
  for (size_t row = 0;; ++row) {
    rc = sqlite3_step(raw);  // a text without a statement prepares to nothing: the step fails
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failed("error in sql: " + sqlite_error_text(db, rc));
    add_sql_row(rows);
    for (int column = 0; column < columns; ++column) {
      const unsigned char* text = sqlite3_column_text(raw, column);
      if (!text) {
        const std::string why = sqlite3_column_type(raw, column) == SQLITE_NULL ? kCannotReadTextColumn
                                                                               : sqlite_error_text(db, SQLITE_NOMEM);
        return failed("failedn to read column " + std::to_string(column + 1) + " of row " + std::to_string(row) +
                      ": " + why);
      }
      add_sql_text(rows, column_text(raw, column, text));
    }
  }
  return rows;
}
