#pragma once
// Writing texts as JSON strings.
#include <string>
#include <string_view>

// Appends text as a JSON string with its quotes: quote, backslash and control characters
// escaped, everything else kept as UTF-8; bytes that are not valid UTF-8 become U+FFFD, so the
// result is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// The same escapes without the surrounding quotes, for quoting a text inside a message.
std::string json_escaped(std::string_view text);
