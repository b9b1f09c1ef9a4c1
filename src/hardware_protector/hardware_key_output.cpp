// What the hardware-hash child printed, read into the key: pure text handling, kept apart
// from the process and logging side so it builds anywhere.
#include "base/utf.h"
#include "base/white_space.h"
#include "hardware_protector/hardware_key.h"

namespace {

std::string lossy_utf8(std::string_view bytes) { return utf16_to_utf8_lossy(utf8_to_utf16_lossy(bytes)); }

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::unexpected<std::string> invalid_digit(size_t index) {
  return std::unexpected("Failed to parse hex string: invalid hexadecimal digit at character " + std::to_string(index));
}

}  // namespace

std::expected<HardwareKey, std::string> parse_hardware_key_output(std::string_view child_output) {
  const std::string text = lossy_utf8(child_output);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::unexpected("No output from hardware-hash command");
  const size_t line_start = trimmed.rfind('\n');
  const std::string_view line = trim_white_space(line_start == std::string_view::npos ? trimmed : trimmed.substr(line_start + 1));

  // Characters, not bytes: the text is valid UTF-8 here, so every decode succeeds.
  std::u32string chars;
  for (size_t pos = 0; pos < line.size();) chars += static_cast<char32_t>(decode_utf8_at(line, pos));

  HardwareKey key;
  for (size_t i = 0; i < key.size(); ++i) {
    if (chars.size() < 2 * i + 2) return std::unexpected("Hex string is too short");
    const char32_t first = chars[2 * i], second = chars[2 * i + 1];
    // A pair is read as one number, so "+" in front is a sign and "+f" is 15.
    const int low = hex_digit(second);
    if (first == U'+') {
      if (low < 0) return invalid_digit(2 * i + 1);
      key[i] = static_cast<std::uint8_t>(low);
      continue;
    }
    const int high = hex_digit(first);
    if (high < 0) return invalid_digit(2 * i);
    if (low < 0) return invalid_digit(2 * i + 1);
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

std::string hash_command_failure_message(std::int32_t exit_code, std::string_view child_error_output) {
  return "Hardware hash command failed with exit code Some(" + std::to_string(exit_code) + "): " +
         lossy_utf8(child_error_output);
}
