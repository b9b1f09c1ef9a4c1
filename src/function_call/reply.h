#pragma once
// The reply to a local-API call: {"callId":n,"result":value} or {"callId":n,"error":"text"},
// written without white space.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

// The rows of an SQL query, each row's columns as texts, held as the reply's JSON text (an
// array of arrays of strings): written cell by cell while the query steps, so that a large
// answer is one growing buffer rather than a structure per row. Always valid JSON.
struct SqlRows {
  std::string json = "[]";
  size_t count = 0;
};

// Adds an empty row at the end.
void add_sql_row(SqlRows& rows);
// Adds text as the next column of the last row (escaped; invalid UTF-8 as U+FFFD).
void add_sql_text(SqlRows& rows, std::string_view text);

// What a call answers: null (calls that only act, or a value not found), a text, or rows.
using ReplyValue = std::variant<std::nullptr_t, std::string, SqlRows>;

// The call's value, or its error text.
using ReplyOutcome = std::expected<ReplyValue, std::string>;

std::string write_reply(std::int64_t call_id, const ReplyOutcome& outcome);
