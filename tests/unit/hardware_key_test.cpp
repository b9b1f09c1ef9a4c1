// The hardware key: reading the child's output, the exit-code message, the fallback key and
// the process-wide outcome, with the child given by the test.
#include <gtest/gtest.h>

#include "base/log.h"
#include "hardware_protector/hardware_key.h"
#include "system/exe_path.h"
#include "test_support.h"
#include "win_helpers/hex_text.h"

namespace {

// 64 hex digits for the bytes 0 to 31, which is counting_key() in hex.
const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// A log line a child may print instead of a hash. Read as the last line, "12" are valid digits, so
// parsing fails at the ':' at index 2.
const std::string kGuardLine = "12:34:56 [INFO] Terminating because of running update.\n";

// A key whose bytes count up 0, 1, 2, and so on, matching kHex.
HardwareKey counting_key() {
  HardwareKey k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// ASCII upper-casing. The cast to unsigned char avoids passing a negative char to std::toupper.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The child's stdout, and either the expected key in lower-case hex or the exact error text.
struct Output {
  const char* name;
  std::string out;
  std::expected<std::string, std::string> key_hex;
};

class ChildOutput : public testing::TestWithParam<Output> {};

TEST_P(ChildOutput, LastLineDecodesOrFailsWithItsText) {
  const auto key = parse_hardware_key_output(GetParam().out);
  if (GetParam().key_hex) {
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(to_hex_string(*key), *GetParam().key_hex);
  } else {
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), GetParam().key_hex.error());
  }
}

// The index is a character position in the trimmed last line, not a byte offset: in
// "characters_not_bytes" the two-byte character is position 1.
std::unexpected<std::string> bad_digit(int at) {
  return std::unexpected("Failed to parse hex string: invalid hexadecimal digit at character " + std::to_string(at));
}
const std::unexpected<std::string> kTooShort("Hex string is too short");
const std::unexpected<std::string> kNoOutput("No output from hardware-hash command");

// Only the last non-blank line counts, trimmed of white space including CR. Its first 64
// characters are decoded two per byte, and anything after them is ignored. Fewer than 64
// characters gives kTooShort, even when a bad digit comes first, because the length is checked
// before the digits. A '+' is accepted only as the first character of a pair, giving a one-digit
// byte, so "+f" is 0f. A '+' in second place, "++", or '-' fails at that position. An invalid
// UTF-8 byte counts as one character.
INSTANTIATE_TEST_SUITE_P(
    Table, ChildOutput,
    testing::Values(
        Output{"hash_alone", kHex, kHex},
        Output{"upper_case", upper(kHex), kHex},
        Output{"after_debug_lines", "10:00:00 [DEBUG] (1) wmi: connecting\n10:00:01 [INFO] x\n" + kHex, kHex},
        Output{"crlf_lines_and_blanks_around", "log line\r\n  " + kHex + " \r\n\t", kHex},
        Output{"longer_line_uses_first_64", kHex + "ffzz", kHex},
        Output{"plus_sign_before_one_digit", "+f" + kHex.substr(2), "0f" + kHex.substr(2)},
        Output{"plus_sign_late_in_the_line", kHex.substr(0, 10) + "+a" + kHex.substr(12), kHex.substr(0, 10) + "0a" + kHex.substr(12)},
        Output{"empty", "", kNoOutput},
        Output{"only_white_space", " \r\n\t\n\xE3\x80\x80", kNoOutput},
        Output{"sixty_three_digits", kHex.substr(0, 63), kTooShort},
        Output{"odd_digit_short_before_bad_digit", kHex.substr(0, 62) + "g", kTooShort},
        Output{"only_the_last_line_counts", kHex + "\nabc", kTooShort},
        Output{"non_hex_letter", kHex.substr(0, 10) + "g" + kHex.substr(11), bad_digit(10)},
        Output{"second_of_pair", kHex.substr(0, 11) + "x" + kHex.substr(12), bad_digit(11)},
        Output{"plus_as_second_of_pair", "f+" + kHex.substr(2), bad_digit(1)},
        Output{"two_plus_signs", "++" + kHex.substr(2), bad_digit(1)},
        Output{"minus_sign", "-f" + kHex.substr(2), bad_digit(0)},
        Output{"blank_inside", kHex.substr(0, 20) + " " + kHex.substr(21), bad_digit(20)},
        Output{"update_guard_line", kGuardLine, bad_digit(2)},
        Output{"characters_not_bytes", "a\xC3\xA9" + kHex.substr(2), bad_digit(1)},
        Output{"invalid_utf8_is_a_replacement_character", "\xFF" + kHex.substr(1), bad_digit(0)}),
    [](const auto& info) { return std::string(info.param.name); });

// The exit code is shown as a signed 32-bit number inside "Some(...)", so 0xC0000005 appears as
// -1073741819. The whole stderr follows the colon unchanged, except that invalid UTF-8 bytes
// become U+FFFD (EF BF BD).
TEST(FailureMessage, NamesTheSignedExitCodeAndTheWholeErrorOutput) {
  EXPECT_EQ(hash_command_failure_message(1, "10:00:00 [ERROR] Failed to get hardware hash: x\n"),
            "Hardware hash command failed with exit code Some(1): 10:00:00 [ERROR] Failed to get hardware hash: x\n");
  EXPECT_EQ(hash_command_failure_message(static_cast<std::int32_t>(0xC0000005), ""),
            "Hardware hash command failed with exit code Some(-1073741819): ");
  EXPECT_EQ(hash_command_failure_message(2, "bad \xFF byte"),
            "Hardware hash command failed with exit code Some(2): bad \xEF\xBF\xBD byte");
}

struct Fallback {
  const char* name;
  std::string text;
  bool valid;
};
class FallbackText : public testing::TestWithParam<Fallback> {};

// Stricter than the child-output parser: exactly 64 hex digits in either case, with no trimming.
// "blank_around" is 64 characters long and still invalid.
TEST_P(FallbackText, IsExactlySixtyFourHexDigits) {
  const auto key = parse_fallback_key(GetParam().text);
  EXPECT_EQ(key.has_value(), GetParam().valid);
  if (key) {
    EXPECT_EQ(*key, counting_key());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FallbackText,
                         testing::Values(Fallback{"lower", kHex, true}, Fallback{"upper", upper(kHex), true},
                                         Fallback{"empty", "", false}, Fallback{"short", kHex.substr(1), false},
                                         Fallback{"long", kHex + "0", false}, Fallback{"blank_around", " " + kHex.substr(1), false},
                                         Fallback{"line_end", kHex + "\n", false},
                                         Fallback{"plus_sign", "+" + kHex.substr(1), false},
                                         Fallback{"non_hex", "g" + kHex.substr(1), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The process-wide outcome with a counted child.
class KeyCache : public testing::Test {
 protected:
  // Holds the single per-process outcome. get_hardware_key fills it on the first call and returns
  // it on every later call.
  HardwareKeyCache cache;
  // These count how often each source is called, to prove the cache stops later calls.
  int children = 0, fallback_reads = 0;
  // Fields are the exit code, stdout and stderr. The default is a good child that prints kHex.
  std::expected<HashCommandOutput, std::string> child = HashCommandOutput{0, kHex, ""};
  std::optional<HardwareKey> fallback;
  // The lambdas read child and fallback at call time, so a test can change them between calls and
  // see whether they are consulted again.
  HardwareKeySources sources{[this] {
                               ++children;
                               return child;
                             },
                             [this] {
                               ++fallback_reads;
                               return fallback;
                             }};
  std::expected<HardwareKey, std::string> key() { return get_hardware_key(cache, sources); }
};

TEST_F(KeyCache, OneChildServesTheProcess) {
  EXPECT_EQ(key().value(), counting_key());
  child = HashCommandOutput{0, std::string(64, 'f'), ""};
  // The child now prints a different key, but the cached first key is still returned without
  // running the child again.
  EXPECT_EQ(key().value(), counting_key());
  EXPECT_EQ(children, 1);
  EXPECT_EQ(fallback_reads, 0) << "the fallback plays no part after a good child";
}

TEST_F(KeyCache, AnErrorStaysForTheProcess) {
  child = std::unexpected("Failed to execute hardware-hash command: Access denied. (os error 5)");
  EXPECT_EQ(key().error(), "Failed to execute hardware-hash command: Access denied. (os error 5)");
  child = HashCommandOutput{0, kHex, ""};
  // A failure to start the child is cached as well, so a later good child is never tried.
  EXPECT_EQ(key().error(), "Failed to execute hardware-hash command: Access denied. (os error 5)");
  EXPECT_EQ(children, 1);
}

TEST_F(KeyCache, UpdateGuardLineGivesTheParseErrorForGood) {
  // Exit code 0 with unparsable output is cached as the parse error. It is not retried.
  child = HashCommandOutput{0, kGuardLine, ""};
  EXPECT_EQ(key().error(), bad_digit(2).error());
  EXPECT_EQ(key().error(), bad_digit(2).error());
  EXPECT_EQ(children, 1);
}

// A non-zero exit reads the fallback once. With no fallback, the error is the exit-code message
// built from stderr, and it is then cached.
TEST_F(KeyCache, FailedChildWithoutFallbackIsTheExitCodeMessage) {
  child = HashCommandOutput{1, "", "10:00:00 [ERROR] Failed to get hardware hash: WMI\n"};
  const std::string message =
      "Hardware hash command failed with exit code Some(1): 10:00:00 [ERROR] Failed to get hardware hash: WMI\n";
  EXPECT_EQ(key().error(), message);
  EXPECT_EQ(key().error(), message);
  EXPECT_EQ(children, 1);
  EXPECT_EQ(fallback_reads, 1);
}

TEST_F(KeyCache, FailedChildWithFallbackGivesTheFallbackForGood) {
  HardwareKey deployed;
  deployed.fill(0xAB);
  fallback = deployed;
  // The exit code is non-zero, so the fallback key is returned instead of kHex.
  child = HashCommandOutput{-1, kHex, ""};  // output of a failed child is never read
  EXPECT_EQ(key().value(), deployed);
  EXPECT_EQ(key().value(), deployed);
  EXPECT_EQ(children, 1);
}

// NORVANE_FALLBACK_KEY is read once per process, so each case runs in a child copy of this
// test program, which prints what it read.
TEST(FallbackKeyFromEnvironment, ChildReadsOnce) {
  // Skips unless the parent set the marker variable, so in a normal run the body executes only in
  // the child.
  if (GetEnvironmentVariableW(L"NORVANE_HW_TEST_CHILD", nullptr, 0) == 0) GTEST_SKIP() << "runs only as a child";
  // Logging must be set up so that the child's warning reaches its stdout, where the parent
  // searches for it.
  init_logging();
  const auto first = fallback_key();
  const auto second = fallback_key();
  // Calling twice must give the same result. The parent also checks that it logs at most one
  // warning.
  EXPECT_EQ(first, second);
  // The parent looks for this "key:" line in the child's output.
  write_stdout_raw(first ? "key:" + to_hex_string(*first) + "\n" : "key:none\n");
}

// The child's fallback-key value, where std::nullopt is the case in which the variable is absent.
// Also the "key:" line the child must print, and whether it must warn.
struct Environment {
  const char* name;
  std::optional<std::wstring> value;
  std::string key_line;
  bool warns;
};
class FallbackEnvironment : public testing::TestWithParam<Environment> {};

TEST_P(FallbackEnvironment, IsReadWithAtMostOneWarningThatHidesTheValue) {
  ProcessOptions options;
  options.env = {{L"NORVANE_HW_TEST_CHILD", L"1"}, {L"NORVANE_FALLBACK_KEY", GetParam().value}};
  // Reruns this same test binary, filtered to the single child test.
  const ProcessResult r =
      run_process(current_exe_path().value(), {L"--gtest_filter=FallbackKeyFromEnvironment.ChildReadsOnce"}, options);
  // Exit code 0 means the child test's own checks passed.
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find(GetParam().key_line), std::string::npos) << r.out;
  const std::string warning = "[WARN] NORVANE_FALLBACK_KEY is not 64 hexadecimal digits; no fallback key is used\n";
  const size_t at = r.out.find(warning);
  EXPECT_EQ(at != std::string::npos, GetParam().warns) << r.out;
  if (at != std::string::npos) {
    // Searching again from just past the first match finds any second warning.
    EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << "one warning only";
  }
  // The malformed value must never appear in the output, so the warning does not echo the
  // variable.
  EXPECT_EQ(r.out.find("deadbeef"), std::string::npos) << "the value is never shown";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FallbackEnvironment,
    testing::Values(Environment{"absent", std::nullopt, "key:none\n", false},
                    Environment{"valid", std::wstring(kHex.begin(), kHex.end()), "key:" + kHex + "\n", false},
                    Environment{"malformed", L"deadbeef", "key:none\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
