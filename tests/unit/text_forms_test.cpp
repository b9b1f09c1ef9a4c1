/*
 * Table-driven checks of the text helpers behind log lines and version strings: escaping wide text
 * into quoted UTF-8, optional values, hex output of bytes, trimming a build stamp into a build id,
 * and lossy UTF-8 repair. Each parameterised suite pairs one input with its exact expected output.
 * The lambda passed to INSTANTIATE_TEST_SUITE_P turns each row's name into the test-case suffix.
 * The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/utf.h"
#include "main/build_id.h"
#include "win_helpers/hex_text.h"
#include "win_helpers/quoted_form.h"

namespace {

// One row: the name becomes part of the gtest case name, so it may hold only letters, digits and
// underscores.
struct Quoted {
  const char* name;
  std::wstring text;
  std::string expected;
};

class QuotedForm : public testing::TestWithParam<Quoted> {};

// The view carries the string's full length, so the "nul" row's embedded zero reaches quoted_form
// instead of ending the text.
TEST_P(QuotedForm, EscapesAsTheLogLinesShowThem) { EXPECT_EQ(quoted_form(std::wstring_view(GetParam().text)), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, QuotedForm,
    testing::Values(
        Quoted{"plain", L"abc", "\"abc\""},
        Quoted{"empty", L"", "\"\""},
        Quoted{"backslashes_doubled", L"C:\\Data\\x.ini", "\"C:\\\\Data\\\\x.ini\""},
        Quoted{"quote", L"say \"hi\"", "\"say \\\"hi\\\"\""},
        Quoted{"tab_cr_lf", L"a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
        Quoted{"nul", std::wstring(L"a\0b", 3), "\"a\\0b\""},
        Quoted{"other_control", L"\x01\x7f", "\"\\u{1}\\u{7f}\""},
        Quoted{"single_quote_and_blank_kept", L"it's here", "\"it's here\""},
        Quoted{"printable_non_ascii_kept", L"D\u00e4ten \u65e5", "\"D\xC3\xA4ten \xE6\x97\xA5\""},
        Quoted{"combining_mark", L"e\u0301", "\"e\\u{301}\""},
        Quoted{"no_break_space", L"a\u00a0b", "\"a\\u{a0}b\""},
        Quoted{"zero_width_format_char", L"a\u200bb", "\"a\\u{200b}b\""},
        Quoted{"unpaired_high_surrogate", L"a\xD800z", "\"a\\u{d800}z\""},
        Quoted{"unpaired_low_surrogate", L"\xDC00", "\"\\u{dc00}\""},
        Quoted{"surrogate_pair_is_one_character", L"\xD83D\xDE00", "\"\xF0\x9F\x98\x80\""}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty string is still Some, which keeps it distinct from a missing value.
TEST(QuotedForm, OptionalValue) {
  EXPECT_EQ(optional_quoted_form(std::nullopt), "None");
  EXPECT_EQ(optional_quoted_form(std::string("C:\\x")), "Some(\"C:\\\\x\")");
  EXPECT_EQ(optional_quoted_form(std::string()), "Some(\"\")");
}

TEST(HexText, TwoLowerCaseDigitsPerByte) {
  const std::vector<std::uint8_t> four{0x00, 0x0F, 0xA0, 0xFF};
  // An empty byte list gives an empty string.
  EXPECT_EQ(to_hex_string(four), "000fa0ff");
  EXPECT_EQ(to_hex_string({}), "");
  // Each byte gives two digits, so 256 bytes give 512 characters, and the last three bytes start
  // at 512 - 6 = 506.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string hex = to_hex_string(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 6), "000102");
  EXPECT_EQ(hex.substr(506), "fdfeff");
}

struct Stamp {
  const char* name;
  std::string stamp;
  std::string build_id;
};

class BuildId : public testing::TestWithParam<Stamp> {};

// The version string is the build id with the ten characters " (Windows)" appended.
TEST_P(BuildId, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(build_id_from_stamp(GetParam().stamp), GetParam().build_id);
  EXPECT_EQ(version_string_from_stamp(GetParam().stamp), GetParam().build_id + " (Windows)");
}

// This stamp is 65 bytes, and the rows append a line feed to make 66.
const std::string kStamp65 = "2026-12-15_19-16-37_main_0123456789abcdef0123456789abcdef01234567";
// Empty or white-space-only stamps fall back to "local-build". Trimming is done at the ends only,
// it includes multi-byte white space, and a zero-width character is not treated as white space.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildId,
    testing::Values(Stamp{"empty", "", "local-build"},
                    Stamp{"only_white_space", " \t\r\n\v\f", "local-build"},
                    Stamp{"only_unicode_white_space", "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\xA8\xE3\x80\x80", "local-build"},
                    Stamp{"stamp_with_line_feed", kStamp65 + "\n", kStamp65},
                    Stamp{"inner_white_space_kept", "  a b\tc  ", "a b\tc"},
                    Stamp{"unicode_white_space_at_ends", "\xE2\x80\xAF" "x\xE2\x81\x9F", "x"},
                    Stamp{"zero_width_space_is_not_white_space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildId, SixtySixByteStampGivesSixtyFiveCharacters) {
  ASSERT_EQ(kStamp65.size() + 1, 66u);
  // 66 bytes less the trimmed line feed leaves 65, and adding the 10-character suffix gives 75.
  EXPECT_EQ(build_id_from_stamp(kStamp65 + "\n").size(), 65u);
  EXPECT_EQ(version_string_from_stamp(kStamp65 + "\n").size(), 75u);
}

}  // namespace

namespace {

struct Lossy {
  const char* name;
  std::string in, out;
};

class Utf8Lossy : public testing::TestWithParam<Lossy> {};

TEST_P(Utf8Lossy, ReplacesEachInvalidByteAndKeepsTheRest) { EXPECT_EQ(utf8_lossy(GetParam().in), GetParam().out); }

// Each invalid byte becomes its own replacement sequence. The two-byte truncated tail gives two
// replacements, the three-byte encoded surrogate gives three, and the two-byte overlong form gives
// two.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Lossy,
    testing::Values(Lossy{"ascii", "plain", "plain"}, Lossy{"valid_multibyte", "D\xC3\xA4t \xF0\x9F\x98\x80", "D\xC3\xA4t \xF0\x9F\x98\x80"},
                    Lossy{"stray_continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
                    Lossy{"truncated_sequence_at_end", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Lossy{"surrogate_encoded", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Lossy{"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}, Lossy{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The same answer as the way through UTF-16 that it replaces.
TEST(Utf8Lossy, AgreesWithTheRoundTripThroughUtf16) {
  // These inputs mix valid sequences with a stray continuation byte, a truncated sequence, 0xFF,
  // an encoded surrogate and a lead byte at the end.
  for (const std::string& s : {std::string("a\x80\xC3\xA4\xE2\x82\xF0\x9F\x98\x80\xFF"), std::string("\xED\xBF\xBFz\xC2")})
    EXPECT_EQ(utf8_lossy(s), utf16_to_utf8_lossy(utf8_to_utf16_lossy(s)));
}

}  // namespace
