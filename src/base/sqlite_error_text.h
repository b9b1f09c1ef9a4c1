#pragma once
// How an SQLite failure is told in texts that reach the user or the page.
#include <sqlite3.h>

#include <string>

// SQLite's message for the connection + " (code N)"; when the connection reports no error
// code, "an SQLite error (code N)" with the failing call's own result code.
std::string sqlite_error_text(sqlite3* connection, int call_result);

// The text for a result column whose value is NULL and so cannot be read as text.
inline constexpr const char* kCannotReadTextColumn = "cannot read a text column";
