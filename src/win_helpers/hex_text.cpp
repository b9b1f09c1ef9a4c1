/*
 * Formats bytes as hex text by indexing a digit table with each byte's high and then low four
 * bits, so 0xA7 gives "a7".
 */
#include "win_helpers/hex_text.h"

std::string to_hex_string(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}
