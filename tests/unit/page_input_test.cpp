// The page's input from window messages, and frame decoding.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "webview2/frame_decoder.h"
#include "webview2/page_input.h"

extern const std::string_view kThreeColoursJpeg;
extern const std::string_view kOddWidthJpeg;
extern const std::string_view kGreyPng;
extern const std::string_view kBlueRgbaPng;

namespace {

const RECT kBounds{10, 20, 650, 500};

struct MouseCase {
  const char* name;
  UINT message;
  WPARAM wparam;
  POINT at;
  const char* type;
  const char* button;
  double x, y, delta_x, delta_y;
  int click_count;
};

class MouseMessages : public testing::TestWithParam<MouseCase> {};

TEST_P(MouseMessages, BecomePageMouseEventsRelativeToTheBounds) {
  const auto& c = GetParam();
  const auto m = page_mouse_of(c.message, c.wparam, c.at, kBounds, 1.0, 2, kModifierShift);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->type, c.type);
  EXPECT_EQ(m->button, c.button);
  EXPECT_DOUBLE_EQ(m->x, c.x);
  EXPECT_DOUBLE_EQ(m->y, c.y);
  EXPECT_DOUBLE_EQ(m->delta_x, c.delta_x);
  EXPECT_DOUBLE_EQ(m->delta_y, c.delta_y);
  EXPECT_EQ(m->click_count, c.click_count);
  EXPECT_EQ(m->modifiers, kModifierShift);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MouseMessages,
    testing::Values(MouseCase{"move", WM_MOUSEMOVE, 0, {10, 20}, "move", "none", 0, 0, 0, 0, 0},
                    MouseCase{"drag", WM_MOUSEMOVE, MK_LBUTTON, {110, 70}, "move", "left", 100, 50, 0, 0, 0},
                    MouseCase{"left_down", WM_LBUTTONDOWN, MK_LBUTTON, {11, 21}, "down", "left", 1, 1, 0, 0, 2},
                    MouseCase{"left_double", WM_LBUTTONDBLCLK, MK_LBUTTON, {11, 21}, "down", "left", 1, 1, 0, 0, 2},
                    MouseCase{"right_up", WM_RBUTTONUP, 0, {649, 499}, "up", "right", 639, 479, 0, 0, 2},
                    MouseCase{"middle_down", WM_MBUTTONDOWN, MK_MBUTTON, {20, 30}, "down", "middle", 10, 10, 0, 0, 2},
                    // One notch away from the user scrolls the page up by 100 pixels.
                    MouseCase{"wheel_away", WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), {10, 20}, "wheel", "none", 0, 0, 0, -100, 0},
                    MouseCase{"wheel_half_towards", WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-60)), {10, 20}, "wheel", "none", 0, 0, 0, 50, 0},
                    MouseCase{"tilt_right", WM_MOUSEHWHEEL, MAKEWPARAM(0, WHEEL_DELTA), {10, 20}, "wheel", "none", 0, 0, 100, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageMouse, ScaleGivesCssPixelsAndOtherMessagesAreNotMouseInput) {
  const auto m = page_mouse_of(WM_MOUSEMOVE, 0, POINT{160, 95}, kBounds, 1.5, 0, 0);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->x, 100);
  EXPECT_DOUBLE_EQ(m->y, 50);
  EXPECT_FALSE(page_mouse_of(WM_KEYDOWN, 0, POINT{}, kBounds, 1.0, 0, 0));
  EXPECT_EQ(mouse_modifiers(MK_CONTROL | MK_SHIFT | MK_LBUTTON, true), kModifierAlt | kModifierControl | kModifierShift);
}

TEST(ClickCounter, CountsPressesCloseInTimeAndPlaceOfTheSameButton) {
  ClickCounter c;
  const SIZE slop{4, 4};
  EXPECT_EQ(c.press("left", {10, 10}, 1000, 500, slop), 1);
  EXPECT_EQ(c.press("left", {11, 9}, 1400, 500, slop), 2);
  EXPECT_EQ(c.press("left", {11, 9}, 1800, 500, slop), 3);
  EXPECT_EQ(c.press("left", {11, 9}, 2400, 500, slop), 1) << "too late";
  EXPECT_EQ(c.press("left", {20, 9}, 2500, 500, slop), 1) << "too far";
  EXPECT_EQ(c.press("right", {20, 9}, 2600, 500, slop), 1) << "another button";
  EXPECT_EQ(c.press("right", {20, 9}, 0x10, 500, slop), 1) << "the clock going back is not a double click";
}

struct KeyCase {
  const char* name;
  UINT message;
  WPARAM vk;
  int modifiers;
  const char* type;
  const char* key;
  const char* code;
  const char* text;
};

class KeyMessages : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyMessages, BecomePageKeysWithDomNames) {
  const auto& c = GetParam();
  const auto k = page_key_of(c.message, c.vk, c.modifiers);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->type, c.type);
  EXPECT_EQ(k->key, c.key);
  EXPECT_EQ(k->code, c.code);
  EXPECT_EQ(k->text, c.text);
  EXPECT_EQ(k->virtual_key, static_cast<int>(c.vk));
  EXPECT_EQ(k->modifiers, c.modifiers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyMessages,
    testing::Values(KeyCase{"letter", WM_KEYDOWN, 'A', 0, "down", "a", "KeyA", ""},
                    KeyCase{"shifted_letter", WM_KEYDOWN, 'Q', kModifierShift, "down", "Q", "KeyQ", ""},
                    KeyCase{"control_letter_up", WM_KEYUP, 'C', kModifierControl, "up", "c", "KeyC", ""},
                    KeyCase{"digit", WM_KEYDOWN, '7', 0, "down", "7", "Digit7", ""},
                    KeyCase{"shifted_digit", WM_KEYDOWN, '7', kModifierShift, "down", "Unidentified", "Digit7", ""},
                    KeyCase{"enter_types_a_line_break", WM_KEYDOWN, VK_RETURN, 0, "down", "Enter", "Enter", "\r"},
                    KeyCase{"enter_up", WM_KEYUP, VK_RETURN, 0, "up", "Enter", "Enter", ""},
                    KeyCase{"backspace", WM_KEYDOWN, VK_BACK, 0, "down", "Backspace", "Backspace", ""},
                    KeyCase{"arrow", WM_KEYDOWN, VK_LEFT, 0, "down", "ArrowLeft", "ArrowLeft", ""},
                    KeyCase{"alt_as_system_key", WM_SYSKEYDOWN, VK_MENU, kModifierAlt, "down", "Alt", "AltLeft", ""},
                    KeyCase{"function_key", WM_KEYDOWN, VK_F12, 0, "down", "F12", "F12", ""},
                    KeyCase{"unknown", WM_KEYDOWN, VK_OEM_102, 0, "down", "Unidentified", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypedText, JoinsSurrogatePairsAndLeavesControlCharactersToTheirKeys) {
  TypedText t;
  EXPECT_EQ(t.feed(L'a'), std::optional<std::wstring>(L"a"));
  EXPECT_EQ(t.feed(0xE4), std::optional<std::wstring>(L"\u00e4"));
  EXPECT_FALSE(t.feed(0xD83D));
  EXPECT_EQ(t.feed(0xDE00), std::optional<std::wstring>(L"\U0001F600"));
  EXPECT_FALSE(t.feed(0xDE00)) << "a low half alone";
  EXPECT_FALSE(t.feed(0xD83D));
  EXPECT_EQ(t.feed(L'b'), std::optional<std::wstring>(L"b")) << "a high half without its low half is dropped";
  for (const wchar_t control : {L'\r', L'\b', L'\t', wchar_t{0x01}, wchar_t{0x7F}}) EXPECT_FALSE(t.feed(control));
  EXPECT_FALSE(page_key_of(WM_CHAR, 'a', 0));
}

TEST(PageCursor, KeywordsWithoutAWindowsCursorShowTheArrowAndNoneHidesIt) {
  EXPECT_EQ(cursor_resource_of("pointer"), IDC_HAND);
  EXPECT_EQ(cursor_resource_of("none"), nullptr);
  for (const char* keyword : {"default", "auto", "zoom-in", "context-menu", "", "POINTER"})
    EXPECT_EQ(cursor_resource_of(keyword), IDC_ARROW) << keyword;
}

std::uint32_t rgb_at(const DecodedFrame& f, int x, int y) { return f.pixels[static_cast<size_t>(y) * f.width + x] & 0xFFFFFF; }

bool close_to(std::uint32_t rgb, std::uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((rgb >> shift) & 0xFF), b = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - b) > 40) return false;
  }
  return true;
}

struct Probe {
  int x, y;
  std::uint32_t rgb;
};

struct ImageCase {
  const char* name;
  const std::string_view* bytes;
  int width, height;
  std::vector<Probe> probes;
};

class FrameImages : public testing::TestWithParam<ImageCase> {};

TEST_P(FrameImages, DecodeInto32BitPixelsTopRowFirst) {
  const auto& c = GetParam();
  FrameDecoder decoder;
  const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes->data());
  const auto frame = decoder.decode(std::span(data, c.bytes->size()));
  ASSERT_TRUE(frame.has_value()) << frame.error().outermost();
  ASSERT_EQ(frame->width, c.width);
  ASSERT_EQ(frame->height, c.height);
  ASSERT_EQ(frame->pixels.size(), static_cast<size_t>(c.width) * c.height);
  for (const auto& p : c.probes)
    EXPECT_PRED2(close_to, rgb_at(*frame, p.x, p.y), p.rgb) << "at " << p.x << "," << p.y;
}

// Chromium's JPEG of three stripes of 8 x 16 pixels (red, blue, green); a JPEG of an odd
// width (its 24-bit rows are not a multiple of four bytes: red, blue, a green corner); a grey PNG only a conversion can
// paint; a PNG with alpha.
INSTANTIATE_TEST_SUITE_P(
    Formats, FrameImages,
    testing::Values(ImageCase{"ChromiumJpeg", &kThreeColoursJpeg, 24, 16,
                              {{3, 0, 0xFF0000}, {12, 0, 0x0000FF}, {20, 0, 0x00FF00}, {3, 15, 0xFF0000},
                               {12, 15, 0x0000FF}, {20, 15, 0x00FF00}}},
                    ImageCase{"JpegOfOddWidth", &kOddWidthJpeg, 5, 3,
                              {{2, 0, 0xFF0000}, {3, 0, 0x0000FF}, {0, 2, 0x00FF00}, {1, 2, 0xFF0000}, {4, 2, 0x0000FF}}},
                    ImageCase{"GreyPngConverted", &kGreyPng, 6, 2, {{0, 0, 0x808080}, {5, 1, 0x808080}}},
                    ImageCase{"PngWithAlpha", &kBlueRgbaPng, 3, 3, {{0, 0, 0x0000FF}, {2, 2, 0x0000FF}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDecoder, RefusesWhatIsNoImage) {
  FrameDecoder decoder;
  const std::uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
  const auto frame = decoder.decode(junk);
  ASSERT_FALSE(frame.has_value());
  EXPECT_NE(frame.error().outermost().find("failed"), std::string::npos) << frame.error().outermost();
  EXPECT_FALSE(decoder.decode(std::span<const std::uint8_t>()).has_value());
}

}  // namespace
