/*
 * Reads the fallback key from an environment variable and parses its 64 hexadecimal digits into 32
 * bytes. fallback_key stores the result in a function-local static, including when the key is
 * absent or malformed, so the environment is read and any warning is logged at most once per
 * process.
 */
#include "hardware_protector/fallback_key.h"

#include <windows.h>

#include <string>

#include "base/log.h"
#include "base/utf.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::hardware_protector";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<HardwareKey> read_from_environment() {
  const wchar_t* name = L"NORVANE_FALLBACK_KEY";
  // Called with no buffer, this returns the size needed including the terminator, or 0 when the
  // variable is not set.
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), needed);
  // On success the second call returns the length without the terminator, so n is below needed. If
  // the variable grew between the two calls, n is the larger size and the value is dropped to
  // empty, which then fails to parse.
  value.resize(n < needed ? n : 0);
  auto key = parse_fallback_key(utf16_to_utf8_lossy(value));
  if (!key) log_warn(kTarget, "NORVANE_FALLBACK_KEY is not 64 hexadecimal digits; no fallback key is used");
  return key;
}

}  // namespace

std::optional<HardwareKey> parse_fallback_key(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  HardwareKey key;
  // Byte i comes from characters 2i and 2i+1, high digit first, so "1f" gives 0x1F, which is 31.
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

std::optional<HardwareKey> fallback_key() {
  static const std::optional<HardwareKey> key = read_from_environment();
  return key;
}
