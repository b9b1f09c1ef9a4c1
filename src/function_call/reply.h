#pragma once
// The reply to a local-API call: {"callId":n,"result":value} or {"callId":n,"error":"text"},
// written without white space.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

// The rows of an SQL query, each row's columns as texts.
using SqlRows = std::vector<std::vector<std::string>>;

// What a call answers: null (calls that only act, or a value not found), a text, or rows.
using ReplyValue = std::variant<std::nullptr_t, std::string, SqlRows>;

// The call's value, or its error text.
using ReplyOutcome = std::expected<ReplyValue, std::string>;

std::string write_reply(std::int64_t call_id, const ReplyOutcome& outcome);
