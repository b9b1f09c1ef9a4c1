// The local-API calls that need no window: SQL for the page, the origin check, the message
// text that the handler logs, and the clipboard.
#include <windows.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "function_call/function_call.h"
#include "function_call/local_api_calls.h"
#include "function_call/reply.h"
#include "sql_rows_of.h"

namespace {

using namespace std::string_literals;

// Table rows are shown by their names.
template <class Row>
  requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

const auto case_name = [](const auto& info) { return std::string(info.param.name); };

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Connection open_memory_db() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection db(raw, sqlite3_close);
  EXPECT_EQ(rc, SQLITE_OK);
  return db;
}

// Rows or error as one readable text, so a failing comparison shows both sides.
std::string shown(const std::expected<SqlRows, std::string>& outcome) {
  if (!outcome) return "error: " + outcome.error();
  return outcome->json + " (" + std::to_string(outcome->count) + " rows)";
}
std::string shown(const std::expected<TextRows, std::string>& outcome) {
  if (!outcome) return "error: " + outcome.error();
  return shown(sql_rows(*outcome));
}

// What the database holds, read without the code under test; NULL shown as "NULL".
TextRows rows_of(sqlite3* db, const std::string& sql) {
  TextRows rows;
  char* error = nullptr;
  const auto collect = [](void* target, int n, char** values, char**) {
    auto& out = *static_cast<TextRows*>(target);
    out.emplace_back();
    for (int i = 0; i < n; ++i) out.back().emplace_back(values[i] ? values[i] : "NULL");
    return 0;
  };
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), collect, &rows, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  return rows;
}

// ---------------------------------------------------------------------------------------------
// exec_db_query

struct QueryCase {
  const char* name;
  std::string setup;  // run first, outside the code under test
  std::string sql;
  std::vector<std::string> params;
  std::expected<TextRows, std::string> expected;
  std::string check_sql = {};  // what the call left in the database
  TextRows check_rows = {};
};

class ExecDbQueryTable : public testing::TestWithParam<QueryCase> {};

TEST_P(ExecDbQueryTable, AnswersRowsOrTheExactError) {
  const QueryCase& c = GetParam();
  const Connection db = open_memory_db();
  if (!c.setup.empty()) {
    ASSERT_EQ(sqlite3_exec(db.get(), c.setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }

  EXPECT_EQ(shown(exec_db_query(db.get(), c.sql, c.params)), shown(c.expected));

  EXPECT_EQ(sqlite3_next_stmt(db.get(), nullptr), nullptr) << "the statement is finalised whatever the outcome";
  if (!c.check_sql.empty()) {
    EXPECT_EQ(shown(rows_of(db.get(), c.check_sql)), shown(c.check_rows));
  }
}

const std::string NO_STATEMENT = "error in sql: an SQLite error (code 21)";  // stepping nothing is a misuse

INSTANTIATE_TEST_SUITE_P(
    Table, ExecDbQueryTable,
    testing::Values(
        // Values as text.
        QueryCase{"integer_and_text", "", "SELECT 1, 'a'", {}, TextRows{{"1", "a"}}},
        QueryCase{"numbers_rendered_as_sqlite_does", "", "SELECT 1.5, 2.0, -7, 9223372036854775807, 1e300", {},
                  TextRows{{"1.5", "2.0", "-7", "9223372036854775807", "1.0e+300"}}},
        QueryCase{"empty_text_is_not_null", "", "SELECT '', x''", {}, TextRows{{"", ""}}},
        QueryCase{"rows_in_the_order_sqlite_gives",
                  "CREATE TABLE t(k); INSERT INTO t VALUES ('b'), ('c'), ('a');", "SELECT k FROM t ORDER BY k DESC",
                  {}, TextRows{{"c"}, {"b"}, {"a"}}},
        QueryCase{"query_without_rows", "CREATE TABLE t(k);", "SELECT k FROM t", {}, TextRows{}},
        QueryCase{"utf8_kept", "", "SELECT 'Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80'", {},
                  TextRows{{"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"}}},
        QueryCase{"invalid_utf8_in_a_stored_blob_becomes_replacement_characters",
                  "CREATE TABLE b(v BLOB); INSERT INTO b VALUES (x'61ff62c3');", "SELECT v FROM b", {},
                  TextRows{{"a\xEF\xBF\xBD" "b\xEF\xBF\xBD"}}},
        QueryCase{"text_read_up_to_its_first_nul", "", "SELECT CAST(x'610062' AS TEXT), 'z'", {},
                  TextRows{{"a", "z"}}},
        // NULL cannot be read as text; the column counts from 1, the row from 0.
        QueryCase{"null_in_the_second_column_of_the_first_row", "", "SELECT 1, NULL", {},
                  std::unexpected("failedn to read column 2 of row 0: cannot read a text column"s)},
        QueryCase{"null_in_a_later_row_answers_no_rows", "", "SELECT * FROM (VALUES ('a'), ('b'), (NULL))", {},
                  std::unexpected("failedn to read column 1 of row 2: cannot read a text column"s)},
        // Statements that give no rows.
        QueryCase{"successful_insert", "CREATE TABLE t(k, v);", "INSERT INTO t VALUES (?, ?)", {"key", "5"},
                  TextRows{}, "SELECT k, v, typeof(v) FROM t", TextRows{{"key", "5", "text"}}},
        QueryCase{"create_table", "", "CREATE TABLE t(k)", {}, TextRows{},
                  "SELECT name FROM sqlite_master", TextRows{{"t"}}},
        QueryCase{"update", "CREATE TABLE t(k); INSERT INTO t VALUES ('old');", "UPDATE t SET k = ?", {"new"},
                  TextRows{}, "SELECT k FROM t", TextRows{{"new"}}},
        QueryCase{"constraint_violation",
                  "CREATE TABLE t(k TEXT UNIQUE); INSERT INTO t VALUES ('a');", "INSERT INTO t VALUES (?)", {"a"},
                  std::unexpected("error in sql: UNIQUE constraint failed: t.k (code 19)"s),
                  "SELECT k FROM t", TextRows{{"a"}}},
        // Only the first statement of a text is compiled.
        QueryCase{"second_insert_not_run", "CREATE TABLE t(k);",
                  "INSERT INTO t VALUES ('first'); INSERT INTO t VALUES ('second')", {}, TextRows{},
                  "SELECT k FROM t", TextRows{{"first"}}},
        QueryCase{"second_select_ignored", "", "SELECT 1; SELECT 2", {}, TextRows{{"1"}}},
        QueryCase{"broken_second_statement_ignored", "", "SELECT 1; SELEC 2", {}, TextRows{{"1"}}},
        // Texts without a statement prepare to nothing, and the first step fails.
        QueryCase{"empty_sql", "", "", {}, std::unexpected(NO_STATEMENT)},
        QueryCase{"only_white_space", "", " \t\r\n ", {}, std::unexpected(NO_STATEMENT)},
        QueryCase{"only_comments", "", "-- nothing\n/* at all */ ", {}, std::unexpected(NO_STATEMENT)},
        QueryCase{"only_a_semicolon", "", ";", {}, std::unexpected(NO_STATEMENT)},
        QueryCase{"no_statement_but_params", "", "", {"p"},
                  std::unexpected("failed to bind parameters: an SQLite error (code 21)"s)},
        // Preparing and stepping fail with SQLite's own message.
        QueryCase{"syntax_error", "", "SELEC 1", {},
                  std::unexpected("error in sql: near \"SELEC\": syntax error (code 1)"s)},
        QueryCase{"no_such_table", "", "SELECT * FROM nope", {},
                  std::unexpected("error in sql: no such table: nope (code 1)"s)},
        QueryCase{"step_failing_after_rows_answers_no_rows", "",
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) "
                  "SELECT CASE WHEN x < 3 THEN x ELSE abs(-9223372036854775808) END FROM c",
                  {}, std::unexpected("error in sql: integer overflow (code 1)"s)},
        QueryCase{"nul_in_the_sql_text", "CREATE TABLE t(k);", "SELECT 1;\0DROP TABLE t"s, {},
                  std::unexpected("error in sql: failed to process a string"s),
                  "SELECT name FROM sqlite_master", TextRows{{"t"}}},
        // Parameters: TEXT, by position, missing ones NULL.
        QueryCase{"params_bound_as_text", "", "SELECT typeof(?), typeof(?)", {"5", "1.5"},
                  TextRows{{"text", "text"}}},
        QueryCase{"params_kept_exactly", "", "SELECT ?, ?, ?", {"", " a\tb ", "\xC3\xA9\xF0\x9F\x98\x80"},
                  TextRows{{"", " a\tb ", "\xC3\xA9\xF0\x9F\x98\x80"}}},
        QueryCase{"params_never_sql", "CREATE TABLE t(k);", "INSERT INTO t VALUES (?)", {"x'); DROP TABLE t; --"},
                  TextRows{}, "SELECT k FROM t", TextRows{{"x'); DROP TABLE t; --"}}},
        QueryCase{"named_placeholders_by_position", "", "SELECT :b, :a, :b", {"first", "second"},
                  TextRows{{"first", "second", "first"}}},
        QueryCase{"fewer_params_leave_null", "", "SELECT ?1 IS NULL, ?2 IS NULL", {"x"}, TextRows{{"0", "1"}}},
        QueryCase{"fewer_params_read_as_null", "", "SELECT ?, ?", {"x"},
                  std::unexpected("failedn to read column 2 of row 0: cannot read a text column"s)},
        QueryCase{"too_many_params", "", "SELECT ?", {"a", "b"},
                  std::unexpected("failed to bind parameters: column index out of range (code 25)"s)},
        QueryCase{"params_without_placeholders", "CREATE TABLE t(k);", "INSERT INTO t VALUES ('k')", {"a"},
                  std::unexpected("failed to bind parameters: column index out of range (code 25)"s),
                  "SELECT count(*) FROM t", TextRows{{"0"}}}),
    case_name);

TEST(ExecDbQuery, AnswersTenThousandRows) {
  const Connection db = open_memory_db();
  const auto rows = exec_db_query(
      db.get(),
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000) SELECT x, ? || x FROM c",
      {"row "});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->count, 10000u);
  std::string expected = "[";
  for (int x = 1; x <= 10000; ++x)
    expected += (x > 1 ? ",[\"" : "[\"") + std::to_string(x) + "\",\"row " + std::to_string(x) + "\"]";
  EXPECT_EQ(rows->json, expected + "]");
}

// The whole reply to a query, byte for byte, for every kind of value SQLite can give.
struct ReplyTextCase {
  const char* name;
  std::string sql;
  std::string reply;
};

class ExecDbQueryReplyText : public testing::TestWithParam<ReplyTextCase> {};

TEST_P(ExecDbQueryReplyText, ByteForByte) {
  const Connection db = open_memory_db();
  const auto rows = exec_db_query(db.get(), GetParam().sql, {});
  const ReplyOutcome outcome = rows ? ReplyOutcome(ReplyValue(*rows)) : std::unexpected(rows.error());
  EXPECT_EQ(write_reply(9, outcome), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecDbQueryReplyText,
    testing::Values(
        ReplyTextCase{"integers", "SELECT 0, -1, 9223372036854775807, -9223372036854775808",
                      R"({"callId":9,"result":[["0","-1","9223372036854775807","-9223372036854775808"]]})"},
        ReplyTextCase{"reals", "SELECT 0.5, -2.0, 1e300, 1.0/3, 1e-7",
                      R"({"callId":9,"result":[["0.5","-2.0","1.0e+300","0.333333333333333","1.0e-07"]]})"},
        ReplyTextCase{"quotes_and_backslashes", R"(SELECT 'say "hi"', 'C:\dir\', '''')",
                      R"({"callId":9,"result":[["say \"hi\"","C:\\dir\\","'"]]})"},
        ReplyTextCase{"control_characters", "SELECT char(9, 10, 13, 8, 12, 1, 31, 127, 47)",
                      "{\"callId\":9,\"result\":[[\"\\t\\n\\r\\b\\f\\u0001\\u001f\x7f/\"]]}"},
        ReplyTextCase{"non_ascii_kept", "SELECT 'Jos\xC3\xA9', char(8232, 128512)",
                      "{\"callId\":9,\"result\":[[\"Jos\xC3\xA9\",\"\xE2\x80\xA8\xF0\x9F\x98\x80\"]]}"},
        // SQLite writes a lone surrogate as its three UTF-8 bytes, which are not valid UTF-8.
        ReplyTextCase{"lone_surrogate_replaced", "SELECT 'a' || char(55296) || 'b'",
                      "{\"callId\":9,\"result\":[[\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\"]]}"},
        ReplyTextCase{"blobs_as_text", "SELECT x'616263', x'61ff62', x'610062', x''",
                      "{\"callId\":9,\"result\":[[\"abc\",\"a\xEF\xBF\xBD" "b\",\"a\",\"\"]]}"},
        ReplyTextCase{"rows_and_empty_texts", "SELECT '' UNION ALL SELECT 'x'",
                      R"({"callId":9,"result":[[""],["x"]]})"},
        ReplyTextCase{"no_rows", "SELECT 1 WHERE 0", R"({"callId":9,"result":[]})"},
        ReplyTextCase{"statement_without_rows", "CREATE TABLE t(k)", R"({"callId":9,"result":[]})"},
        ReplyTextCase{"null", "SELECT 'a', NULL",
                      R"({"callId":9,"error":"failedn to read column 2 of row 0: cannot read a text column"})"}),
    case_name);

TEST(ExecDbQuery, CallsShareTheConnectionButNoStatement) {
  const Connection db = open_memory_db();
  ASSERT_TRUE(exec_db_query(db.get(), "CREATE TABLE t(k)", {}));
  ASSERT_TRUE(exec_db_query(db.get(), "INSERT INTO t VALUES (?)", {"one"}));
  ASSERT_FALSE(exec_db_query(db.get(), "INSERT INTO nope VALUES (1)", {}));
  // A failed call leaves nothing behind that changes the next one.
  EXPECT_EQ(shown(exec_db_query(db.get(), "SELECT k FROM t", {})), shown(TextRows{{"one"}}));
  EXPECT_EQ(sqlite3_next_stmt(db.get(), nullptr), nullptr);
}

// A large reply's buffer: kept by the thread for the next query, which writes into it, and
// the rows become the reply in it without a copy.
std::string buffer_of(size_t capacity) {
  std::string buffer;
  buffer.reserve(capacity);
  buffer.assign(100, 'x');  // what it held before must not show in the next reply
  return buffer;
}

TEST(ReplyBuffer, TheNextQueryWritesIntoTheKeptBufferAndItsReplyStaysThere) {
  const Connection db = open_memory_db();
  (void)take_reply_buffer();  // nothing kept from an earlier test
  std::string kept = buffer_of(1 << 20);
  const char* memory = kept.data();
  keep_reply_buffer(std::move(kept));
  auto rows = exec_db_query(db.get(), "SELECT 'a', 1 UNION ALL SELECT '\"', ''", {});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->json.data(), memory);
  const std::string reply = write_reply(3, ReplyValue(std::move(*rows)));
  EXPECT_EQ(reply, R"({"callId":3,"result":[["a","1"],["\"",""]]})");
  EXPECT_EQ(reply.data(), memory);
}

TEST(ReplyBuffer, AQueryThatFailsAfterItsFirstRowsKeepsTheBuffer) {
  const Connection db = open_memory_db();
  (void)take_reply_buffer();
  std::string kept = buffer_of(1 << 20);
  const char* memory = kept.data();
  keep_reply_buffer(std::move(kept));
  ASSERT_FALSE(exec_db_query(db.get(), "SELECT 'a' UNION ALL SELECT NULL", {}));
  const std::string again = take_reply_buffer();
  EXPECT_EQ(again.data(), memory);
  EXPECT_EQ(again, "");
}

struct KeptBufferCase {
  const char* name;
  size_t kept;   // capacity of the buffer kept before (0: none)
  size_t given;  // capacity of the one given back
  bool given_is_kept;
};

class KeepsOneBoundedBuffer : public testing::TestWithParam<KeptBufferCase> {};

TEST_P(KeepsOneBoundedBuffer, TheLargerWithinTheBound) {
  (void)take_reply_buffer();
  std::string before = buffer_of(GetParam().kept);
  const char* before_memory = GetParam().kept ? before.data() : nullptr;
  if (GetParam().kept) keep_reply_buffer(std::move(before));
  std::string given = buffer_of(GetParam().given);
  const char* given_memory = given.data();
  keep_reply_buffer(std::move(given));
  const std::string taken = take_reply_buffer();
  if (GetParam().given_is_kept)
    EXPECT_EQ(taken.data(), given_memory);
  else if (before_memory)
    EXPECT_EQ(taken.data(), before_memory);
  else
    EXPECT_LT(taken.capacity(), GetParam().given);
  EXPECT_EQ(taken, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeepsOneBoundedBuffer,
    testing::Values(KeptBufferCase{"first", 0, 1 << 20, true},
                    KeptBufferCase{"larger_replaces", 1 << 20, 2 << 20, true},
                    KeptBufferCase{"smaller_does_not", 1 << 20, 4096, false},
                    KeptBufferCase{"at_the_bound", 1 << 20, kKeptReplyBytes, true},
                    KeptBufferCase{"over_the_bound_let_go", 0, kKeptReplyBytes + 1, false},
                    KeptBufferCase{"over_the_bound_keeps_the_last", 1 << 20, kKeptReplyBytes + 1, false}),
    case_name);

TEST(ToTextSqlParams, PositionsCountFromOneWithCopiesOfTheTexts) {
  EXPECT_TRUE(to_text_sql_params({}).empty());
  std::vector<std::string> params = {"a", "", "c"};
  const auto pairs = to_text_sql_params(params);
  params[0] = "changed";
  EXPECT_EQ(pairs, (std::vector<std::pair<int, std::string>>{{1, "a"}, {2, ""}, {3, "c"}}));
}

// ---------------------------------------------------------------------------------------------
// The origin check

struct OriginCase {
  const char* name;
  std::wstring address;
  bool allowed;
};

class OriginCheck : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginCheck, ServesOnlyHttpsOnTheServiceHost) {
  EXPECT_EQ(is_allowed_origin(GetParam().address, L"localhost"), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginCheck,
    testing::Values(
        // Served: port, user information, path, query and fragment play no part.
        OriginCase{"start_page", L"https://localhost/doctors", true},
        OriginCase{"no_path", L"https://localhost", true},
        OriginCase{"other_port_query_fragment", L"https://localhost:8443/any?q#f", true},
        OriginCase{"default_port_written", L"https://localhost:443/", true},
        OriginCase{"upper_case_normalised", L"https://LOCALHOST/", true},
        OriginCase{"upper_case_scheme_normalised", L"HTTPS://LocalHost/doctors", true},
        OriginCase{"user_information", L"https://user:pw@localhost/", true},
        OriginCase{"other_host_as_user_information", L"https://evil.test:443@localhost/", true},
        OriginCase{"at_sign_in_the_fragment", L"https://localhost#@evil.test/", true},
        // Refused: other schemes.
        OriginCase{"http", L"http://localhost/doctors", false},
        OriginCase{"wss", L"wss://localhost/", false},
        OriginCase{"file", L"file:///C:/x", false},
        OriginCase{"data", L"data:text/html,x", false},
        OriginCase{"about_blank", L"about:blank", false},
        OriginCase{"blob_of_the_service", L"blob:https://localhost/0b3b6a5e-2f3c-4c7e-9d1e-3f1a2b3c4d5e", false},
        OriginCase{"javascript", L"javascript:alert(1)", false},
        // Refused: other hosts, also ones that hold the service host.
        OriginCase{"other_host", L"https://evil.test/doctors", false},
        OriginCase{"service_host_as_user_information", L"https://localhost@evil.test/", false},
        OriginCase{"service_host_and_port_as_user_information", L"https://localhost:8443@evil.test/", false},
        OriginCase{"subdomain_prefix", L"https://localhost.evil.test/", false},
        OriginCase{"suffix", L"https://evillocalhost/", false},
        OriginCase{"trailing_dot", L"https://localhost./", false},
        OriginCase{"encoded_dot", L"https://localhost%2eevil.test/", false},
        OriginCase{"backslash_before_the_at_sign", L"https://evil.test\\@localhost/", false},
        OriginCase{"cyrillic_look_alike", L"https://loc\u0430lhost/", false},
        OriginCase{"punycode_look_alike", L"https://xn--lcalhost-9wa/", false},
        OriginCase{"loopback_address", L"https://127.0.0.1/", false},
        OriginCase{"loopback_ipv6", L"https://[::1]/", false},
        OriginCase{"service_in_the_query", L"https://evil.test/?u=https://localhost/", false},
        OriginCase{"service_in_the_fragment", L"https://evil.test/#https://localhost/", false},
        // Refused: no address, or none that parses.
        OriginCase{"empty", L"", false},
        OriginCase{"not_a_url", L"not a url", false},
        OriginCase{"scheme_only", L"https://", false},
        OriginCase{"path_without_host", L"https:///doctors", false},
        OriginCase{"port_out_of_range", L"https://localhost:99999/", false},
        OriginCase{"blank_in_the_host", L"https://local host/", false}),
    case_name);

TEST(OriginCheck, ErrorQuotesTheAddressAsReceived) {
  EXPECT_EQ(unauthorized_domain_error("x"), "Unauthorized domain 'x'. Access denied.");
  EXPECT_EQ(unauthorized_domain_error(""), "Unauthorized domain ''. Access denied.");
  EXPECT_EQ(unauthorized_domain_error("https://evil.test/a'b"), "Unauthorized domain 'https://evil.test/a'b'. Access denied.");
}

// ---------------------------------------------------------------------------------------------
// The message text for the log

struct SecretCase {
  const char* name;
  std::string text;
  std::vector<std::string> secrets;  // must not appear
  std::vector<std::string> kept;     // must still appear
};

class MessageLogText : public testing::TestWithParam<SecretCase> {};

TEST_P(MessageLogText, LeavesOutTheSecretAndKeepsTheRest) {
  const std::string logged = message_text_for_log(GetParam().text);
  for (const auto& secret : GetParam().secrets) EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
  for (const auto& part : GetParam().kept) EXPECT_NE(logged.find(part), std::string::npos) << part << " in " << logged;
}

TEST_P(MessageLogText, TheOnePassLogsTheSameText) {
  EXPECT_EQ(read_request(GetParam().text).log_text, message_text_for_log(GetParam().text));
}

// The handler logs the reading errors as well: they must not quote the secret either.
TEST_P(MessageLogText, ReadingErrorsDoNotQuoteTheSecret) {
  const auto call = read_function_call(GetParam().text);
  const auto call_id = read_call_id(GetParam().text);
  for (const auto& secret : GetParam().secrets) {
    if (!call) {
      EXPECT_EQ(call.error().find(secret), std::string::npos) << call.error();
    }
    if (!call_id) {
      EXPECT_EQ(call_id.error().find(secret), std::string::npos) << call_id.error();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageLogText,
    testing::Values(
        // Readable requests: the member is left out.
        SecretCase{"readable_set_encrypted_value",
                   R"({"function":"setEncryptedValue","args":{"key":"token","value":"Vault-Secret-4711"},"callId":7})",
                   {"Vault-Secret-4711", "\"value\""},
                   {R"("function":"setEncryptedValue")", R"("args":{"key":"token"})", R"("callId":7)"}},
        SecretCase{"readable_set_clipboard_string",
                   R"({"function":"setClipboardString","args":{"data":"Clip-Secret-5512"},"callId":8})",
                   {"Clip-Secret-5512", "\"data\""},
                   {R"("function":"setClipboardString")", R"("args":{})", R"("callId":8)"}},
        SecretCase{"readable_args_first_name_as_object",
                   R"({"callId":9,"args":{"value":"Object-Form-Secret-1","key":"k"},"function":{"setEncryptedValue":null}})",
                   {"Object-Form-Secret-1"},
                   {R"("key":"k")", R"("callId":9)", R"({"setEncryptedValue":null})"}},
        SecretCase{"readable_escaped_member_name",
                   R"({"function":"setEncryptedValue","args":{"key":"k","val\u0075e":"Escaped-Name-Secret-2"},"callId":1})",
                   {"Escaped-Name-Secret-2"}, {R"("key":"k")"}},
        SecretCase{"readable_escapes_inside_the_secret",
                   R"({"function":"setClipboardString","args":{"data":"a\"Quoted-Secret-3\"\\\n"},"callId":2})",
                   {"Quoted-Secret-3"}, {R"("callId":2)"}},
        SecretCase{"readable_with_other_members",
                   R"({"function":"setEncryptedValue","x":[1,{"y":null}],"args":{"key":"k","n":-1.5,"value":"Extra-Secret-4"},"callId":3})",
                   {"Extra-Secret-4"}, {R"("x":[1,{"y":null}])", R"("n":-1.5)", R"("callId":3)"}},
        SecretCase{"readable_largest_call_id",
                   R"({"function":"setClipboardString","args":{"data":"Big-Id-Secret"},"callId":-9223372036854775808})",
                   {"Big-Id-Secret"}, {R"("callId":-9223372036854775808)"}},
        SecretCase{"readable_with_a_number_beyond_double",
                   R"({"function":"setEncryptedValue","args":{"key":"k","value":"Huge-Secret-4b"},"n":1e400,"callId":3})",
                   {"Huge-Secret-4b"}, {R"("key":"k")", R"("n":1e400)", R"("callId":3)"}},
        // Nesting far deeper than any page needs, beside the secret and as the secret.
        SecretCase{"readable_with_deep_nesting_beside_the_secret",
                   R"({"function":"setEncryptedValue","args":{"key":"k","deep":)" + std::string(100000, '[') +
                       std::string(100000, ']') + R"(,"value":"Deep-Secret-17"},"callId":17})",
                   {"Deep-Secret-17", "\"value\""},
                   {R"("key":"k","deep":[[[)", R"(]]]},"callId":17})"}},
        SecretCase{"deeply_nested_secret_of_the_wrong_type",
                   R"({"function":"setClipboardString","args":{"data":)" + [] {
                     std::string deep;
                     for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
                     return deep + R"("Deep-Secret-18")" + std::string(100000, '}');
                   }() + R"(},"callId":18})",
                   {"Deep-Secret-18", "\"a\""},
                   {R"({"function":"setClipboardString","args":{"data":""},"callId":18})"}},
        // Texts that cannot be read: every "value" and "data" blanked, the rest kept.
        SecretCase{"trailing_garbage",
                   R"({"function":"setEncryptedValue","args":{"key":"token","value":"Trail-Secret-5"},"callId":4} x)",
                   {"Trail-Secret-5"}, {R"("key":"token")", R"("callId":4)", "} x"}},
        SecretCase{"syntax_error",
                   R"({"function":"setClipboardString","args":{"data":"Syntax-Secret-6" "x":1},"callId":5})",
                   {"Syntax-Secret-6"}, {R"("function":"setClipboardString")", R"("x":1)", R"("callId":5)"}},
        SecretCase{"secret_as_a_number",
                   R"({"function":"setEncryptedValue","args":{"key":"pin","value":90817263},"callId":6})",
                   {"90817263"}, {R"("key":"pin")", R"("callId":6)"}},
        SecretCase{"secret_as_a_negative_number_with_exponent",
                   R"({"function":"setClipboardString","args":{"data":-4455.6677e1},"callId":6})",
                   {"4455.6677"}, {R"("callId":6)"}},
        SecretCase{"secret_as_an_object",
                   R"({"function":"setEncryptedValue","args":{"key":"creds","value":{"user":"u","password":"Obj-Secret-7a","n":[1,"}"]}},"callId":6})",
                   {"Obj-Secret-7a", "password"}, {R"("key":"creds")", R"("callId":6)"}},
        SecretCase{"secret_as_an_array",
                   R"({"function":"setClipboardString","args":{"data":["Arr-Secret-7b",["]",{"x":"Arr-Secret-7c"}]]},"callId":6})",
                   {"Arr-Secret-7b", "Arr-Secret-7c"}, {R"("function":"setClipboardString")", R"("callId":6)"}},
        SecretCase{"unterminated_object_secret", R"({"function":"setEncryptedValue","args":{"key":"k","value":{"p":"Obj-Secret-7d")",
                   {"Obj-Secret-7d"}, {R"("key":"k")"}},
        SecretCase{"key_of_the_wrong_type",
                   R"({"function":"setEncryptedValue","args":{"key":5,"value":"Wrong-Type-Secret-7"},"callId":7})",
                   {"Wrong-Type-Secret-7"}, {R"("key":5)", R"("callId":7)"}},
        SecretCase{"unknown_function",
                   R"({"function":"setEncryptedValu","args":{"key":"k","value":"Unknown-Fn-Secret-8"},"callId":8})",
                   {"Unknown-Fn-Secret-8"}, {R"("function":"setEncryptedValu")", R"("key":"k")"}},
        SecretCase{"data_of_an_unknown_function", R"({"function":"nope","args":{"data":"Data-Secret-9"}} ,)",
                   {"Data-Secret-9"}, {R"("function":"nope")"}},
        SecretCase{"duplicate_value_members",
                   R"({"function":"setEncryptedValue","args":{"key":"k","value":"Dup-Secret-10a","value":"Dup-Secret-10b"}})",
                   {"Dup-Secret-10a", "Dup-Secret-10b"}, {R"("key":"k")"}},
        SecretCase{"escaped_quotes_inside_the_secret",
                   R"({"function":"setEncryptedValue","args":{"key":"k","value":"Quote\"Inside-Secret-11\"End\\"},"callId":11} x)",
                   {"Inside-Secret-11", "End"}, {R"("key":"k")", R"("callId":11)"}},
        SecretCase{"blanks_around_the_colon",
                   "{\"function\":\"setClipboardString\",\"args\":{\"data\" \n:\t \"Spaced-Secret-12\" ,},\"callId\":12}",
                   {"Spaced-Secret-12"}, {R"("callId":12)"}},
        SecretCase{"secret_outside_args", R"({"value":"Top-Level-Secret-13","function":"setEncryptedValue"})",
                   {"Top-Level-Secret-13"}, {R"("function":"setEncryptedValue")"}},
        SecretCase{"nul_after_the_request",
                   "{\"function\":\"setEncryptedValue\",\"args\":{\"key\":\"k\",\"value\":\"Nul-Secret-14\"}}\0"s,
                   {"Nul-Secret-14"}, {R"("key":"k")"}},
        SecretCase{"unterminated_string_at_the_end", R"({"function":"setClipboardString","args":{"data":"Unterminated-Secret-15)",
                   {"Unterminated-Secret-15"}, {R"("function":"setClipboardString")"}},
        SecretCase{"unterminated_after_a_backslash",
                   R"({"function":"setEncryptedValue","args":{"key":"k","value":"Unterminated-Secret-16\)",
                   {"Unterminated-Secret-16"}, {R"("key":"k")"}},
        SecretCase{"text_ends_after_the_colon", R"({"function":"setEncryptedValue","args":{"key":"k","value":)", {},
                   {R"("key":"k","value":)"}}),
    case_name);

struct WholeCase {
  const char* name;
  std::string text;
};

class MessageLoggedWhole : public testing::TestWithParam<WholeCase> {};

TEST_P(MessageLoggedWhole, ByteForByte) { EXPECT_EQ(message_text_for_log(GetParam().text), GetParam().text); }

TEST_P(MessageLoggedWhole, ByteForByteInTheOnePass) { EXPECT_EQ(read_request(GetParam().text).log_text, GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, MessageLoggedWhole,
    testing::Values(
        WholeCase{"exec_db_query", R"({"function":"execDbQuery","args":{"sql":"SELECT ?","params":["a"]},"callId":1})"},
        WholeCase{"get_encrypted_value", R"({"function":"getEncryptedValue","args":{"key":"token"},"callId":2})"},
        WholeCase{"keepalive_with_odd_spacing", " {\n \"function\" : \"keepalive\", \"args\":{ } ,\"callId\": 3.0 }\t"},
        WholeCase{"other_call_with_members_named_value_and_data",
                  R"({"function":"openConfiguration","args":{"configuration":"c","value":"v","data":"d"},"callId":4})"},
        WholeCase{"unreadable_without_such_members", R"({"function":"nope","args":{"key":"k"},"callId":5} x)"},
        WholeCase{"empty", ""}),
    case_name);

// ---------------------------------------------------------------------------------------------
// The clipboard, for real: Wine keeps one per desktop.

// Another process (the desktop's clipboard manager) may hold the clipboard for a moment.
bool open_clipboard_with_retries() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(10);
  }
  return false;
}

std::optional<std::wstring> clipboard_text() {
  if (!open_clipboard_with_retries()) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = std::wstring(units, wcsnlen(units, GlobalSize(data) / sizeof(wchar_t)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void put_on_clipboard(const std::wstring& text) {
  ASSERT_TRUE(open_clipboard_with_retries());
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  memcpy(GlobalLock(memory), text.c_str(), bytes);
  GlobalUnlock(memory);
  if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  CloseClipboard();
  ASSERT_EQ(clipboard_text(), text);
}

// Standard output goes to a file from the first clipboard test on, so the tests can read what
// the calls wrote. The logger takes its handles at first use, and keeps them: nothing in this
// program writes before, and the file stays open until the program ends.
class Clipboard : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (stdout_file_ != INVALID_HANDLE_VALUE) return;  // each suite of this fixture comes here
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"out", 0, name);
    stdout_file_ = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, stdout_file_);
  }

  void SetUp() override {
    ASSERT_NE(stdout_file_, INVALID_HANDLE_VALUE);
    put_on_clipboard(L"previous text");
  }

  // What standard output received since the last call.
  static std::string new_output() {
    LARGE_INTEGER size{};
    GetFileSizeEx(stdout_file_, &size);
    std::string bytes(static_cast<size_t>(size.QuadPart - read_up_to_), '\0');
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(read_up_to_);
    at.OffsetHigh = static_cast<DWORD>(read_up_to_ >> 32);
    DWORD read = 0;
    if (!bytes.empty()) ReadFile(stdout_file_, bytes.data(), static_cast<DWORD>(bytes.size()), &read, &at);
    bytes.resize(read);
    read_up_to_ += read;
    return bytes;
  }

  static inline HANDLE stdout_file_ = INVALID_HANDLE_VALUE;
  static inline long long read_up_to_ = 0;
};

struct ClipboardCase {
  const char* name;
  std::string data;
  std::wstring on_clipboard;
};

class ClipboardTable : public Clipboard, public testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardTable, HoldsTheTrimmedTextAndStdoutOnlyTheMarker) {
  new_output();
  const auto set = set_clipboard_string(GetParam().data);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(clipboard_text(), GetParam().on_clipboard);
  EXPECT_EQ(new_output(), "setClipboardString: \n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClipboardTable,
    testing::Values(
        ClipboardCase{"blanks_and_line_ends_around_a_word", " \t\r\n Clip-Word-1 \r\n", L"Clip-Word-1"},
        ClipboardCase{"empty", "", L""},
        ClipboardCase{"only_white_space", " \r\n\t\xE3\x80\x80", L""},
        ClipboardCase{"unicode_white_space_around",
                      "\xC2\xA0\xE2\x80\x83\xC2\x85word\xE2\x80\xA8\xE3\x80\x80", L"word"},
        ClipboardCase{"zero_width_space_is_not_white_space", "\xE2\x80\x8Bword\xE2\x80\x8B",
                      L"\u200Bword\u200B"},
        ClipboardCase{"inner_white_space_kept", "  two  words\r\nand lines \n", L"two  words\r\nand lines"},
        ClipboardCase{"non_ascii_round_trip", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
                      L"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600"}),
    case_name);

TEST_F(Clipboard, LongTextRoundTrip) {
  const std::string data(1 << 20, 'x');
  ASSERT_TRUE(set_clipboard_string(data));
  EXPECT_EQ(clipboard_text(), std::wstring(data.size(), L'x'));
}

}  // namespace
