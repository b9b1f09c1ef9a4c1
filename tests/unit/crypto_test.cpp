// The system's BCrypt under known answers: SHA-256 (FIPS 180-2) and AES-256-GCM (the GCM
// submission's test cases 13 to 15, which use no associated data).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hardware_protector/crypto.h"
#include "win_helpers/hex_text.h"

namespace {

// Reads pairs of hex digits; a lone final digit is ignored, and a pair that is not hex throws from
// std::stoi.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}
template <class A>
A array_from_hex(std::string_view hex) {
  A a{};
  const auto v = from_hex(hex);
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

TEST(Sha256, KnownAnswers) {
  const std::string abc = "abc";
  // Both the three-byte input and the empty span must give their known digests as lowercase hex.
  EXPECT_EQ(to_hex_string(sha256({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}).value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex_string(sha256({}).value()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

struct Vector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
};

class AesGcm : public testing::TestWithParam<Vector> {
 protected:
  AesKey key() const { return array_from_hex<AesKey>(GetParam().key); }
  GcmNonce nonce() const { return array_from_hex<GcmNonce>(GetParam().nonce); }
  GcmTag tag() const { return array_from_hex<GcmTag>(GetParam().tag); }
};

TEST_P(AesGcm, EncryptsToTheKnownAnswer) {
  // Ciphertext and tag are compared as hex text; GCM's ciphertext is as long as its plaintext.
  const auto sealed = aes256_gcm_encrypt(key(), nonce(), from_hex(GetParam().plaintext));
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(to_hex_string(sealed->ciphertext), GetParam().ciphertext);
  EXPECT_EQ(to_hex_string(sealed->tag), GetParam().tag);
}

TEST_P(AesGcm, DecryptsTheKnownAnswer) {
  const auto plain = aes256_gcm_decrypt(key(), nonce(), from_hex(GetParam().ciphertext), tag());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(to_hex_string(*plain), GetParam().plaintext);
}

TEST_P(AesGcm, RefusesEveryAlteration) {
  // Each change alone must give exactly this text: one bit of the tag's last byte, the top bit of
  // the key's first byte, one bit of the nonce's last byte, and one bit of the ciphertext's last
  // byte.
  const std::string mismatch = "authentication failed: the GCM tag does not match (wrong key or altered data)";
  auto ciphertext = from_hex(GetParam().ciphertext);
  auto bad_tag = tag();
  bad_tag[15] ^= 1;
  EXPECT_EQ(aes256_gcm_decrypt(key(), nonce(), ciphertext, bad_tag).error(), mismatch);
  auto bad_key = key();
  bad_key[0] ^= 0x80;
  EXPECT_EQ(aes256_gcm_decrypt(bad_key, nonce(), ciphertext, tag()).error(), mismatch);
  auto bad_nonce = nonce();
  bad_nonce[11] ^= 1;
  EXPECT_EQ(aes256_gcm_decrypt(key(), bad_nonce, ciphertext, tag()).error(), mismatch);
  // Skipped for the empty-plaintext vector, which has no ciphertext byte to change or drop.
  if (!ciphertext.empty()) {
    ciphertext.back() ^= 1;
    EXPECT_EQ(aes256_gcm_decrypt(key(), nonce(), ciphertext, tag()).error(), mismatch);
    ciphertext.pop_back();
    // Only failure is required for the shortened ciphertext, not a particular text.
    EXPECT_FALSE(aes256_gcm_decrypt(key(), nonce(), ciphertext, tag())) << "a shortened ciphertext";
  }
}

const char* kZeroKey = "0000000000000000000000000000000000000000000000000000000000000000";
// The empty case checks the tag alone, and the four-block case runs 64 bytes of plaintext through
// the cipher.
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, AesGcm,
    testing::Values(
        Vector{"empty_plaintext", kZeroKey, "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        Vector{"one_zero_block", kZeroKey, "000000000000000000000000", "00000000000000000000000000000000",
               "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        Vector{"four_blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
               "cafebabefacedbaddecaf888",
               "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
               "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
               "b094dac5d93471bdec1a502270e3cc6c"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemRandom, GivesFreshBytesEachTime) {
  GcmNonce a{}, b{};
  ASSERT_TRUE(system_random_bytes(a));
  ASSERT_TRUE(system_random_bytes(b));
  // The two draws must differ and the first must not be all zeros, either of which happening by
  // chance is vanishingly unlikely.
  EXPECT_NE(a, b);
  EXPECT_NE(a, GcmNonce{});
}

}  // namespace
