/*
 * Builds the text for an SQLite failure, using the connection's own error when it has one and
 * otherwise the failing call's result code.
 */
#include "base/sqlite_error_text.h"

std::string sqlite_error_text(sqlite3* connection, int call_result) {
  const int code = connection ? sqlite3_errcode(connection) : 0;
  if (code != 0) return std::string(sqlite3_errmsg(connection)) + " (code " + std::to_string(code) + ")";
  return "an SQLite error (code " + std::to_string(call_result) + ")";
}
