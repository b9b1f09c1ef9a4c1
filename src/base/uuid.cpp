/*
 * Makes version-4 UUID text from 16 random bytes: the version and variant bits are forced, then
 * the bytes are written as lower-case hex with hyphens before bytes 4, 6, 8 and 10.
 */
#include "base/uuid.h"

#include <windows.h>
#include <bcrypt.h>

std::string format_uuid_v4(const unsigned char (&r)[16]) {
  unsigned char b[16];
  for (int i = 0; i < 16; ++i) b[i] = r[i];
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 0xF];
  }
  return out;
}

std::wstring new_uuid_v4_text() {
  unsigned char r[16] = {};
  BCryptGenRandom(nullptr, r, sizeof r, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  const std::string text = format_uuid_v4(r);
  // The text is all ASCII, so widening each byte keeps it unchanged.
  return std::wstring(text.begin(), text.end());
}
