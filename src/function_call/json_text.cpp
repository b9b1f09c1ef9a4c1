#include "function_call/json_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/utf.h"

namespace {

// What a byte needs in a JSON string: copied as it is, escaped, or checked as the start of a
// UTF-8 sequence.
enum class ByteKind : unsigned char { plain, escape, multibyte };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int b = 0; b < 256; ++b)
    kinds[b] = b < 0x20 || b == '"' || b == '\\' ? ByteKind::escape
               : b >= 0x80                       ? ByteKind::multibyte
                                                 : ByteKind::plain;
  return kinds;
}();

void append_escape(std::string& out, unsigned char byte) {
  constexpr char hex[] = "0123456789abcdef";
  switch (byte) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      const char unit[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
      out.append(unit, sizeof unit);
    }
  }
}

// Whether any of 8 bytes is other than plain (see kByteKinds): most of a text is plain ASCII,
// which is passed over a word at a time.
bool word_has_other_than_plain(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  const auto has_byte_below = [&](std::uint64_t w, std::uint64_t n) { return (w - ones * n) & ~w & highs; };
  return ((word & highs) | has_byte_below(word, 0x20) | has_byte_below(word ^ (ones * '"'), 1) |
          has_byte_below(word ^ (ones * '\\'), 1)) != 0;
}

void append_escaped(std::string& out, std::string_view text) {
  // Runs of bytes that go out unchanged (ASCII and valid UTF-8), most of any text, are
  // copied at once; the loop stops only where a byte must change.
  size_t run_start = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (std::uint64_t word; text.size() - pos >= sizeof word) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if (!word_has_other_than_plain(word)) {
        pos += sizeof word;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[pos]);
    const ByteKind kind = kByteKinds[byte];
    if (kind == ByteKind::plain) {
      ++pos;
      continue;
    }
    if (kind == ByteKind::multibyte) {
      // A two-byte letter (Latin, Greek, Cyrillic, ...) is the common case: checked here.
      if (byte >= 0xC2 && byte <= 0xDF && pos + 1 < text.size() &&
          (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
        pos += 2;
        continue;
      }
      const size_t start = pos;
      if (decode_utf8_at(text, pos) >= 0) continue;
      out.append(text.data() + run_start, start - run_start);
      out += "\xEF\xBF\xBD";
      pos = start + 1;
    } else {
      out.append(text.data() + run_start, pos - run_start);
      append_escape(out, byte);
      ++pos;
    }
    run_start = pos;
  }
  out.append(text.data() + run_start, text.size() - run_start);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text);
  out += '"';
}

std::string json_escaped(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}
