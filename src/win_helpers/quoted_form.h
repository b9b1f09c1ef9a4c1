#pragma once
// The quoted form of texts and paths in log lines: "..." with \\, \", \t, \r, \n, \0, and
// \u{hex} for characters that cannot be printed, combining marks and unpaired surrogates.
#include <optional>
#include <string>
#include <string_view>

std::string quoted_form(std::wstring_view text);
std::string quoted_form(std::string_view utf8_text);
// None, or Some( + quoted form + ).
std::string optional_quoted_form(const std::optional<std::string>& text);
