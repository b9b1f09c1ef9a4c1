#pragma once
// SHA-256, AES-256-GCM and the system random source, all through the system's BCrypt.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

using Sha256Digest = std::array<std::uint8_t, 32>;
using AesKey = std::array<std::uint8_t, 32>;
using GcmNonce = std::array<std::uint8_t, 12>;
using GcmTag = std::array<std::uint8_t, 16>;

std::expected<Sha256Digest, std::string> sha256(std::span<const std::uint8_t> data);

// Fills `out` from the system's preferred random source (BCryptGenRandom).
std::expected<void, std::string> system_random_bytes(std::span<std::uint8_t> out);

struct GcmSealed {
  std::vector<std::uint8_t> ciphertext;  // as long as the plaintext
  GcmTag tag;
};

// AES-256-GCM without associated data: the tag covers the ciphertext alone.
std::expected<GcmSealed, std::string> aes256_gcm_encrypt(const AesKey& key, const GcmNonce& nonce,
                                                         std::span<const std::uint8_t> plaintext);
// Fails when the tag does not match (the comparison is the system's, in constant time).
std::expected<std::vector<std::uint8_t>, std::string> aes256_gcm_decrypt(const AesKey& key, const GcmNonce& nonce,
                                                                         std::span<const std::uint8_t> ciphertext,
                                                                         const GcmTag& tag);
