#pragma once
// Base64 with the standard alphabet ("+" and "/") and "=" padding. Decoding accepts only the
// canonical form that encoding produces, so every stored text has exactly one reading.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Errors name the fault: an invalid symbol and its offset, an invalid length, a misplaced "="
// and its offset, or a last symbol whose unused low bits are not zero and its offset.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);
