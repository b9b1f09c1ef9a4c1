#pragma once
// Values kept encrypted under the hardware-bound key in the table encrypted_storage: only the
// name is stored in the clear; nonce, ciphertext and GCM tag are stored as Base64.
#include <sqlite3.h>

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hardware_protector/crypto.h"
#include "hardware_protector/hardware_key.h"

extern const std::string_view kEncryptedStorageTableSql;
extern const std::string_view kEncryptedValueInsertSql;
extern const std::string_view kEncryptedValueSelectSql;

struct EncryptedValue {
  std::string nonce_b64;
  std::string ciphertext_b64;
  std::string tag_b64;
};

using RandomBytes = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;

// What the store takes from the rest of the program; tests put fakes in.
struct EncryptedStoreSources {
  std::function<std::expected<HardwareKey, std::string>()> hardware_key = [] { return get_hardware_key(); };
  RandomBytes random_bytes = system_random_bytes;
};

std::expected<void, std::string> ensure_encrypted_storage_table(sqlite3* connection);

// A fresh 12-byte nonce from `random_bytes` for every call; without one nothing is encrypted.
std::expected<EncryptedValue, std::string> encrypt_value(
    std::string_view plaintext, const HardwareKey& key, const RandomBytes& random_bytes = system_random_bytes);
std::expected<std::string, std::string> decrypt_value(std::string_view nonce_b64, std::string_view ciphertext_b64,
                                                      std::string_view tag_b64, const HardwareKey& key);

// The setEncryptedValue call: nothing on success, else the error text for the page.
std::expected<void, std::string> set_encrypted_value(sqlite3* connection, std::string_view key, std::string_view value,
                                                     const EncryptedStoreSources& sources = {});
// The getEncryptedValue call: the stored text, none when no row has that name, or the error.
std::expected<std::optional<std::string>, std::string> get_encrypted_value(sqlite3* connection, std::string_view key,
                                                                           const EncryptedStoreSources& sources = {});
