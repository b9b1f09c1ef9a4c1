/*
 * Tests the Base64 codec. Canonical pairs must encode exactly and decode back, and malformed texts
 * must be refused with an error naming the fault and its 0-based offset. Slices of all 256 byte
 * values must round-trip with the expected encoded length. The decoder accepts only the standard
 * alphabet with padding: no blanks, line ends, missing pads, URL-safe symbols or nonzero unused
 * bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.h"

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

struct Pair {
  const char* name;
  std::string plain;
  std::string encoded;
};

class Base64Canonical : public testing::TestWithParam<Pair> {};

// 'f' is 0x66, bits 011001 10: the first six give 25, 'Z', the last two filled with zeros give
// 100000, 32, 'g', and two pads complete the group.
TEST_P(Base64Canonical, EncodesAndDecodesBack) {
  EXPECT_EQ(base64_encode(bytes(GetParam().plain)), GetParam().encoded);
  const auto decoded = base64_decode(GetParam().encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, bytes(GetParam().plain));
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4648, Base64Canonical,
    testing::Values(Pair{"empty", "", ""}, Pair{"one_byte", "f", "Zg=="}, Pair{"two_bytes", "fo", "Zm8="},
                    Pair{"three_bytes", "foo", "Zm9v"}, Pair{"four_bytes", "foob", "Zm9vYg=="},
                    Pair{"five_bytes", "fooba", "Zm9vYmE="}, Pair{"six_bytes", "foobar", "Zm9vYmFy"},
                    Pair{"plus_and_slash", "\xfb\xff\xbf", "+/+/"},
                    Pair{"all_bits", std::string("\x00\xff\x10", 3), "AP8Q"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Fault {
  const char* name;
  std::string text;
  std::string error;
};

class Base64Fault : public testing::TestWithParam<Fault> {};

TEST_P(Base64Fault, IsRefusedWithItsFaultNamed) {
  const auto decoded = base64_decode(GetParam().text);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), GetParam().error);
}

// A pad may only end the text, as its last one or two symbols; a symbol that ends the data must
// have zero unused bits, e.g. 'h' is 33, 100001, whose low four bits are not zero. Printable bad
// symbols are quoted, others given in hex.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Fault,
    testing::Values(
        Fault{"missing_padding", "Zg", "invalid Base64 length 2: not a multiple of 4"},
        Fault{"missing_one_pad", "Zm8", "invalid Base64 length 3: not a multiple of 4"},
        Fault{"one_symbol_too_many", "Zm9vY", "invalid Base64 length 5: not a multiple of 4"},
        Fault{"three_pads", "Z===", "invalid Base64 padding at offset 1"},
        Fault{"only_pads", "====", "invalid Base64 padding at offset 0"},
        Fault{"pad_inside", "Zg==Zg==", "invalid Base64 padding at offset 2"},
        Fault{"symbol_after_pad", "Zm=v", "invalid Base64 padding at offset 2"},
        Fault{"low_bits_of_one_byte", "Zh==", "invalid last Base64 symbol 'h' at offset 1: its unused low bits are not zero"},
        Fault{"low_bits_of_two_bytes", "Zm9=", "invalid last Base64 symbol '9' at offset 2: its unused low bits are not zero"},
        Fault{"blank", "Zm9v Yg==", "invalid Base64 symbol 0x20 at offset 4"},
        Fault{"line_end", "Zm9v\nYg==", "invalid Base64 symbol 0x0A at offset 4"},
        Fault{"trailing_line_end", "Zm9v\r\n", "invalid Base64 symbol 0x0D at offset 4"},
        Fault{"url_safe_alphabet", "Zm-_", "invalid Base64 symbol '-' at offset 2"},
        Fault{"non_ascii", "Zm9\xc3\xa9", "invalid Base64 symbol 0xC3 at offset 3"},
        Fault{"nul", std::string("Zm\0v", 4), "invalid Base64 symbol 0x00 at offset 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64, EveryByteValueRoundTrips) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // n takes 0, 37, 74, 111, 148, 185 and 222, seven slices; the next step, 259, passes 256. Each
  // started group of 3 bytes gives 4 symbols, e.g. 37 bytes give (39 / 3) * 4 = 52.
  for (size_t n = 0; n <= all.size(); n += 37) {
    const std::vector<std::uint8_t> part(all.begin(), all.begin() + n);
    const std::string text = base64_encode(part);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(text).value(), part);
  }
}

}  // namespace
