#pragma once
// UTF-8 / UTF-16 conversion. The exact forms fail on invalid input; the lossy forms put
// U+FFFD in place of every unit that is not part of a valid character.
#include <expected>
#include <string>
#include <string_view>

std::expected<std::wstring, std::string> utf8_to_utf16(std::string_view text);
std::expected<std::string, std::string> utf16_to_utf8(std::wstring_view text);
std::string utf16_to_utf8_lossy(std::wstring_view text);
std::wstring utf8_to_utf16_lossy(std::string_view text);
// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Decodes one code point of valid UTF-8 at text[pos]; returns the code point and advances pos,
// or returns -1 and leaves pos when the bytes there are not a valid sequence.
long decode_utf8_at(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t code_point);
