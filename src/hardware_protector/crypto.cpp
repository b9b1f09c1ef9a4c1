/*
 * Wraps the system's BCrypt for SHA-256, random bytes and AES-256-GCM, and turns each failing
 * NTSTATUS into an error text that names the call. Hashing and the cipher use fixed algorithm
 * pseudo-handles, so no provider is opened. Each encrypt or decrypt builds a fresh key object from
 * the 32 secret bytes, held by GcmKey so that every return path destroys it. Lengths are checked
 * against ULONG first, because BCrypt takes ULONG sizes.
 */
#include "hardware_protector/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <limits>

namespace {

// The algorithm pseudo-handles of Windows 10: no provider to open or close per call.
// MinGW's bcrypt.h does not carry them yet.
const BCRYPT_ALG_HANDLE kSha256Algorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(0x00000041);
const BCRYPT_ALG_HANDLE kAesGcmAlgorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(0x000001e1);

constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002);

// Gives, for example, "BCryptHash failed with NTSTATUS 0x" followed by eight hex digits; snprintf
// cuts off anything past 96 bytes rather than overrun.
std::string status_error(const char* call, NTSTATUS status) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed with NTSTATUS 0x%08lX", call, static_cast<unsigned long>(status));
  return buf;
}

// BCrypt lengths are ULONG, so a larger size_t would be cut short when passed; each caller rejects
// such a length before calling.
bool fits_ulong(size_t n) { return n <= std::numeric_limits<ULONG>::max(); }

// Owns one BCrypt key handle. Copying is deleted so the handle is destroyed exactly once, and the
// destructor skips a null handle, so a key that was never made frees nothing.
class GcmKey {
 public:
  GcmKey() = default;
  GcmKey(const GcmKey&) = delete;
  GcmKey& operator=(const GcmKey&) = delete;
  ~GcmKey() {
    if (handle) BCryptDestroyKey(handle);
  }
  BCRYPT_KEY_HANDLE handle = nullptr;
};

// No key-object buffer is passed (nullptr, 0), so BCrypt allocates the key object itself. The
// const_cast only fits BCrypt's non-const parameter.
std::expected<void, std::string> make_key(GcmKey& key, const AesKey& secret) {
  const NTSTATUS status = BCryptGenerateSymmetricKey(kAesGcmAlgorithm, &key.handle, nullptr, 0,
                                                     const_cast<PUCHAR>(secret.data()), secret.size(), 0);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_error("BCryptGenerateSymmetricKey", status));
  return {};
}

// The returned info points into `nonce` and `tag`, so both must outlive the BCrypt call that uses
// it. Encryption writes the tag there, and decryption reads it from there.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(const GcmNonce& nonce, GcmTag& tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce.data());
  info.cbNonce = nonce.size();
  info.pbTag = tag.data();
  info.cbTag = tag.size();
  return info;
}

// BCrypt wants a buffer address even for empty data.
PUCHAR data_or_dummy(const std::uint8_t* p) {
  // Static, so the address stays valid after the function returns.
  static std::uint8_t dummy = 0;
  return const_cast<PUCHAR>(p ? p : &dummy);
}

}  // namespace

std::expected<Sha256Digest, std::string> sha256(std::span<const std::uint8_t> data) {
  if (!fits_ulong(data.size())) return std::unexpected("SHA-256 input is too long");
  Sha256Digest digest;
  const NTSTATUS status =
      BCryptHash(kSha256Algorithm, nullptr, 0, data_or_dummy(data.data()), data.size(), digest.data(), digest.size());
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_error("BCryptHash", status));
  return digest;
}

std::expected<void, std::string> system_random_bytes(std::span<std::uint8_t> out) {
  const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), out.size(), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_error("BCryptGenRandom", status));
  return {};
}

std::expected<GcmSealed, std::string> aes256_gcm_encrypt(const AesKey& secret, const GcmNonce& nonce,
                                                         std::span<const std::uint8_t> plaintext) {
  if (!fits_ulong(plaintext.size())) return std::unexpected("AES-256-GCM plaintext is too long");
  GcmKey key;
  if (auto made = make_key(key, secret); !made) return std::unexpected(made.error());
  // GCM adds no padding, so the ciphertext is exactly as long as the plaintext, which the check on
  // `written` confirms.
  GcmSealed sealed{std::vector<std::uint8_t>(plaintext.size()), {}};
  auto info = mode_info(nonce, sealed.tag);
  ULONG written = 0;
  const NTSTATUS status = BCryptEncrypt(key.handle, data_or_dummy(plaintext.data()), plaintext.size(), &info, nullptr,
                                        0, data_or_dummy(sealed.ciphertext.data()), sealed.ciphertext.size(),
                                        &written, 0);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_error("BCryptEncrypt", status));
  if (written != plaintext.size()) return std::unexpected("BCryptEncrypt gave a ciphertext of unexpected length");
  return sealed;
}

std::expected<std::vector<std::uint8_t>, std::string> aes256_gcm_decrypt(const AesKey& secret, const GcmNonce& nonce,
                                                                         std::span<const std::uint8_t> ciphertext,
                                                                         const GcmTag& tag) {
  if (!fits_ulong(ciphertext.size())) return std::unexpected("AES-256-GCM ciphertext is too long");
  GcmKey key;
  if (auto made = make_key(key, secret); !made) return std::unexpected(made.error());
  // The copy gives mode_info the non-const tag buffer it takes and leaves the caller's tag
  // untouched.
  GcmTag tag_copy = tag;
  auto info = mode_info(nonce, tag_copy);
  std::vector<std::uint8_t> plaintext(ciphertext.size());
  ULONG written = 0;
  const NTSTATUS status = BCryptDecrypt(key.handle, data_or_dummy(ciphertext.data()), ciphertext.size(), &info,
                                        nullptr, 0, data_or_dummy(plaintext.data()), plaintext.size(), &written, 0);
  // Tested before the general success check, so a wrong key or altered data gets its own message
  // instead of a raw status.
  if (status == kAuthTagMismatch)
    return std::unexpected("authentication failed: the GCM tag does not match (wrong key or altered data)");
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_error("BCryptDecrypt", status));
  // Trims the result to the length BCrypt reports having written.
  plaintext.resize(written);
  return plaintext;
}
