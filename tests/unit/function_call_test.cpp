// Reading local-API requests, writing replies, the debug text of calls and the page script.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "function_call/function_call.h"
#include "function_call/local_api_calls.h"
#include "function_call/local_api_script.h"
#include "function_call/reply.h"
#include "sql_rows_of.h"

// gtest prints a failing FunctionCall through the debug formatter. The DebugText table shows that
// this text leaves out clipboard data and stored values.
void PrintTo(const FunctionCall& call, std::ostream* out) { *out << fmt_function_call_debug(call); }

namespace {

using namespace std::string_literals;

// Table rows are shown by their names.
template <class Row>
  requires requires(const Row& row) { row.name; }
// This is limited to types with a name member, which are the case structs here. gtest then prints
// the row's name instead of its contents, which matters for the rows that hold ten megabytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// For example, depth 3 gives "[[[]]]". The brackets are balanced, so the text is valid JSON at any
// depth.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// For example, depth 2 gives {"a":{"a":0}}. That is a valid object nested depth levels deep.
std::string nested_objects(size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += "{\"a\":";
  out += "0";
  return out + std::string(depth, '}');
}

// At 100000 levels, a reader that recursed once per level could exhaust the stack.
const std::string DEEP = nested_arrays(100000);
// Ten MiB of plain bytes, used to check that long strings are read and skipped whole.
const std::string HUGE_TEXT(10 * 1024 * 1024, 'x');
// A 1 followed by 400 zeros, far beyond both the largest double and any 64-bit integer.
const std::string HUGE_NUMBER = "1" + std::string(400, '0');

// The one pass over a text reads exactly what each reader reads alone, errors included.
void expect_one_pass_agrees(const std::string& text) {
  // read_request does in one pass what the three separate readers do. Each of its three fields
  // must equal that reader's result, error message included, so the one pass cannot drift from the
  // separate readers on any input here.
  const Request request = read_request(text);
  EXPECT_EQ(request.call, read_function_call(text));
  EXPECT_EQ(request.call_id, read_call_id(text));
  EXPECT_EQ(request.log_text, message_text_for_log(text));
}

// One row: a request text and the call it must read as.
struct CallCase {
  const char* name;
  std::string text;
  FunctionCall call;
};

class ReadsCall : public testing::TestWithParam<CallCase> {};

// ASSERT stops the test before a failed read would be dereferenced. The error text is streamed on
// failure.
TEST_P(ReadsCall, AsTheCallItNames) {
  const auto read = read_function_call(GetParam().text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, GetParam().call);
}

// Every accepted row also goes through the one pass, which must read the same call, call id and
// log text.
TEST_P(ReadsCall, TheSameInOnePass) { expect_one_pass_agrees(GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, ReadsCall,
    testing::Values(
        // Every variant as the page object writes it.
        CallCase{"exec_db_query", R"({"function":"execDbQuery","args":{"sql":"SELECT ?","params":["a",""]},"callId":0})",
                 ExecDbQuery{"SELECT ?", {"a", ""}}},
        CallCase{"version", R"({"function":"version","args":{},"callId":1})", Version{}},
        CallCase{"set_overlay_open", R"({"function":"setOverlayOpen","args":{"open":true},"callId":0})",
                 SetOverlayOpen{true}},
        CallCase{"set_clipboard_string", R"({"function":"setClipboardString","args":{"data":"  word\n"},"callId":2})",
                 SetClipboardString{"  word\n"}},
        CallCase{"begin_overlay_window_drag", R"({"function":"beginOverlayWindowDrag","args":{},"callId":3})",
                 BeginOverlayWindowDrag{}},
        CallCase{"set_overlay_minimized", R"({"function":"setOverlayMinimized","args":{"minimized":false},"callId":4})",
                 SetOverlayMinimized{false}},
        CallCase{"open_configuration", R"({"function":"openConfiguration","args":{"configuration":"c"},"callId":5})",
                 OpenConfiguration{"c"}},
        CallCase{"start_flashing", R"({"function":"startFlashing","args":{},"callId":6})", StartFlashing{}},
        CallCase{"stop_flashing", R"({"function":"stopFlashing","args":{},"callId":7})", StopFlashing{}},
        CallCase{"set_encrypted_value", R"({"function":"setEncryptedValue","args":{"key":"k","value":"v"},"callId":8})",
                 SetEncryptedValue{"k", "v"}},
        CallCase{"get_encrypted_value", R"({"function":"getEncryptedValue","args":{"key":"k"},"callId":9})",
                 GetEncryptedValue{"k"}},
        CallCase{"keepalive", R"({"function":"keepalive","args":{},"callId":10})", Keepalive{}},
        // Fields.
        CallCase{"params_absent_is_empty", R"({"function":"execDbQuery","args":{"sql":"SELECT 1"}})",
                 ExecDbQuery{"SELECT 1", {}}},
        CallCase{"params_empty", R"({"function":"execDbQuery","args":{"params":[],"sql":""}})", ExecDbQuery{"", {}}},
        CallCase{"empty_texts", R"({"function":"setEncryptedValue","args":{"value":"","key":""}})",
                 SetEncryptedValue{"", ""}},
        CallCase{"escapes_unescaped",
                 R"({"function":"execDbQuery","args":{"sql":"a\"b\\c\/\n\t\u00e9\ud83d\ude00\u0000z"}})",
                 ExecDbQuery{"a\"b\\c/\n\t\xC3\xA9\xF0\x9F\x98\x80\0z"s, {}}},
        CallCase{"utf8_kept", "{\"function\":\"setClipboardString\",\"args\":{\"data\":\"\xC3\xA4\xE2\x82\xAC\"}}",
                 SetClipboardString{"\xC3\xA4\xE2\x82\xAC"}},
        CallCase{"other_members_of_args_skipped",
                 R"({"function":"setOverlayOpen","args":{"x":[1,{"open":5}],"open":false,"y":null,"x":2}})",
                 SetOverlayOpen{false}},
        CallCase{"fieldless_variant_skips_any_args_members",
                 R"({"function":"keepalive","args":{"a":1,"a":[null],"open":"x","b":{"c":{}}}})", Keepalive{}},
        // The request object.
        CallCase{"members_in_reverse_order", R"({"callId":3,"args":{"open":true},"function":"setOverlayOpen"})",
                 SetOverlayOpen{true}},
        CallCase{"args_first_read_by_the_same_rules",
                 R"({"args":{"sql":"q","x":{"sql":5},"params":["p"]},"function":"execDbQuery"})", ExecDbQuery{"q", {"p"}}},
        CallCase{"function_as_single_member_object", R"({"function":{"keepalive":null},"args":{}})", Keepalive{}},
        CallCase{"function_object_after_args", R"({"args":{"key":"k"},"function":{"getEncryptedValue":null}})",
                 GetEncryptedValue{"k"}},
        CallCase{"names_compared_after_unescaping",
                 R"({"\u0066unction":"keep\u0061live","\u0061rgs":{},"callId":"not read here"})", Keepalive{}},
        CallCase{"unknown_members_skipped_and_repeated",
                 R"({"x":1,"function":"stopFlashing","x":[true,false],"Function":5,"args":{},"x":{}})", StopFlashing{}},
        CallCase{"call_id_is_not_part_of_the_call", R"({"function":"version","args":{},"callId":1.5,"callId":null})",
                 Version{}},
        CallCase{"white_space_around", " \t\r\n{ \"function\" : \"keepalive\" ,\n \"args\" : { } }\r\n\t ", Keepalive{}},
        CallCase{"numbers_beyond_double_in_skipped_members",
                 R"({"function":"keepalive","a":1e400,"args":{"b":-)" + HUGE_NUMBER + R"(.5E-99999999999}, "c":)" +
                     HUGE_NUMBER + "e99999999999}",
                 Keepalive{}},
        // Hostile sizes.
        CallCase{"deep_nesting_in_a_skipped_member", R"({"function":"keepalive","args":{},"deep":)" + DEEP + "}",
                 Keepalive{}},
        CallCase{"deep_nesting_inside_args", R"({"function":"setOverlayOpen","args":{"deep":)" + DEEP + R"(,"open":true}})",
                 SetOverlayOpen{true}},
        CallCase{"deep_nesting_inside_args_given_first",
                 R"({"args":{"o":)" + nested_objects(100000) + R"(,"minimized":true},"function":"setOverlayMinimized"})",
                 SetOverlayMinimized{true}},
        CallCase{"ten_megabyte_text", R"({"function":"setClipboardString","args":{"data":")" + HUGE_TEXT + R"("}})",
                 SetClipboardString{HUGE_TEXT}},
        CallCase{"ten_megabyte_text_args_first",
                 R"({"args":{"sql":")" + HUGE_TEXT + R"(","params":[")" + HUGE_TEXT + R"("]},"function":"execDbQuery"})",
                 ExecDbQuery{HUGE_TEXT, {HUGE_TEXT}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The error_part text must appear somewhere in the message. It does not have to match the whole
// message.
struct RefusalCase {
  const char* name;
  std::string text;
  std::string error_part;  // a part of the message that tells this error
};

class RefusesCall : public testing::TestWithParam<RefusalCase> {};

// On an unexpected success, the failure shows the debug text of the call that was read.
TEST_P(RefusesCall, WithAMessageNamingTheFault) {
  const auto read = read_function_call(GetParam().text);
  ASSERT_FALSE(read) << fmt_function_call_debug(*read);
  EXPECT_NE(read.error().find(GetParam().error_part), std::string::npos) << read.error();
  // Every refusal must carry a position.
  EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
  // The 1000-byte limit keeps a refusal of a ten-megabyte text from echoing that text back.
  EXPECT_LT(read.error().size(), 1000u) << "the message does not repeat the text";
}

// The tail that an unknown-name message must end with: the twelve wire names, in the order the
// ReadsCall table lists the variants.
const std::string ALL_NAMES =
    "expected one of `execDbQuery`, `version`, `setOverlayOpen`, `setClipboardString`, `beginOverlayWindowDrag`, "
    "`setOverlayMinimized`, `openConfiguration`, `startFlashing`, `stopFlashing`, `setEncryptedValue`, "
    "`getEncryptedValue`, `keepalive`";

// Refused texts also go through the one pass. Its call must carry the same error, and its call id
// and log text must agree with the separate readers.
TEST_P(RefusesCall, TheSameInOnePass) { expect_one_pass_agrees(GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, RefusesCall,
    testing::Values(
        // JSON syntax.
        RefusalCase{"empty_text", "", "JSON syntax error: The document is empty at line 1 column 1"},
        RefusalCase{"only_white_space", " \n\t", "The document is empty"},
        RefusalCase{"garbage_after_the_value", R"({"function":"keepalive","args":{}} x)", "must not be followed"},
        RefusalCase{"second_value", R"({"function":"keepalive","args":{}}{})", "must not be followed"},
        RefusalCase{"trailing_comma", R"({"function":"keepalive","args":{},})", "JSON syntax error"},
        RefusalCase{"comment", R"({"function":"keepalive",/*x*/"args":{}})", "JSON syntax error"},
        RefusalCase{"single_quotes", R"({'function':'keepalive','args':{}})", "JSON syntax error"},
        RefusalCase{"unclosed", R"({"function":"keepalive","args":{})", "JSON syntax error"},
        // A fault of the JSON inside "args" comes before a field of the wrong kind ahead of it.
        RefusalCase{"syntax_after_a_wrong_field", R"({"function":"execDbQuery","args":{"sql":1,"params":[}})",
                    "JSON syntax error"},
        RefusalCase{"byte_order_mark", "\xEF\xBB\xBF{\"function\":\"keepalive\",\"args\":{}}", "JSON syntax error"},
        RefusalCase{"nul_after_the_value", "{\"function\":\"keepalive\",\"args\":{}}\0x"s,
                    "NUL character in the text at line 1 column 35"},
        RefusalCase{"nul_in_a_string", "{\"function\":\"keepalive\",\"args\":{\"a\":\"b\0\"}}"s, "NUL character"},
        RefusalCase{"nul_between_tokens", "{\"function\":\"keepalive\",\0\"args\":{}}"s, "NUL character"},
        RefusalCase{"raw_control_character_in_a_string", "{\"function\":\"keepalive\",\"args\":{\"a\":\"\x01\"}}",
                    "JSON syntax error"},
        RefusalCase{"invalid_utf8", "{\"function\":\"keepalive\",\"args\":{\"a\":\"\xFF\"}}", "Invalid encoding"},
        RefusalCase{"encoded_surrogate_bytes", "{\"function\":\"keepalive\",\"args\":{\"a\":\"\xED\xA0\x80\"}}",
                    "Invalid encoding"},
        RefusalCase{"lone_high_surrogate_escape", R"({"function":"setClipboardString","args":{"data":"a\ud800b"}})",
                    "unpaired UTF-16 surrogate"},
        RefusalCase{"lone_low_surrogate_escape", R"({"function":"setClipboardString","args":{"data":"\udc00"}})",
                    "unpaired UTF-16 surrogate"},
        RefusalCase{"reversed_surrogates_escape", R"({"function":"setClipboardString","args":{"data":"\udc00\ud800"}})",
                    "unpaired UTF-16 surrogate"},
        RefusalCase{"surrogate_escape_in_a_skipped_name", R"({"\udfff":1,"function":"keepalive","args":{}})",
                    "unpaired UTF-16 surrogate"},
        RefusalCase{"bad_escape", R"({"function":"keepalive","args":{"a":"\x"}})", "JSON syntax error"},
        RefusalCase{"invalid_number_in_skipped_member", R"({"function":"keepalive","args":{},"a":01})",
                    "JSON syntax error"},
        RefusalCase{"unbalanced_deep_nesting", R"({"function":"keepalive","args":{"a":)" + std::string(100000, '['),
                    "JSON syntax error"},
        RefusalCase{"position_on_a_later_line", "{\n  \"function\": 11,\n  \"args\": {}\n}", "at line 2 column 17"},
        // Not an object.
        RefusalCase{"array", R"([{"function":"keepalive","args":{}}])",
                    "invalid type: array, expected adjacently tagged enum FunctionCall"},
        RefusalCase{"string", R"("keepalive")", "invalid type: string, expected adjacently tagged enum FunctionCall"},
        RefusalCase{"number", "11", "invalid type: number `11`, expected adjacently tagged enum FunctionCall"},
        RefusalCase{"boolean", "true", "invalid type: boolean `true`, expected adjacently tagged enum FunctionCall"},
        RefusalCase{"null", "null", "invalid type: null, expected adjacently tagged enum FunctionCall"},
        RefusalCase{"deep_array", DEEP, "expected adjacently tagged enum FunctionCall"},
        // Missing and repeated members.
        RefusalCase{"no_members", "{}", "missing field `function`"},
        RefusalCase{"no_function", R"({"args":{},"callId":0})", "missing field `function`"},
        RefusalCase{"no_args", R"({"function":"keepalive","callId":0})", "missing field `args`"},
        RefusalCase{"names_differ_in_case", R"({"Function":"keepalive","Args":{}})", "missing field `function`"},
        RefusalCase{"repeated_function", R"({"function":"keepalive","function":"keepalive","args":{}})",
                    "duplicate field `function`"},
        RefusalCase{"repeated_args", R"({"function":"keepalive","args":{},"args":{}})", "duplicate field `args`"},
        RefusalCase{"repeated_args_before_function", R"({"args":{},"args":{},"function":"keepalive"})",
                    "duplicate field `args`"},
        RefusalCase{"repeated_function_after_both", R"({"function":"keepalive","args":{},"function":"version"})",
                    "duplicate field `function`"},
        // The name.
        RefusalCase{"unknown_name", R"({"function":"nope","args":{}})", "unknown variant `nope`, " + ALL_NAMES},
        RefusalCase{"variant_name_is_not_a_wire_name", R"({"function":"Keepalive","args":{}})",
                    "unknown variant `Keepalive`, " + ALL_NAMES},
        RefusalCase{"unknown_name_quoted_with_escapes", R"({"function":"a\nb","args":{}})", "unknown variant `a\\nb`"},
        RefusalCase{"unknown_name_in_object_form", R"({"function":{"nope":null},"args":{}})",
                    "unknown variant `nope`, " + ALL_NAMES},
        RefusalCase{"unknown_name_before_args_is_checked", R"({"args":{},"function":"nope"})", "unknown variant `nope`"},
        RefusalCase{"name_as_number", R"({"function":11,"args":{}})",
                    "invalid type: number `11`, expected variant identifier"},
        RefusalCase{"name_as_null", R"({"function":null,"args":{}})", "invalid type: null, expected variant identifier"},
        RefusalCase{"name_as_array", R"({"function":["keepalive"],"args":{}})",
                    "invalid type: array, expected variant identifier"},
        RefusalCase{"name_object_with_two_members", R"({"function":{"keepalive":null,"version":null},"args":{}})",
                    "expected variant identifier"},
        RefusalCase{"name_object_empty", R"({"function":{},"args":{}})", "expected variant identifier"},
        RefusalCase{"name_object_value_not_null", R"({"function":{"keepalive":{}},"args":{}})",
                    "invalid type: object, expected null"},
        // The args.
        RefusalCase{"args_null", R"({"function":"keepalive","args":null})",
                    "invalid type: null, expected struct variant FunctionCall::Keepalive"},
        RefusalCase{"args_empty_array", R"({"function":"keepalive","args":[]})",
                    "invalid type: array, expected struct variant FunctionCall::Keepalive"},
        RefusalCase{"args_string_before_name", R"({"args":"x","function":"execDbQuery"})",
                    "invalid type: string, expected struct variant FunctionCall::ExecDbQuery"},
        RefusalCase{"missing_required_field", R"({"function":"setOverlayOpen","args":{}})",
                    "missing field `open` in struct variant FunctionCall::SetOverlayOpen"},
        RefusalCase{"first_missing_field_reported", R"({"function":"setEncryptedValue","args":{}})",
                    "missing field `key` in struct variant FunctionCall::SetEncryptedValue"},
        RefusalCase{"second_field_missing", R"({"function":"setEncryptedValue","args":{"key":"k"}})",
                    "missing field `value`"},
        RefusalCase{"sql_missing_with_params", R"({"function":"execDbQuery","args":{"params":[]}})",
                    "missing field `sql`"},
        RefusalCase{"field_names_exact", R"({"function":"getEncryptedValue","args":{"Key":"k"}})",
                    "missing field `key`"},
        RefusalCase{"repeated_field", R"({"function":"execDbQuery","args":{"sql":"a","sql":"a"}})",
                    "duplicate field `sql` in struct variant FunctionCall::ExecDbQuery"},
        RefusalCase{"repeated_params", R"({"function":"execDbQuery","args":{"sql":"a","params":[],"params":[]}})",
                    "duplicate field `params`"},
        RefusalCase{"repeated_field_in_args_given_first", R"({"args":{"open":true,"open":true},"function":"setOverlayOpen"})",
                    "duplicate field `open`"},
        RefusalCase{"text_as_number", R"({"function":"execDbQuery","args":{"sql":5}})",
                    "invalid type: number `5`, expected a string for field `sql` of struct variant FunctionCall::ExecDbQuery"},
        RefusalCase{"text_as_null", R"({"function":"setClipboardString","args":{"data":null}})",
                    "invalid type: null, expected a string"},
        RefusalCase{"text_as_array", R"({"function":"openConfiguration","args":{"configuration":["c"]}})",
                    "invalid type: array, expected a string"},
        RefusalCase{"boolean_as_number", R"({"function":"setOverlayOpen","args":{"open":1}})",
                    "invalid type: number `1`, expected a boolean"},
        RefusalCase{"boolean_as_text", R"({"function":"setOverlayMinimized","args":{"minimized":"true"}})",
                    "invalid type: string, expected a boolean"},
        RefusalCase{"boolean_as_null", R"({"function":"setOverlayOpen","args":{"open":null}})",
                    "invalid type: null, expected a boolean"},
        RefusalCase{"params_null", R"({"function":"execDbQuery","args":{"sql":"a","params":null}})",
                    "invalid type: null, expected a list of strings"},
        RefusalCase{"params_text", R"({"function":"execDbQuery","args":{"sql":"a","params":"p"}})",
                    "invalid type: string, expected a list of strings"},
        RefusalCase{"params_object", R"({"function":"execDbQuery","args":{"sql":"a","params":{}}})",
                    "invalid type: object, expected a list of strings"},
        RefusalCase{"number_among_params", R"({"function":"execDbQuery","args":{"sql":"a","params":["p",2]}})",
                    "invalid type: number `2`, expected a string as element of field `params`"},
        RefusalCase{"null_among_params", R"({"function":"execDbQuery","args":{"sql":"a","params":[null]}})",
                    "invalid type: null, expected a string"},
        RefusalCase{"deep_array_among_params", R"({"function":"execDbQuery","args":{"sql":"a","params":)" + DEEP + "}}",
                    "invalid type: array, expected a string"},
        RefusalCase{"numbers_never_accepted", R"({"function":"setEncryptedValue","args":{"key":1e400,"value":"v"}})",
                    "invalid type: number `1e400`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row: a request text and the 64-bit call id it must yield.
struct CallIdCase {
  const char* name;
  std::string text;
  std::int64_t call_id;
};

class ReadsCallId : public testing::TestWithParam<CallIdCase> {};

// On success, read_call_id gives a value whose call_id member is the number read.
TEST_P(ReadsCallId, AsTheNumberWritten) {
  const auto read = read_call_id(GetParam().text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->call_id, GetParam().call_id);
}

TEST_P(ReadsCallId, TheSameInOnePass) { expect_one_pass_agrees(GetParam().text); }

// Only the top-level callId counts. callId members nested in other members are ignored. The full
// signed 64-bit range must be accepted, including its smallest value. Other members are skipped
// whatever they hold, even a function or args of the wrong type. That is why this reader succeeds
// where read_function_call would refuse.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadsCallId,
    testing::Values(
        CallIdCase{"zero", R"({"function":"keepalive","args":{},"callId":0})", 0},
        CallIdCase{"first", R"({"callId":7,"args":{},"function":"keepalive"})", 7},
        CallIdCase{"negative", R"({"callId":-1})", -1},
        CallIdCase{"largest", R"({"callId":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        CallIdCase{"smallest", R"({"callId":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
        CallIdCase{"escaped_name", R"({"call\u0049d":5})", 5},
        CallIdCase{"other_members_skipped_whatever_they_hold",
                   R"({"function":5,"args":null,"x":{"callId":1},"callId":2,"y":[{"callId":3}],"x":1e400})", 2},
        CallIdCase{"white_space_around", "\n {\"callId\" : 3 } \t", 3},
        CallIdCase{"deep_nesting_skipped", R"({"args":{"d":)" + DEEP + R"(},"callId":4})", 4},
        CallIdCase{"huge_text_skipped", R"({"args":{"data":")" + HUGE_TEXT + R"("},"callId":5})", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// This reuses RefusalCase but has no size limit, since none of these texts is large.
class RefusesCallId : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusesCallId, WithAMessageNamingTheFault) {
  const auto read = read_call_id(GetParam().text);
  // On an unexpected success, the failure shows the id that was read.
  ASSERT_FALSE(read) << read->call_id;
  EXPECT_NE(read.error().find(GetParam().error_part), std::string::npos) << read.error();
  EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
}

TEST_P(RefusesCallId, TheSameInOnePass) { expect_one_pass_agrees(GetParam().text); }

// An integer literal above the signed 64-bit maximum reports "out of the range", while one below
// the minimum, -0, a fraction or any exponent is classed as floating point and refused as a type
// error. Only an integer literal from -9223372036854775808 to 9223372036854775807 is accepted, and
// -0 is refused even though it equals 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusesCallId,
    testing::Values(
        RefusalCase{"missing", R"({"function":"keepalive","args":{}})", "missing field `callId`"},
        RefusalCase{"name_differs_in_case", R"({"callid":1})", "missing field `callId`"},
        RefusalCase{"repeated", R"({"callId":1,"callId":1})", "duplicate field `callId`"},
        RefusalCase{"just_above_the_range", R"({"callId":9223372036854775808})",
                    "invalid value: integer `9223372036854775808`, out of the range of a signed 64-bit integer"},
        RefusalCase{"above_unsigned_range", R"({"callId":18446744073709551616})", "out of the range"},
        RefusalCase{"far_above_the_range", R"({"callId":)" + HUGE_NUMBER + "}", "out of the range"},
        RefusalCase{"just_below_the_range", R"({"callId":-9223372036854775809})",
                    "invalid type: floating point `-9223372036854775809`, expected a signed 64-bit integer"},
        RefusalCase{"negative_zero", R"({"callId":-0})", "invalid type: floating point `-0`"},
        RefusalCase{"fraction", R"({"callId":1.0})", "invalid type: floating point `1.0`"},
        RefusalCase{"exponent", R"({"callId":1e2})", "invalid type: floating point `1e2`"},
        RefusalCase{"capital_exponent", R"({"callId":1E+0})", "invalid type: floating point `1E+0`"},
        RefusalCase{"huge_exponent", R"({"callId":1e400})", "invalid type: floating point `1e400`"},
        RefusalCase{"string", R"({"callId":"1"})", "invalid type: string, expected a signed 64-bit integer"},
        RefusalCase{"null", R"({"callId":null})", "invalid type: null"},
        RefusalCase{"boolean", R"({"callId":true})", "invalid type: boolean `true`"},
        RefusalCase{"array", R"({"callId":[1]})", "invalid type: array"},
        RefusalCase{"not_an_object", "[1]", "invalid type: array, expected struct HasCallId"},
        RefusalCase{"trailing_garbage", R"({"callId":1}])", "must not be followed"},
        RefusalCase{"nul_after_the_value", "{\"callId\":1}\0"s, "NUL character"},
        RefusalCase{"invalid_skipped_value", R"({"callId":1,"x":tru})", "JSON syntax error"},
        RefusalCase{"empty_text", "", "The document is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts whose members come in an order that the one pass must follow with care.
class OnePass : public testing::TestWithParam<std::string> {};

// The three readers' results are compared as a whole, so a wrong order of checks in the one pass
// shows up in whichever field differs.
TEST_P(OnePass, ReadsWhatEachReaderReadsAlone) { expect_one_pass_agrees(GetParam()); }

// The rows are built so that one of the three results can fail while another succeeds. They put
// args before function, give function in object form and repeat a value field. They also hold a
// syntax error after a wrong field, a missing closing brace, a fractional or repeated callId,
// trailing text and a non-object. The Secret-n texts sit in fields that the debug text leaves out.
INSTANTIATE_TEST_SUITE_P(
    Table, OnePass,
    testing::Values(
        R"({"args":{"key":"k","value":"Secret-1"},"function":"setEncryptedValue","callId":1})",
        R"({"callId":1,"args":{"data":"Secret-2"},"function":{"setClipboardString":null}})",
        R"({"function":{"setEncryptedValue":null},"args":{"value":"Secret-3","key":"k"},"callId":2})",
        R"({"function":"setEncryptedValue","args":{"value":"Secret-4","value":"again","key":"k"},"callId":2})",
        R"({"function":"execDbQuery","args":{"sql":1,"params":[}, "callId":3})",
        R"({"function":"execDbQuery","args":{"sql":1,"params":[]}, "callId":3)",
        R"({"callId":1.5,"function":"keepalive","args":{}})",
        R"({"callId":1,"callId":2,"function":"nope","args":{}})",
        R"({"function":"keepalive","args":{}})",
        R"({"function":"setClipboardString","args":{"data":"Secret-5"},"callId":4} x)",
        R"({"function":"setClipboardString","args":{"data":"Secret-6","other":{"data":[1]}},"callId":4})",
        R"([{"function":"keepalive","args":{},"callId":4}])"));

// One row: a call id, a result or error, and the exact reply text.
struct ReplyCase {
  const char* name;
  std::int64_t call_id;
  ReplyOutcome outcome;
  std::string text;
};

class WritesReply : public testing::TestWithParam<ReplyCase> {};

// The reply must be compact and must put callId before result or error. An error outcome writes an
// error member where a success writes result.
TEST_P(WritesReply, CompactWithCallIdFirst) { EXPECT_EQ(write_reply(GetParam().call_id, GetParam().outcome), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, WritesReply,
    testing::Values(
        ReplyCase{"null_result", 0, ReplyValue{nullptr}, R"({"callId":0,"result":null})"},
        ReplyCase{"text_result", 12, ReplyValue{"2.0.0"}, R"({"callId":12,"result":"2.0.0"})"},
        ReplyCase{"no_rows", 1, ReplyValue{SqlRows{}}, R"({"callId":1,"result":[]})"},
        ReplyCase{"rows", 2, ReplyValue{sql_rows({{"1", "a"}, {}, {""}})}, R"({"callId":2,"result":[["1","a"],[],[""]]})"},
        ReplyCase{"error", 7, std::unexpected("Key cannot be empty"s), R"({"callId":7,"error":"Key cannot be empty"})"},
        ReplyCase{"empty_error", 3, std::unexpected(""s), R"({"callId":3,"error":""})"},
        ReplyCase{"negative_id", -42, ReplyValue{nullptr}, R"({"callId":-42,"result":null})"},
        ReplyCase{"largest_id", std::numeric_limits<std::int64_t>::max(), ReplyValue{nullptr},
                  R"({"callId":9223372036854775807,"result":null})"},
        ReplyCase{"smallest_id", std::numeric_limits<std::int64_t>::min(), ReplyValue{nullptr},
                  R"({"callId":-9223372036854775808,"result":null})"},
        ReplyCase{"escapes", 4, ReplyValue{"q\"b\\s/\n\r\t\b\f\x01\x1f\x7f\0."s},
                  R"({"callId":4,"result":"q\"b\\s/\n\r\t\b\f\u0001\u001f)"
                  "\x7f"
                  R"(\u0000."})"},
        ReplyCase{"utf8_kept", 5, ReplyValue{sql_rows({{"\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8"}})},
                  "{\"callId\":5,\"result\":[[\"\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8\"]]}"},
        ReplyCase{"invalid_utf8_replaced", 6, ReplyValue{"a\xFF" "b\xC3"}, "{\"callId\":6,\"result\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}"},
        ReplyCase{"error_escaped", 8, std::unexpected("near \"x\": syntax error\n"s),
                  R"({"callId":8,"error":"near \"x\": syntax error\n"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer passes plain ASCII over a word at a time: each byte that needs care is found at
// every place within and across a word.
TEST(WritesReply, FindsEveryByteThatNeedsCareWhereverItStands) {
  // Each raw sequence is paired with the text the writer must put out. Some pairs are unchanged,
  // such as DEL, space and valid UTF-8, so a byte escaped when it should not be fails as well.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},          {"\\", "\\\\"},       {"\n", "\\n"},          {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},      {std::string(1, '\0'), "\\u0000"}, {"\x7f", "\x7f"}, {" ", " "},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xE2\x80\xA8", "\xE2\x80\xA8"}, {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"}};
  // Here "before" plus "after" is always 24 bytes, and the special sequence starts at each offset
  // from 0 to 17. On an eight-byte word this places it at every position of the first two words.
  // For example, with at = 7 the two-byte é spans bytes 7 and 8, across a word boundary.
  for (const auto& [raw, written] : specials)
    for (size_t at = 0; at <= 17; ++at) {
      const std::string before(at, 'a'), after(24 - at, 'z');
      // The trace gives the first byte as a number, because printing it raw would show a control
      // byte or invalid UTF-8.
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(raw[0])) << " at " << at);
      EXPECT_EQ(write_reply(1, ReplyValue{before + raw + after}),
                "{\"callId\":1,\"result\":\"" + before + written + after + "\"}");
    }
}

// One row: a call and the exact debug text it must give.
struct DebugCase {
  const char* name;
  FunctionCall call;
  std::string text;
};

class DebugText : public testing::TestWithParam<DebugCase> {};

TEST_P(DebugText, ShowsNameAndFieldsButNoSecrets) { EXPECT_EQ(fmt_function_call_debug(GetParam().call), GetParam().text); }

// A variant without fields prints its bare name. The others print as Name { field: value }, with
// texts quoted and escaped. SetClipboardString shows no fields and SetEncryptedValue only its key,
// so clipboard text and stored values never appear in this text.
INSTANTIATE_TEST_SUITE_P(
    Table, DebugText,
    testing::Values(
        DebugCase{"exec_db_query", ExecDbQuery{"SELECT ?", {"a", "b"}}, R"(ExecDbQuery { sql: "SELECT ?", params: ["a", "b"] })"},
        DebugCase{"exec_db_query_no_params", ExecDbQuery{"", {}}, R"(ExecDbQuery { sql: "", params: [] })"},
        DebugCase{"version", Version{}, "Version"},
        DebugCase{"set_overlay_open", SetOverlayOpen{true}, "SetOverlayOpen { open: true }"},
        DebugCase{"set_clipboard_string_hides_its_text", SetClipboardString{"secret"}, "SetClipboardString"},
        DebugCase{"begin_overlay_window_drag", BeginOverlayWindowDrag{}, "BeginOverlayWindowDrag"},
        DebugCase{"set_overlay_minimized", SetOverlayMinimized{false}, "SetOverlayMinimized { minimized: false }"},
        DebugCase{"open_configuration", OpenConfiguration{"c"}, R"(OpenConfiguration { configuration: "c" })"},
        DebugCase{"start_flashing", StartFlashing{}, "StartFlashing"},
        DebugCase{"stop_flashing", StopFlashing{}, "StopFlashing"},
        DebugCase{"set_encrypted_value_hides_its_value", SetEncryptedValue{"token", "secret"},
                  R"(SetEncryptedValue { key: "token" })"},
        DebugCase{"get_encrypted_value", GetEncryptedValue{"token"}, R"(GetEncryptedValue { key: "token" })"},
        DebugCase{"keepalive", Keepalive{}, "Keepalive"},
        DebugCase{"texts_escaped", ExecDbQuery{"a\"b\\c\r\nd", {"\t"}},
                  R"(ExecDbQuery { sql: "a\"b\\c\r\nd", params: ["\t"] })"}),
    [](const auto& info) { return std::string(info.param.name); });

// The placeholder must occur exactly once and sit inside double quotes. Replacing it then yields a
// single string literal.
TEST(LocalApiScript, HoldsThePlaceholderOnceAsTheVersionLiteral) {
  const std::string_view placeholder = "VERION_TO_REPLACE_HERE";
  const size_t at = LOCAL_API_SCRIPT.find(placeholder);
  ASSERT_NE(at, std::string_view::npos);
  EXPECT_EQ(LOCAL_API_SCRIPT.find(placeholder, at + 1), std::string_view::npos);
  // A match found at position 0 would make at - 1 wrap around. The quote check therefore relies on
  // the placeholder never opening the script, which the quoted form already implies.
  EXPECT_EQ(LOCAL_API_SCRIPT.substr(at - 1, placeholder.size() + 2), "\"VERION_TO_REPLACE_HERE\"");
}

// The 20-character version replaces the 22-character placeholder unchanged, so the injected script
// is 2 characters shorter. The version must also appear as a returned string literal.
TEST(LocalApiScript, InjectedFormHasTheVersionVerbatimInPlaceOfThePlaceholder) {
  const std::string version = "20240501.3 (Windows)";
  const std::string script = injected_script(version);
  EXPECT_EQ(script.find("VERION_TO_REPLACE_HERE"), std::string::npos);
  EXPECT_NE(script.find("return \"" + version + "\";"), std::string::npos);
  EXPECT_EQ(script.size(), LOCAL_API_SCRIPT.size() - std::string_view("VERION_TO_REPLACE_HERE").size() + version.size());
  // Injecting the placeholder itself must give back the original script, so nothing else in it
  // changes.
  EXPECT_EQ(injected_script("VERION_TO_REPLACE_HERE"), LOCAL_API_SCRIPT);
}

}  // namespace
