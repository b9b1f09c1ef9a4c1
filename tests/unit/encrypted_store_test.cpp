// The encrypted value store on real SQLite database files, with the key and the random
// source given by the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/base64.h"
#include "base/sqlite_error_text.h"
#include "base/utf.h"
#include "hardware_protector/encrypted_store.h"
#include "test_support.h"

namespace {

// Blank runs matching the indentation inside the stored SQL texts: 20 before each column, 16
// before the closing parenthesis, 25 before each continued clause.
const std::string kBlanks20(20, ' '), kBlanks16(16, ' '), kBlanks25(25, ' ');

HardwareKey key_of(std::uint8_t fill) {
  HardwareKey k;
  k.fill(fill);
  return k;
}

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// value() throws if the path cannot be converted to UTF-8; the connection is closed when the
// pointer goes out of scope.
Connection open_database(const std::wstring& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(utf16_to_utf8(path).value().c_str(), &raw, flags, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << (raw ? sqlite3_errmsg(raw) : "no connection");
  return Connection(raw, sqlite3_close);
}

class Store : public testing::Test {
 protected:
  // Members initialise in declaration order, so dir exists before path names a file in it and path
  // is set before db opens that file.
  TempDir dir;
  std::wstring path = dir.file(L"dat.db");
  Connection db = open_database(path);
  int key_requests = 0;
  std::expected<HardwareKey, std::string> key = key_of(0x42);
  // The key source counts its calls and returns the current `key` member, so a test can replace or
  // break the key after setup; nonces come from the real random source.
  EncryptedStoreSources sources{[this]() {
                                  ++key_requests;
                                  return key;
                                },
                                system_random_bytes};

  void exec(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
  }
  // One column of the first row, or "<no row>".
  std::string query_text(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> s(raw, sqlite3_finalize);
    // A failed prepare leaves raw null and the step then fails too, so a missing table also reads
    // as "<no row>".
    if (sqlite3_step(raw) != SQLITE_ROW) return "<no row>";
    const auto* text = sqlite3_column_text(raw, 0);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(raw, 0)) : "<null>";
  }
  bool table_exists() { return query_text("SELECT name FROM sqlite_master WHERE name = 'encrypted_storage'") != "<no row>"; }
  void put_row(const std::string& name, const std::string& nonce, const std::string& ciphertext, const std::string& tag) {
    exec("INSERT OR REPLACE INTO encrypted_storage VALUES ('" + name + "', '" + nonce + "', '" + ciphertext + "', '" +
         tag + "')");
  }
  // Seals a value under a chosen key and inserts it directly, so a row can be sealed under a key
  // other than the one the sources give.
  void put_sealed(const std::string& name, std::string_view plaintext, const HardwareKey& under) {
    ASSERT_TRUE(ensure_encrypted_storage_table(db.get()));
    const auto sealed = encrypt_value(plaintext, under);
    ASSERT_TRUE(sealed) << sealed.error();
    put_row(name, sealed->nonce_b64, sealed->ciphertext_b64, sealed->tag_b64);
  }
};

TEST(StoreStatements, AreExactlyTheShippedTexts) {
  // The texts must match byte for byte, blanks and line ends included; the table text is 243
  // characters long.
  EXPECT_EQ(kEncryptedStorageTableSql, "CREATE TABLE IF NOT EXISTS encrypted_storage (\n" + kBlanks20 +
                                           "key TEXT PRIMARY KEY,\n" + kBlanks20 + "nonce_b64 TEXT NOT NULL,\n" +
                                           kBlanks20 + "ciphertext_b64 TEXT NOT NULL,\n" + kBlanks20 +
                                           "tag_b64 TEXT NOT NULL\n" + kBlanks16 + ")");
  EXPECT_EQ(kEncryptedStorageTableSql.size(), 243u);
  EXPECT_EQ(kEncryptedValueInsertSql, "INSERT OR REPLACE INTO encrypted_storage (key, nonce_b64, ciphertext_b64, tag_b64) \n" +
                                          kBlanks25 + "VALUES (?, ?, ?, ?)");
  EXPECT_EQ(kEncryptedValueSelectSql, "SELECT nonce_b64, ciphertext_b64, tag_b64 \n" + kBlanks25 +
                                          "FROM encrypted_storage \n" + kBlanks25 + "WHERE key = ?");
}

TEST_F(Store, FirstGetCreatesTheTableAndAnswersNoneWithoutTheKey) {
  // A missing row is answered before any key request, and the table is created as a side effect of
  // the read.
  const auto got = get_encrypted_value(db.get(), "never stored", sources);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_EQ(key_requests, 0);
  // SQLite keeps the statement's text, without its IF NOT EXISTS.
  EXPECT_EQ(query_text("SELECT sql FROM sqlite_master WHERE name = 'encrypted_storage'"),
            "CREATE TABLE encrypted_storage (\n" + kBlanks20 + "key TEXT PRIMARY KEY,\n" + kBlanks20 +
                "nonce_b64 TEXT NOT NULL,\n" + kBlanks20 + "ciphertext_b64 TEXT NOT NULL,\n" + kBlanks20 +
                "tag_b64 TEXT NOT NULL\n" + kBlanks16 + ")");
}

TEST_F(Store, ValueRoundTripsAndOnlyTheNameIsInTheClear) {
  const std::string value = "secret value \xE2\x82\xAC";
  ASSERT_TRUE(set_encrypted_value(db.get(), "token", value, sources));
  EXPECT_EQ(get_encrypted_value(db.get(), "token", sources).value(), value);
  // One key request for the write and one for the read.
  EXPECT_EQ(key_requests, 2);

  EXPECT_EQ(query_text("SELECT count(*) FROM encrypted_storage"), "1");
  const std::string nonce = query_text("SELECT nonce_b64 FROM encrypted_storage WHERE key = 'token'");
  const std::string ciphertext = query_text("SELECT ciphertext_b64 FROM encrypted_storage WHERE key = 'token'");
  const std::string tag = query_text("SELECT tag_b64 FROM encrypted_storage WHERE key = 'token'");
  // A 12-byte nonce gives 16 symbols; a 16-byte tag gives 24, the last two pads because 16 = 5 * 3
  // + 1; the ciphertext decodes to as many bytes as the value has.
  EXPECT_EQ(nonce.size(), 16u);
  EXPECT_EQ(base64_decode(ciphertext).value().size(), value.size());
  EXPECT_EQ(tag.size(), 24u);
  EXPECT_EQ(tag.substr(22), "==");
  for (const auto& column : {nonce, ciphertext, tag}) EXPECT_EQ(column.find("secret"), std::string::npos);
}

TEST_F(Store, SecondWriteReplacesAndEveryWriteHasItsOwnNonce) {
  ASSERT_TRUE(set_encrypted_value(db.get(), "k", "same", sources));
  const std::string first_nonce = query_text("SELECT nonce_b64 FROM encrypted_storage");
  ASSERT_TRUE(set_encrypted_value(db.get(), "k", "same", sources));
  EXPECT_EQ(query_text("SELECT count(*) FROM encrypted_storage"), "1");
  // Writing the same value again keeps one row but draws a new nonce.
  EXPECT_NE(query_text("SELECT nonce_b64 FROM encrypted_storage"), first_nonce);
  ASSERT_TRUE(set_encrypted_value(db.get(), "k", "second", sources));
  EXPECT_EQ(get_encrypted_value(db.get(), "k", sources).value(), "second");
}

TEST_F(Store, TwoByteValueGivesFourCiphertextSymbolsEndingInPadding) {
  // Two ciphertext bytes are 16 bits, filling three symbols (18 bits) and one pad.
  ASSERT_TRUE(set_encrypted_value(db.get(), "k", "ab", sources));
  const std::string ciphertext = query_text("SELECT ciphertext_b64 FROM encrypted_storage");
  EXPECT_EQ(ciphertext.size(), 4u);
  EXPECT_EQ(ciphertext.back(), '=');
}

TEST_F(Store, NamesAreExactValuesUntrimmed) {
  // Names match exactly, blanks and case included, and the value keeps its blanks and line end.
  ASSERT_TRUE(set_encrypted_value(db.get(), " name ", "  padded value\n", sources));
  EXPECT_EQ(get_encrypted_value(db.get(), "name", sources).value(), std::nullopt);
  EXPECT_EQ(get_encrypted_value(db.get(), " Name ", sources).value(), std::nullopt);
  EXPECT_EQ(get_encrypted_value(db.get(), " name ", sources).value(), "  padded value\n");
}

struct Blank {
  const char* name;
  std::string key, value, error;
};
class BlankInput : public Store, public testing::WithParamInterface<Blank> {};

// Blank checks run before the table is created or the key requested; the key is checked first, so
// a blank key with an empty value reports the key.
TEST_P(BlankInput, IsRefusedBeforeTheTableOrTheKey) {
  const auto set = set_encrypted_value(db.get(), GetParam().key, GetParam().value, sources);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), GetParam().error);
  EXPECT_FALSE(table_exists());
  EXPECT_EQ(key_requests, 0);
}

// Blank means whitespace only, including the multi-byte characters in the Unicode cases.
INSTANTIATE_TEST_SUITE_P(
    Table, BlankInput,
    testing::Values(Blank{"empty_key", "", "v", "Key cannot be empty"},
                    Blank{"blank_key", " \t\r\n", "v", "Key cannot be empty"},
                    Blank{"unicode_blank_key", "\xE3\x80\x80\xC2\xA0", "v", "Key cannot be empty"},
                    Blank{"key_checked_first", " ", "", "Key cannot be empty"},
                    Blank{"empty_value", "k", "", "Value cannot be empty"},
                    Blank{"blank_value", "k", "\xE2\x80\xA8 \x0B", "Value cannot be empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, KeyErrorIsAnsweredUnchangedButNotForAMissingName) {
  ASSERT_TRUE(set_encrypted_value(db.get(), "k", "v", sources));
  // The key source's error text is returned unchanged by both write and read, but a name with no
  // row never asks for the key.
  key = std::unexpected("Hex string is too short");
  EXPECT_EQ(set_encrypted_value(db.get(), "k", "new", sources).error(), "Hex string is too short");
  EXPECT_EQ(get_encrypted_value(db.get(), "k", sources).error(), "Hex string is too short");
  EXPECT_EQ(get_encrypted_value(db.get(), "other", sources).value(), std::nullopt);
}

TEST_F(Store, WithoutANonceNothingIsWritten) {
  // The table exists but stays empty: the nonce draw fails before any insert, and its error is
  // prefixed with the step.
  sources.random_bytes = [](std::span<std::uint8_t>) -> std::expected<void, std::string> {
    return std::unexpected("BCryptGenRandom failed with NTSTATUS 0xC0000001");
  };
  const auto set = set_encrypted_value(db.get(), "k", "v", sources);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Failed to draw a nonce from the system random source: BCryptGenRandom failed with NTSTATUS 0xC0000001");
  EXPECT_EQ(query_text("SELECT count(*) FROM encrypted_storage"), "0");
}

TEST_F(Store, RowUnderAnotherKeyIsADecryptionError) {
  // Sealed under a different fill byte, the row fails the GCM tag check.
  put_sealed("k", "v", key_of(0x01));
  EXPECT_EQ(get_encrypted_value(db.get(), "k", sources).error(),
            "Failed to decrypt value: authentication failed: the GCM tag does not match (wrong key or altered data)");
}

TEST_F(Store, DecryptedBytesThatAreNotUtf8AreAnError) {
  // Encryption accepts any bytes; the UTF-8 check runs on the decrypted bytes, index 2 being the
  // 0xFF after "ok".
  put_sealed("k", "ok\xFFno", key_of(0x42));
  EXPECT_EQ(get_encrypted_value(db.get(), "k", sources).error(),
            "Failed to decrypt value: the decrypted value is not valid UTF-8: invalid byte at index 2");
}

TEST_F(Store, NullColumnCannotBeRead) {
  // Columns without NOT NULL let each row hold one NULL: a in the nonce, b in the ciphertext, c in
  // the tag. Each null is found while the row is read, before the key is requested.
  exec("CREATE TABLE encrypted_storage (key TEXT PRIMARY KEY, nonce_b64, ciphertext_b64, tag_b64)");
  exec("INSERT INTO encrypted_storage VALUES ('a', NULL, '', 'x'), ('b', 'AAAAAAAAAAAAAAAA', NULL, 'x'), "
       "('c', 'AAAAAAAAAAAAAAAA', '', NULL)");
  EXPECT_EQ(get_encrypted_value(db.get(), "a", sources).error(), "Failed to read nonce: cannot read a text column");
  EXPECT_EQ(get_encrypted_value(db.get(), "b", sources).error(), "Failed to read ciphertext: cannot read a text column");
  EXPECT_EQ(get_encrypted_value(db.get(), "c", sources).error(), "Failed to read tag: cannot read a text column");
  EXPECT_EQ(key_requests, 0);
}

TEST_F(Store, TableOfAnotherShapeFailsToPrepare) {
  // IF NOT EXISTS keeps this one-column table, so the later statements fail when prepared, with
  // SQLite's message and code.
  exec("CREATE TABLE encrypted_storage (key TEXT PRIMARY KEY)");
  EXPECT_EQ(set_encrypted_value(db.get(), "k", "v", sources).error(),
            "Failed to prepare statement: table encrypted_storage has no column named nonce_b64 (code 1)");
  EXPECT_EQ(get_encrypted_value(db.get(), "k", sources).error(), "Failed to prepare query: no such column: nonce_b64 (code 1)");
}

TEST_F(Store, ReadOnlyDatabaseFailsToCreateAndToWrite) {
  // The first connection is closed before opening read-only. With no table, even a read fails
  // because it first tries to create the table; once the table exists, a read-only get succeeds
  // and only the write fails, at execution.
  db.reset();
  {
    const Connection read_only = open_database(path, SQLITE_OPEN_READONLY);
    EXPECT_EQ(set_encrypted_value(read_only.get(), "k", "v", sources).error(),
              "Failed to create table: attempt to write a readonly database (code 8)");
    EXPECT_EQ(get_encrypted_value(read_only.get(), "k", sources).error(),
              "Failed to create table: attempt to write a readonly database (code 8)");
  }
  db = open_database(path);
  ASSERT_TRUE(set_encrypted_value(db.get(), "k", "v", sources));
  db.reset();
  const Connection read_only = open_database(path, SQLITE_OPEN_READONLY);
  EXPECT_EQ(set_encrypted_value(read_only.get(), "k", "new", sources).error(),
            "Failed to execute statement: attempt to write a readonly database (code 8)");
  EXPECT_EQ(get_encrypted_value(read_only.get(), "k", sources).value(), "v") << "the old row is kept";
}

TEST(SqliteErrorText, NamesTheCallsCodeWhenTheConnectionHasNone) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const Connection db(raw, sqlite3_close);
  // A fresh connection has no error of its own, so the text falls back to the code passed in.
  EXPECT_EQ(sqlite_error_text(db.get(), SQLITE_MISUSE), "an SQLite error (code 21)");
}

struct Row {
  const char* name;
  std::string nonce, ciphertext, tag, error;
};
class DecryptChecks : public testing::TestWithParam<Row> {};

TEST_P(DecryptChecks, ComeInTheirOrder) {
  // decrypt_value is called directly with a fixed key, so only the checks on the stored columns
  // are exercised.
  const auto plain = decrypt_value(GetParam().nonce, GetParam().ciphertext, GetParam().tag, key_of(0x42));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), GetParam().error);
}

// kNonce decodes to 12 bytes and kTag to 16, the lengths the checks require.
const std::string kNonce = "AAAAAAAAAAAAAAAA", kTag = "AAAAAAAAAAAAAAAAAAAAAA==";
// All three Base64 decodes come before any length check, and the nonce length comes before the tag
// length. Worked lengths: "AAAAAAAAAAA=" is 8 bytes, kNonce plus "AAAA" is 15, "AAAA" is 3, and 20
// symbols of tag are 15 bytes. Only when both lengths pass is the tag itself checked.
INSTANTIATE_TEST_SUITE_P(
    Table, DecryptChecks,
    testing::Values(
        Row{"nonce_not_base64", "AAAA AAAAAAAAAAA", "", kTag, "invalid Base64 symbol 0x20 at offset 4"},
        Row{"ciphertext_error_before_nonce_length", "AAAA", "Zg", kTag, "invalid Base64 length 2: not a multiple of 4"},
        Row{"tag_error_before_nonce_length", "AAAA", "", "AA=A", "invalid Base64 padding at offset 2"},
        Row{"nonce_too_short", "AAAAAAAAAAA=", "", kTag, "Nonce must be 12 bytes (after Base64 decode)."},
        Row{"nonce_too_long", kNonce + "AAAA", "", kTag, "Nonce must be 12 bytes (after Base64 decode)."},
        Row{"nonce_length_before_tag_length", "AAAA", "", "AAAA", "Nonce must be 12 bytes (after Base64 decode)."},
        Row{"tag_too_short", kNonce, "", "AAAAAAAAAAAAAAAAAAAA", "GCM tag must be 16 bytes (after Base64 decode)."},
        Row{"tag_of_all_zeros", kNonce, "", kTag,
            "authentication failed: the GCM tag does not match (wrong key or altered data)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
