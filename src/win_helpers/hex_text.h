#pragma once
#include <cstdint>
#include <span>
#include <string>

// Two lower-case hexadecimal digits per byte, high half first, no separators.
std::string to_hex_string(std::span<const std::uint8_t> bytes);
