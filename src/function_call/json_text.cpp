#include "function_call/json_text.h"

#include <array>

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

void append_escaped(std::string& out, std::string_view text) {
  // Runs of bytes that go out unchanged (ASCII and valid UTF-8), most of any text, are
  // copied at once; the loop stops only where a byte must change.
  size_t run_start = 0;
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    const ByteKind kind = kByteKinds[byte];
    if (kind == ByteKind::plain) {
      ++pos;
      continue;
    }
    if (kind == ByteKind::multibyte) {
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
