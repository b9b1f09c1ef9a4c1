/*
 * Converts between UTF-8 and UTF-16 through code points: decode_utf8_at and walk_utf16 read
 * characters, and append_utf8 and append_utf16 write them. The exact converters stop at the first
 * bad input and report its offset, while the lossy ones put U+FFFD in its place and go on.
 */
#include "base/utf.h"

// Needs pos < s.size(). Lead bytes C0, C1 and F5 and above fail at once; min rejects the other
// overlong forms. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least
// 0x80, so the result is U+00E9 and pos moves by 2.
long decode_utf8_at(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) { ++pos; return b0; }
  int len; char32_t cp; char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return -1;
  // A sequence cut off by the end of the text fails without reading past it.
  if (pos + len > s.size()) return -1;
  for (int i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  pos += len;
  return static_cast<long>(cp);
}

// Expects a code point no higher than U+10FFFF. Example: U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// U+1F600 minus 0x10000 is 0xF600, which gives D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
void append_utf16(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<wchar_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Walks UTF-16 text; calls on_unit(code point) for valid characters and on_bad(index) for
// unpaired surrogates. Stops early when a callback returns false.
template <class Good, class Bad>
bool walk_utf16(std::wstring_view s, Good on_char, Bad on_bad) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t u = static_cast<char16_t>(s[i]);
    // A high surrogate takes the next unit only when that unit is a low surrogate; at the end of
    // the text, or before anything else, it falls through to the unpaired case.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
      const char32_t v = static_cast<char16_t>(s[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        ++i;
        if (!on_char(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00))) return false;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (!on_bad(i)) return false;
    } else if (!on_char(u)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::wstring, std::string> utf8_to_utf16(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const long cp = decode_utf8_at(s, pos);
    // pos still points at the start of the bad sequence, so the offset names its first byte.
    if (cp < 0) return std::unexpected("invalid UTF-8 at byte offset " + std::to_string(pos));
    append_utf16(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::wstring utf8_to_utf16_lossy(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const long cp = decode_utf8_at(s, pos);
    // Only one byte is skipped, so a cut-off E2 82 at the end gives two U+FFFD.
    if (cp < 0) {
      out += L'\xFFFD';
      ++pos;
    } else {
      append_utf16(out, static_cast<char32_t>(cp));
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t run = 0;  // start of the valid bytes not copied yet
  for (size_t pos = 0; pos < s.size();) {
    const size_t at = pos;
    // ASCII and valid sequences only extend the run that has not been copied yet; the run is
    // copied in one piece when a bad byte or the end is reached.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (decode_utf8_at(s, pos) < 0) {
      out.append(s.substr(run, at - run));
      out += "\xEF\xBF\xBD";
      pos = at + 1;
      run = pos;
    }
  }
  out.append(s.substr(run));
  return out;
}

std::expected<std::string, std::string> utf16_to_utf8(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  size_t bad_at = 0;
  const bool ok = walk_utf16(
      s, [&](char32_t cp) { append_utf8(out, cp); return true; },
      [&](size_t i) { bad_at = i; return false; });
  if (!ok) return std::unexpected("unpaired surrogate at UTF-16 offset " + std::to_string(bad_at));
  return out;
}

std::string utf16_to_utf8_lossy(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  walk_utf16(
      s, [&](char32_t cp) { append_utf8(out, cp); return true; },
      [&](size_t) { append_utf8(out, 0xFFFD); return true; });
  return out;
}
