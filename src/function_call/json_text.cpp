#include "function_call/json_text.h"

#include "base/utf.h"

namespace {

bool is_plain(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

void append_escaped(std::string& out, std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  for (size_t pos = 0; pos < text.size();) {
    // Runs of plain ASCII, most of any text, are copied at once.
    const size_t run_start = pos;
    while (pos < text.size() && is_plain(static_cast<unsigned char>(text[pos]))) ++pos;
    out.append(text.substr(run_start, pos - run_start));
    if (pos == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      const size_t start = pos;
      if (decode_utf8_at(text, pos) < 0) {
        out += "\xEF\xBF\xBD";
        ++pos;
      } else {
        out.append(text.substr(start, pos - start));
      }
      continue;
    }
    ++pos;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
  }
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
