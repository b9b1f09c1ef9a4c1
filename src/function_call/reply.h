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

// No rows yet, written into the thread's kept reply buffer (see keep_reply_buffer).
SqlRows start_sql_rows();
// Adds an empty row at the end.
void add_sql_row(SqlRows& rows);
// Adds text as the next column of the last row (escaped; invalid UTF-8 as U+FFFD).
void add_sql_text(SqlRows& rows, std::string_view text);

// What a call answers: null (calls that only act, or a value not found), a text, or rows.
using ReplyValue = std::variant<std::nullptr_t, std::string, SqlRows>;

// The call's value, or its error text.
using ReplyOutcome = std::expected<ReplyValue, std::string>;

// The reply text. Rows become the reply in their own buffer: the head is put in front of them
// in place, so a large answer is never copied.
std::string write_reply(std::int64_t call_id, ReplyOutcome outcome);

// A large reply's buffer, kept by the thread for its next one: first touches of fresh memory
// cost more than writing the reply (large blocks go back to the system when freed), so the
// rows of the next query are written into memory already in use. A buffer larger than
// kKeptReplyBytes is let go, so what is kept stays bounded.
inline constexpr size_t kKeptReplyBytes = 8u << 20;
void keep_reply_buffer(std::string&& buffer);
// The kept buffer, empty, with its room; or a new one.
std::string take_reply_buffer();
