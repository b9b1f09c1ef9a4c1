#include "main/build_id.h"

#include "base/utf.h"

namespace {

bool is_white_space(long c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string build_id_from_stamp(std::string_view stamp) {
  // Find the first and the end of the last character that is not white space.
  size_t begin = std::string_view::npos, end = 0;
  for (size_t pos = 0; pos < stamp.size();) {
    const size_t at = pos;
    const long cp = decode_utf8_at(stamp, pos);
    if (cp < 0) ++pos;  // a stray byte is not white space
    if (cp < 0 || !is_white_space(cp)) {
      if (begin == std::string_view::npos) begin = at;
      end = pos;
    }
  }
  if (begin == std::string_view::npos) return "local-build";
  return std::string(stamp.substr(begin, end - begin));
}

std::string version_string_from_stamp(std::string_view stamp) {
  return build_id_from_stamp(stamp) + " (Windows)";
}
