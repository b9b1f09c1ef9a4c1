#include "win_helpers/quoted_form.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf.h"

namespace {

struct Range { std::uint32_t first, last; };
constexpr Range kEscaped[] = {
#include "win_helpers/escape_ranges.inc"
};

// Binary search over kEscaped, which needs ranges sorted by first and not overlapping. upper_bound
// finds the first range that starts above cp, so only the range before it can hold cp, with both
// ends inclusive.
bool needs_escape(std::uint32_t cp) {
  const auto it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                                   [](std::uint32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kEscaped) && cp <= std::prev(it)->last;
}

void append_hex_escape(std::string& out, std::uint32_t cp) {
  static constexpr char digits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[cp & 0xF];
    cp >>= 4;
  } while (cp);
  out += "\\u{";
  while (n) out += buf[--n];
  out += '}';
}

// The six fixed escapes are tested before the table, so these code points never reach
// needs_escape.
void append_char(std::string& out, std::uint32_t cp) {
  switch (cp) {
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case 0: out += "\\0"; return;
  }
  if (needs_escape(cp)) append_hex_escape(out, cp);
  else append_utf8(out, static_cast<char32_t>(cp));
}

}  // namespace

std::string quoted_form(std::wstring_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    // Going through char16_t keeps each unit in 0..0xFFFF whatever the signedness of wchar_t.
    std::uint32_t u = static_cast<char16_t>(s[i]);
    // A high surrogate followed by a low one becomes one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end, or before anything
    // else, passes on alone.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
      const std::uint32_t v = static_cast<char16_t>(s[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
        ++i;
      }
    }
    append_char(out, u);  // an unpaired surrogate lands in the escaped ranges
  }
  out += '"';
  return out;
}

std::string quoted_form(std::string_view s) {
  std::string out = "\"";
  for (size_t pos = 0; pos < s.size();) {
    const long cp = decode_utf8_at(s, pos);
    // A byte that starts no valid sequence becomes U+FFFD and is skipped on its own, so each bad
    // byte costs one replacement. On success the loop relies on decode_utf8_at to advance pos.
    if (cp < 0) {
      append_char(out, 0xFFFD);
      ++pos;
    } else {
      append_char(out, static_cast<std::uint32_t>(cp));
    }
  }
  out += '"';
  return out;
}

std::string optional_quoted_form(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted_form(std::string_view(*text)) + ")" : "None";
}
