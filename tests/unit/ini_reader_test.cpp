#include <gtest/gtest.h>

#include "win_helpers/ini_reader.h"

namespace {

struct Found {
  const char* name;
  std::string text;
  std::optional<std::string> value;  // of [norvane-win] app-data-directory
};

class IniValue : public testing::TestWithParam<Found> {};

TEST_P(IniValue, LooksUpTheFirstEntryOfTheFirstSection) {
  const auto doc = parse_ini(GetParam().text);
  ASSERT_TRUE(doc.has_value()) << ini_error_text(doc.error());
  EXPECT_EQ(ini_lookup(*doc, "norvane-win", "app-data-directory"), GetParam().value);
}

const std::string S = "[norvane-win]\n";
INSTANTIATE_TEST_SUITE_P(
    Table, IniValue,
    testing::Values(
        Found{"empty_file", "", std::nullopt},
        Found{"no_section", "[other]\napp-data-directory=x\n", std::nullopt},
        Found{"section_without_key", S + "other=1\n", std::nullopt},
        Found{"plain", S + "app-data-directory = C:\\Users\\data\n", "C:\\Users\\data"},
        Found{"colon_separator", S + "app-data-directory: D:\\x\n", "D:\\x"},
        Found{"env_reference_kept", S + "app-data-directory = %LOCALAPPDATA%\\Client\\Data\n", "%LOCALAPPDATA%\\Client\\Data"},
        Found{"double_quotes_removed", S + "app-data-directory = \"C:\\My Data\"\n", "C:\\My Data"},
        Found{"single_quotes_removed", S + "app-data-directory='a b'\n", "a b"},
        Found{"quoted_spans_lines", S + "app-data-directory=\"a\nb\"\n", "a\nb"},
        Found{"text_after_closing_quote_kept", S + "app-data-directory=\"a\" b \n", "a b"},
        Found{"trailing_backslash_does_not_join", S + "app-data-directory=C:\\x\\\nnext=1\n", "C:\\x\\"},
        Found{"semicolon_inside_value", S + "app-data-directory = C:\\d ; not a comment\n", "C:\\d ; not a comment"},
        Found{"hash_inside_value", S + "app-data-directory=a#b\n", "a#b"},
        Found{"empty_value", S + "app-data-directory=\nnext=1\n", ""},
        Found{"empty_value_at_end", S + "app-data-directory=", ""},
        Found{"crlf_line_ends", "[norvane-win]\r\napp-data-directory = C:\\x\r\n", "C:\\x"},
        Found{"carriage_return_ends_value", S + "app-data-directory=a\rb=c\n", "a"},
        Found{"bom_skipped", "\xEF\xBB\xBF" + S + "app-data-directory=x\n", "x"},
        Found{"utf8_value", S + "app-data-directory=C:\\Dat\xC3\xA4n\n", "C:\\Dat\xC3\xA4n"},
        Found{"section_name_trimmed", "[  norvane-win \t]\napp-data-directory=x\n", "x"},
        Found{"items_after_header_on_same_line", "[norvane-win] app-data-directory=x\n", "x"},
        Found{"case_counts_in_section", "[Norvane-Win]\napp-data-directory=x\n", std::nullopt},
        Found{"case_counts_in_key", S + "App-Data-Directory=x\n", std::nullopt},
        Found{"first_key_wins", S + "app-data-directory=first\napp-data-directory=second\n", "first"},
        Found{"repeated_section_not_searched", S + "x=1\n" + S + "app-data-directory=later\n", std::nullopt},
        Found{"entries_before_header_ignored", "app-data-directory=top\n" + S, std::nullopt},
        Found{"comment_lines", "; comment\n# other\n" + S + ";app-data-directory=no\napp-data-directory=yes\n", "yes"},
        Found{"unicode_white_space_trimmed", S + "app-data-directory=\xE3\x80\x80x\xC2\xA0\n", "x"},
        Found{"key_runs_to_next_separator", S + "loose\napp-data-directory=x\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniReader, KeyRunningOverLinesTakesTheWholeTextBeforeTheSeparator) {
  const auto doc = parse_ini("[s]\nloose\nkey=v\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(ini_lookup(*doc, "s", "loose\nkey"), "v");
}

struct Fault {
  const char* name;
  std::string text;
  size_t line, column;
  const char* what;  // a fragment of the message
};

class IniFault : public testing::TestWithParam<Fault> {};

TEST_P(IniFault, NamesThePlace) {
  const auto doc = parse_ini(GetParam().text);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().line, GetParam().line);
  EXPECT_EQ(doc.error().column, GetParam().column);
  EXPECT_NE(ini_error_text(doc.error()).find(GetParam().what), std::string::npos) << ini_error_text(doc.error());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniFault,
    testing::Values(
        Fault{"indented_comment", "[s]\n  ; note\n", 2, 3, "comment"},
        Fault{"comment_after_header", "[s] # note\n", 1, 5, "comment"},
        Fault{"unterminated_header", "a=1\n[norvane-win\nx=1\n", 2, 1, "\"]\""},
        Fault{"separator_without_key", "[s]\n= value\n", 2, 1, "without a key"},
        Fault{"colon_without_key", "[s]\n  : value\n", 2, 3, "without a key"},
        Fault{"key_without_separator_at_end", "[s]\nkey only", 2, 1, "not followed"},
        Fault{"unterminated_quote", "[s]\nk = \"abc\n", 2, 5, "closing quote"},
        Fault{"utf16_file", std::string("\xFF\xFE[\0s\0]\0", 8), 0, 0, "not valid UTF-8"},
        Fault{"binary_bytes", "[s]\nk=\x80\x81\n", 0, 0, "not valid UTF-8"},
        Fault{"second_bom_is_a_key", "\xEF\xBB\xBF\xEF\xBB\xBF", 1, 1, "not followed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniReader, ErrorTextGivesLineAndColumn) {
  const auto doc = parse_ini("[s]\n  ; note\n");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(ini_error_text(doc.error()), "line 2, column 3: a comment may only start in the first column");
}

TEST(IniReader, LargeInputsParseWithoutTrouble) {
  std::string big = "[norvane-win]\n";
  for (int i = 0; i < 200000; ++i) big += "key" + std::to_string(i) + " = some value\n";
  big += "app-data-directory=" + std::string(100000, 'x') + "\n";
  const auto doc = parse_ini(big);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(ini_lookup(*doc, "norvane-win", "app-data-directory")->size(), 100000u);
}

}  // namespace
