#pragma once
// White space in the Unicode sense (the White_Space property), and trimming UTF-8 text by it.
#include <string_view>

#include "base/utf.h"

constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without white space at both ends; bytes that are not valid UTF-8 count as text.
inline std::string_view trim_white_space(std::string_view text) {
  size_t begin = text.size(), end = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const long cp = decode_utf8_at(text, pos);
    if (cp < 0) ++pos;
    if (cp >= 0 && is_unicode_white_space(static_cast<char32_t>(cp))) continue;
    if (begin == text.size()) begin = start;
    end = pos;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}
