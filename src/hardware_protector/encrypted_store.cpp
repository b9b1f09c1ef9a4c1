#include "hardware_protector/encrypted_store.h"

#include <algorithm>
#include <memory>

#include "base/base64.h"
#include "base/sqlite_error_text.h"
#include "base/utf.h"
#include "base/white_space.h"

// SQLite keeps the table statement in its schema, so its text stays exactly as first shipped.
const std::string_view kEncryptedStorageTableSql =
    "CREATE TABLE IF NOT EXISTS encrypted_storage (\n"
    "                    key TEXT PRIMARY KEY,\n"
    "                    nonce_b64 TEXT NOT NULL,\n"
    "                    ciphertext_b64 TEXT NOT NULL,\n"
    "                    tag_b64 TEXT NOT NULL\n"
    "                )";
const std::string_view kEncryptedValueInsertSql =
    "INSERT OR REPLACE INTO encrypted_storage (key, nonce_b64, ciphertext_b64, tag_b64) \n"
    "                         VALUES (?, ?, ?, ?)";
const std::string_view kEncryptedValueSelectSql =
    "SELECT nonce_b64, ciphertext_b64, tag_b64 \n"
    "                         FROM encrypted_storage \n"
    "                         WHERE key = ?";

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

std::expected<Statement, std::string> prepare(sqlite3* connection, std::string_view sql, const char* failure) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) return std::unexpected(failure + sqlite_error_text(connection, rc));
  return statement;
}

int bind_text(sqlite3_stmt* statement, int position, std::string_view text) {
  return sqlite3_bind_text64(statement, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::expected<std::string, std::string> column_text(sqlite3* connection, sqlite3_stmt* statement, int column,
                                                    const char* failure) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::unexpected(failure + std::string(kCannotReadTextColumn));
  const auto* text = sqlite3_column_text(statement, column);
  if (!text) return std::unexpected(failure + sqlite_error_text(connection, SQLITE_NOMEM));
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<void, std::string> check_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();)
    if (decode_utf8_at(text, pos) < 0)
      return std::unexpected("the decrypted value is not valid UTF-8: invalid byte at index " + std::to_string(pos));
  return {};
}

}  // namespace

std::expected<void, std::string> ensure_encrypted_storage_table(sqlite3* connection) {
  const std::string sql(kEncryptedStorageTableSql);
  const int rc = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected("Failed to create table: " + sqlite_error_text(connection, rc));
  return {};
}

std::expected<EncryptedValue, std::string> encrypt_value(std::string_view plaintext, const HardwareKey& key,
                                                         const RandomBytes& random_bytes) {
  // Never a fixed or repeated nonce: under GCM that would give away the values and the key's
  // authentication.
  GcmNonce nonce;
  if (auto drawn = random_bytes(nonce); !drawn)
    return std::unexpected("Failed to draw a nonce from the system random source: " + drawn.error());
  auto sealed = aes256_gcm_encrypt(key, nonce, bytes_of(plaintext));
  if (!sealed) return std::unexpected(sealed.error());
  return EncryptedValue{base64_encode(nonce), base64_encode(sealed->ciphertext), base64_encode(sealed->tag)};
}

std::expected<std::string, std::string> decrypt_value(std::string_view nonce_b64, std::string_view ciphertext_b64,
                                                      std::string_view tag_b64, const HardwareKey& key) {
  auto nonce = base64_decode(nonce_b64);
  if (!nonce) return std::unexpected(nonce.error());
  auto ciphertext = base64_decode(ciphertext_b64);
  if (!ciphertext) return std::unexpected(ciphertext.error());
  auto tag = base64_decode(tag_b64);
  if (!tag) return std::unexpected(tag.error());
  if (nonce->size() != GcmNonce().size()) return std::unexpected("Nonce must be 12 bytes (after Base64 decode).");
  if (tag->size() != GcmTag().size()) return std::unexpected("GCM tag must be 16 bytes (after Base64 decode).");
  GcmNonce nonce_bytes;
  std::copy(nonce->begin(), nonce->end(), nonce_bytes.begin());
  GcmTag tag_bytes;
  std::copy(tag->begin(), tag->end(), tag_bytes.begin());
  auto plaintext = aes256_gcm_decrypt(key, nonce_bytes, *ciphertext, tag_bytes);
  if (!plaintext) return std::unexpected(plaintext.error());
  std::string text(plaintext->begin(), plaintext->end());
  if (auto valid = check_utf8(text); !valid) return std::unexpected(valid.error());
  return text;
}

std::expected<void, std::string> set_encrypted_value(sqlite3* connection, std::string_view key, std::string_view value,
                                                     const EncryptedStoreSources& sources) {
  // Trimming only decides these two tests; name and value are kept exactly as given.
  if (trim_white_space(key).empty()) return std::unexpected("Key cannot be empty");
  if (trim_white_space(value).empty()) return std::unexpected("Value cannot be empty");
  if (auto table = ensure_encrypted_storage_table(connection); !table) return std::unexpected(table.error());
  const auto hardware_key = sources.hardware_key();
  if (!hardware_key) return std::unexpected(hardware_key.error());
  const auto sealed = encrypt_value(value, *hardware_key, sources.random_bytes);
  if (!sealed) return std::unexpected(sealed.error());

  auto statement = prepare(connection, kEncryptedValueInsertSql, "Failed to prepare statement: ");
  if (!statement) return std::unexpected(statement.error());
  sqlite3_stmt* s = statement->get();
  const std::string_view params[] = {key, sealed->nonce_b64, sealed->ciphertext_b64, sealed->tag_b64};
  for (int i = 0; i < 4; ++i)
    if (const int rc = bind_text(s, i + 1, params[i]); rc != SQLITE_OK)
      return std::unexpected("Failed to bind parameters: " + sqlite_error_text(connection, rc));
  if (const int rc = sqlite3_step(s); rc != SQLITE_DONE)
    return std::unexpected("Failed to execute statement: " + sqlite_error_text(connection, rc));
  return {};
}

namespace {

// The row of a name, read from a stepped SELECT; the hardware key is fetched only for a row.
std::expected<std::optional<std::string>, std::string> read_row(sqlite3* connection, sqlite3_stmt* s,
                                                                const EncryptedStoreSources& sources) {
  auto nonce = column_text(connection, s, 0, "Failed to read nonce: ");
  if (!nonce) return std::unexpected(nonce.error());
  auto ciphertext = column_text(connection, s, 1, "Failed to read ciphertext: ");
  if (!ciphertext) return std::unexpected(ciphertext.error());
  auto tag = column_text(connection, s, 2, "Failed to read tag: ");
  if (!tag) return std::unexpected(tag.error());

  // Only now: a name without a row never costs the hardware-hash child.
  const auto hardware_key = sources.hardware_key();
  if (!hardware_key) return std::unexpected(hardware_key.error());
  auto plaintext = decrypt_value(*nonce, *ciphertext, *tag, *hardware_key);
  if (!plaintext) return std::unexpected("Failed to decrypt value: " + plaintext.error());
  return std::move(*plaintext);
}

// The SELECT of a name, prepared, bound and stepped: the statement and SQLite's step result.
std::expected<std::pair<Statement, int>, std::string> select_row(sqlite3* connection, std::string_view key) {
  auto statement = prepare(connection, kEncryptedValueSelectSql, "Failed to prepare query: ");
  if (!statement) return std::unexpected(statement.error());
  if (const int rc = bind_text(statement->get(), 1, key); rc != SQLITE_OK)
    return std::unexpected("Failed to bind key: " + sqlite_error_text(connection, rc));
  const int rc = sqlite3_step(statement->get());
  return std::pair{std::move(*statement), rc};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> get_encrypted_value(sqlite3* connection, std::string_view key,
                                                                           const EncryptedStoreSources& sources) {
  // Every statement outside a transaction takes and drops the file's lock, which under Wine is
  // most of what a call costs. A SELECT that has found its row holds its read lock, so the
  // table statement run then needs none of its own and sees the same database. The outcome is
  // the one of the steps in their order: with the table there, the table statement does
  // nothing and cannot change the row; in every other case (no table yet, no row, any
  // failure) the early SELECT is dropped and the steps run one after the other.
  if (auto early = select_row(connection, key); early && early->second == SQLITE_ROW) {
    if (auto table = ensure_encrypted_storage_table(connection); !table) return std::unexpected(table.error());
    return read_row(connection, early->first.get(), sources);
  }

  if (auto table = ensure_encrypted_storage_table(connection); !table) return std::unexpected(table.error());
  auto selected = select_row(connection, key);
  if (!selected) return std::unexpected(selected.error());
  const auto& [statement, rc] = *selected;
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected("Failed to execute statement: " + sqlite_error_text(connection, rc));
  return read_row(connection, statement.get(), sources);
}
