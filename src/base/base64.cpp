/*
 * Converts bytes to Base64 three at a time, four symbols per group, and back. Decoding checks in a
 * fixed order (symbols, then length, then "=" placement, then the unused bits of the last symbol)
 * and reports the first fault found. Because symbols are scanned first, "A!" is reported as a bad
 * symbol rather than a bad length.
 */
#include "base/base64.h"

#include <cstdio>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns 0–63, or −1 for anything else. That includes "=", so callers handle padding separately.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Printable ASCII is quoted; everything else is shown in hex, so a space becomes "0x20".
std::string symbol_text(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", byte);
  return buf;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and emits four 6-bit indexes. For "Man" (0x4D,0x61,0x6E), n =
    // 0x4D616E gives symbols 19, 22, 5, 46, which is "TWFu".
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    // One leftover byte gives two symbols and "=="; two leftover bytes give three symbols and "=".
    const std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != '=' && symbol_value(text[i]) < 0)
      return std::unexpected("invalid Base64 symbol " + symbol_text(text[i]) + " at offset " + std::to_string(i));
  if (text.size() % 4 != 0)
    return std::unexpected("invalid Base64 length " + std::to_string(text.size()) + ": not a multiple of 4");

  // "=" only as the last one or two characters.
  const size_t first_pad = text.find('=');
  if (first_pad != std::string_view::npos) {
    // The first "=" must be within the last two positions and followed only by "=". "SGk=" passes;
    // "S=Gk" fails at offset 1.
    const bool placed_well = first_pad + 2 >= text.size() && text.find_first_not_of('=', first_pad) == std::string_view::npos;
    if (!placed_well) return std::unexpected("invalid Base64 padding at offset " + std::to_string(first_pad));
  }
  const size_t pads = first_pad == std::string_view::npos ? 0 : text.size() - first_pad;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t symbols = last ? 4 - pads : 4;
    std::uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) n = (n << 6) | (k < symbols ? symbol_value(text[i + k]) : 0);
    // The last symbol before padding carries bits beyond the data; canonical text has them zero.
    const std::uint32_t unused = symbols == 2 ? 0xFFFF : symbols == 3 ? 0xFF : 0;
    if (n & unused)
      return std::unexpected("invalid last Base64 symbol " + symbol_text(text[i + symbols - 1]) + " at offset " +
                             std::to_string(i + symbols - 1) + ": its unused low bits are not zero");
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (symbols > 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (symbols > 3) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}
