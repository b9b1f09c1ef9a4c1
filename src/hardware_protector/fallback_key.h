#pragma once
// The deployment's fallback key: 32 bytes given as 64 hexadecimal digits in the environment
// variable NORVANE_FALLBACK_KEY. Never built in, never logged.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

using HardwareKey = std::array<std::uint8_t, 32>;

// Exactly 64 digits 0-9, a-f, A-F and nothing else; otherwise none.
std::optional<HardwareKey> parse_fallback_key(std::string_view text);

// Read from the environment once per process. Absent: none. Malformed: none, and one warning
// line that does not show the value.
std::optional<HardwareKey> fallback_key();
