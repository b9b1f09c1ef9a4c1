// The local API's SQL and encrypted-store calls beside plain SQLite on the same file:
//  - exec_db_query + write_reply (the reply JSON) for 10 000 rows x 5 text columns, beside a
//    sqlite3_step loop that only reads the same columns (goal <= 2x);
//  - get_encrypted_value with the key at hand (as once the key is cached), beside the same
//    SELECT without decryption.
// Each figure is the median of several repeats after one warm-up pass.
//
//   bench_db_query.exe DATABASE_FILE [repeats]    (the file is made anew; default 9 repeats)
//
// bench/db_query.sh runs it under Wine and adds Debian's `sqlite3 -json` on the same file.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "function_call/local_api_calls.h"
#include "function_call/json_text.h"
#include "function_call/reply.h"
#include "hardware_protector/encrypted_store.h"

namespace {

constexpr int kRows = 10000;
constexpr int kStoredValues = 100;
constexpr int kLookupsPerRepeat = 2000;
const std::string kSelectRows = "SELECT a, b, c, d, e FROM bench_rows";

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_db_query: %s\n", what.c_str());
  std::exit(1);
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) die(std::string(sql) + ": " + (error ? error : "?"));
}

// Texts of the kinds pages keep: names with non-ASCII letters, times, notes with quotes,
// longer prose and ids.
void fill_rows(sqlite3* db) {
  exec(db, "CREATE TABLE bench_rows (a TEXT, b TEXT, c TEXT, d TEXT, e TEXT)");
  exec(db, "BEGIN");
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO bench_rows VALUES (?, ?, ?, ?, ?)", -1, &s, nullptr) != SQLITE_OK)
    die(sqlite3_errmsg(db));
  for (int r = 0; r < kRows; ++r) {
    char col[5][96];
    std::snprintf(col[0], sizeof col[0], "Jos\xc3\xa9 M\xc3\xbcller-%06d", r);
    std::snprintf(col[1], sizeof col[1], "2024-%02d-%02dT%02d:%02d:00Z", r % 12 + 1, r % 28 + 1, r % 24, r % 60);
    std::snprintf(col[2], sizeof col[2], "note \"%d\" for the visit\tof row %d", r * 7, r);
    std::snprintf(col[3], sizeof col[3], "Lorem ipsum dolor sit amet, consectetur adipiscing elit %d.", r);
    std::snprintf(col[4], sizeof col[4], "%08x-%04x-%04x-%012x", r * 2654435761u, r % 65536, (r * 31) % 65536, r * 97);
    for (int c = 0; c < 5; ++c) sqlite3_bind_text(s, c + 1, col[c], -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  exec(db, "COMMIT");
}

// Reads every column as text, as exec_db_query does, and keeps nothing.
size_t plain_step_loop(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, kSelectRows.c_str(), -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  size_t bytes = 0;
  while (sqlite3_step(s) == SQLITE_ROW)
    for (int c = 0; c < 5; ++c) {
      if (!sqlite3_column_text(s, c)) die("NULL column");
      bytes += static_cast<size_t>(sqlite3_column_bytes(s, c));
    }
  sqlite3_finalize(s);
  return bytes;
}

// The reply written independently, straight from SQLite's texts: what exec_db_query must give.
std::string expected_reply(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, kSelectRows.c_str(), -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  std::string out = "{\"callId\":1,\"result\":[";
  for (bool first = true; sqlite3_step(s) == SQLITE_ROW; first = false) {
    out += first ? "[" : ",[";
    for (int c = 0; c < 5; ++c) {
      if (c > 0) out += ',';
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
      append_json_string(out, std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(s, c))));
    }
    out += ']';
  }
  out += "]}";
  sqlite3_finalize(s);
  return out;
}

std::string stored_key(int i) { return "bench-key-" + std::to_string(i % kStoredValues); }

// The store's SELECT, bound and read like get_encrypted_value, without decryption.
size_t plain_select(sqlite3* db, const std::string& key) {
  sqlite3_stmt* s = nullptr;
  const std::string_view sql = kEncryptedValueSelectSql;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  sqlite3_bind_text64(s, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (sqlite3_step(s) != SQLITE_ROW) die("stored value missing");
  size_t bytes = 0;
  for (int c = 0; c < 3; ++c) {
    const auto* text = sqlite3_column_text(s, c);
    bytes += std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, c)).size();
  }
  sqlite3_finalize(s);
  return bytes;
}

void row(const char* name, double value, const char* unit, const std::string& note = {}) {
  std::printf("  %-34s %10.3f %-3s %s\n", name, value, unit, note.c_str());
}

std::string ratio_note(double ratio, double goal) {
  char text[64];
  std::snprintf(text, sizeof text, "ratio %.2f (goal <= %.1f)%s", ratio, goal, ratio <= goal ? "" : "  MISSED");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_db_query.exe DATABASE_FILE [repeats]");
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  DeleteFileA(argv[1]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) die(std::string("cannot open ") + argv[1]);

  fill_rows(db);
  HardwareKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const EncryptedStoreSources sources{.hardware_key = [key]() -> std::expected<HardwareKey, std::string> { return key; }};
  for (int i = 0; i < kStoredValues; ++i) {
    const std::string value = "{\"token\":\"" + std::string(48, static_cast<char>('a' + i % 26)) + "\",\"n\":" +
                              std::to_string(i) + "}";
    if (auto set = set_encrypted_value(db, stored_key(i), value, sources); !set) die(set.error());
  }

  // Rows: one warm-up pass, then the repeats, each way in turn on the same file.
  std::vector<double> plain, query, reply, release, both;
  size_t reply_bytes = 0, text_bytes = 0;
  for (int r = -1; r < repeats; ++r) {
    auto t = Clock::now();
    text_bytes = plain_step_loop(db);
    const double plain_ms = ms_since(t);

    t = Clock::now();
    auto rows = exec_db_query(db, kSelectRows, {});
    const double query_ms = ms_since(t);
    if (!rows) die(rows.error());
    if (rows->count != static_cast<size_t>(kRows)) die("wrong row count");
    // As the handler does it: the rows become the call's outcome, written, then let go.
    auto outcome = std::make_optional<ReplyOutcome>(ReplyValue(std::move(*rows)));
    t = Clock::now();
    std::string json = write_reply(1, std::move(*outcome));
    const double reply_ms = ms_since(t);
    t = Clock::now();
    outcome.reset();
    const double free_ms = ms_since(t);
    reply_bytes = json.size();
    if (r < 0 && json != expected_reply(db)) die("the reply differs from the expected one");
    keep_reply_buffer(std::move(json));  // as the handler does once the reply is sent
    if (r < 0) continue;
    plain.push_back(plain_ms);
    query.push_back(query_ms);
    reply.push_back(reply_ms);
    release.push_back(free_ms);
    both.push_back(query_ms + reply_ms + free_ms);
  }

  // Encrypted values: per call, each repeat a run of lookups over the stored names.
  std::vector<double> select_us, get_us, table_us, decrypt_us;
  for (int r = -1; r < repeats; ++r) {
    auto t = Clock::now();
    size_t sink = 0;
    for (int i = 0; i < kLookupsPerRepeat; ++i) sink += plain_select(db, stored_key(i));
    const double select_per_call = ms_since(t) * 1000 / kLookupsPerRepeat;

    t = Clock::now();
    for (int i = 0; i < kLookupsPerRepeat; ++i) {
      auto value = get_encrypted_value(db, stored_key(i), sources);
      if (!value || !*value) die(value ? "stored value missing" : value.error());
      sink += (*value)->size();
    }
    const double get_per_call = ms_since(t) * 1000 / kLookupsPerRepeat;

    // Where the difference goes: the table statement run on every call, and the decryption.
    t = Clock::now();
    for (int i = 0; i < kLookupsPerRepeat; ++i)
      if (!ensure_encrypted_storage_table(db)) die("table statement failed");
    const double table_per_call = ms_since(t) * 1000 / kLookupsPerRepeat;
    auto sealed = encrypt_value("{\"token\":\"" + std::string(48, 'q') + "\",\"n\":1}", key);
    if (!sealed) die(sealed.error());
    t = Clock::now();
    for (int i = 0; i < kLookupsPerRepeat; ++i)
      if (!decrypt_value(sealed->nonce_b64, sealed->ciphertext_b64, sealed->tag_b64, key)) die("decrypt failed");
    const double decrypt_per_call = ms_since(t) * 1000 / kLookupsPerRepeat;
    if (sink == 0) die("nothing read");
    if (r < 0) continue;
    select_us.push_back(select_per_call);
    get_us.push_back(get_per_call);
    table_us.push_back(table_per_call);
    decrypt_us.push_back(decrypt_per_call);
  }
  sqlite3_close(db);

  const double plain_ms = median(plain), both_ms = median(both);
  std::printf("SQL reply: %d rows x 5 text columns (%zu text bytes, reply %zu bytes), median of %d\n", kRows,
              text_bytes, reply_bytes, repeats);
  row("plain sqlite3_step loop", plain_ms, "ms");
  row("exec_db_query", median(query), "ms");
  row("write_reply", median(reply), "ms");
  row("freeing the rows", median(release), "ms");
  row("exec_db_query + write_reply + free", both_ms, "ms", ratio_note(both_ms / plain_ms, 2));

  const double select = median(select_us), get = median(get_us);
  const double allowed = 1.3 * select;
  char note[96];
  std::snprintf(note, sizeof note, "ratio %.2f (goal <= 1.3)%s", get / select, get <= allowed ? "" : "  MISSED");
  std::printf("Encrypted value: per call, %d lookups of %d stored values, key at hand, median of %d\n",
              kLookupsPerRepeat, kStoredValues, repeats);
  row("same SELECT, no decryption", select, "us");
  row("get_encrypted_value", get, "us", note);
  row("  table statement alone", median(table_us), "us");
  row("  decrypt_value alone", median(decrypt_us), "us");
  std::fflush(stdout);
  return 0;
}
