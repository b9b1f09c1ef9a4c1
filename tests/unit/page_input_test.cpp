// The page's input from window messages, and frame decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/native_thread.h"
#include "webview2/frame_decoder.h"
#include "webview2/page_clipboard.h"
#include "webview2/page_dialogs.h"
#include "webview2/page_file_chooser.h"
#include "webview2/page_input.h"
#include "webview2/page_select_list.h"

extern const std::string_view kThreeColoursJpeg;
extern const std::string_view kOddWidthJpeg;
extern const std::string_view kGreyPng;
extern const std::string_view kBlueRgbaPng;
extern const std::string_view kProgressiveJpeg;
extern const std::string_view kOddSizeJpeg;
extern const std::string_view kGreyJpeg;

namespace {

// Left 10, top 20, right 650, bottom 500: a 640 x 480 area, and points are made relative to its
// top-left corner, so (110, 70) becomes (100, 50).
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

// Every case passes scale 1.0, a click count of 2 and the Shift modifier; the expected counts show
// that the count is kept for button presses and releases but is 0 for moves and wheel turns, and
// the modifiers come back unchanged.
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

// Wheel deltas are turned into pixels at 100 per WHEEL_DELTA (120) with the vertical sign flipped:
// +120 gives delta_y -100 and -60 gives +50, while the horizontal wheel keeps its sign, +120
// giving delta_x 100; a double-click message is a plain "down", and (649, 499) maps to the last
// point inside the bounds, (639, 479).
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

// At scale 1.5, (160, 95) minus the corner (10, 20) is (150, 75), and dividing by 1.5 gives (100,
// 50); mouse_modifiers maps MK_CONTROL and MK_SHIFT, adds Alt from its second argument and ignores
// MK_LBUTTON.
TEST(PageMouse, ScaleGivesCssPixelsAndOtherMessagesAreNotMouseInput) {
  const auto m = page_mouse_of(WM_MOUSEMOVE, 0, POINT{160, 95}, kBounds, 1.5, 0, 0);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->x, 100);
  EXPECT_DOUBLE_EQ(m->y, 50);
  EXPECT_FALSE(page_mouse_of(WM_KEYDOWN, 0, POINT{}, kBounds, 1.0, 0, 0));
  EXPECT_EQ(mouse_modifiers(MK_CONTROL | MK_SHIFT | MK_LBUTTON, true), kModifierAlt | kModifierControl | kModifierShift);
}

// The arguments are the button, the point, the time, a 500 interval and a 4 x 4 slop: presses 400
// apart that moved by one pixel count 2 and then 3, a gap of 600 restarts at 1, moving 9 pixels
// across restarts, another button restarts, and a time earlier than the last press restarts
// instead of counting as a quick repeat.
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

// The virtual key and the modifiers are expected back unchanged; only type, key, code and text are
// derived.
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

// Letters give a lowercase key unless Shift is held, and "Key" plus the capital as code; a shifted
// digit's key is Unidentified; only Enter going down carries text ("\r"); WM_SYSKEYDOWN counts as
// a down event; an unmapped key gets an empty code.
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

// Printable characters come back at once; a high surrogate is held until its low half arrives, and
// the two come back as one character; a lone low half gives nothing; a high half followed by
// something else is dropped and the new character is returned; control characters, DEL included,
// give no text and are left to the key events, and WM_CHAR is not a key event.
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

// Only exactly Ctrl+V or Shift+Insert paste; any extra modifier, or another key with the same
// modifier, does not.
TEST(PasteKey, OnlyCtrlVAndShiftInsertPaste) {
  struct Case {
    WPARAM vk;
    int modifiers;
    bool pastes;
  };
  for (const Case c : {Case{'V', kModifierControl, true}, Case{VK_INSERT, kModifierShift, true},
                       Case{'V', 0, false}, Case{'V', kModifierControl | kModifierShift, false},
                       Case{'V', kModifierControl | kModifierAlt, false}, Case{'C', kModifierControl, false},
                       Case{VK_INSERT, kModifierControl, false}}) {
    EXPECT_EQ(is_paste_key(c.vk, c.modifiers), c.pastes) << c.vk << " " << c.modifiers;
  }
}

// Names match case-sensitively, so "Alert" and "" have no kind; an empty origin gets a caption
// that names no origin.
TEST(PageDialogs, KindsByNameAndCaptionsByOrigin) {
  EXPECT_EQ(page_dialog_kind_of("alert"), PageDialogKind::kAlert);
  EXPECT_EQ(page_dialog_kind_of("confirm"), PageDialogKind::kConfirm);
  EXPECT_EQ(page_dialog_kind_of("prompt"), PageDialogKind::kPrompt);
  EXPECT_EQ(page_dialog_kind_of("beforeunload"), PageDialogKind::kBeforeUnload);
  EXPECT_FALSE(page_dialog_kind_of("Alert").has_value());
  EXPECT_FALSE(page_dialog_kind_of("").has_value());
  EXPECT_EQ(page_dialog_caption(L"https://localhost:8443"), L"https://localhost:8443 says");
  EXPECT_EQ(page_dialog_caption(L""), L"This page says");
}

// The expected items show the rules: '&' is doubled because Windows menus read it as a mnemonic
// prefix, and a tab becomes a space; before the first option of a group comes a disabled header
// with command 0, and grouped options are indented by four spaces; commands are the option index
// plus 1 (Mango, index 2, gets 3), so headers take no number; selected 3 checks Papaya; a disabled
// option keeps its command.
TEST(SelectList, MenuItemsShowLabelsLiterallyUnderTheirGroups) {
  SelectList list;
  list.options = {{L"Apfel & Birne", false, L""}, {L"Ba\tnane", true, L""}, {L"Mango", false, L"Exoten & Co"},
                  {L"Papaya", false, L"Exoten & Co"}, {L"Kiwi", false, L""}};
  list.selected = 3;
  const auto items = select_menu_items(list);
  struct Want {
    const wchar_t* text;
    UINT command;
    bool disabled, checked;
  };
  const Want want[] = {{L"Apfel && Birne", 1, false, false}, {L"Ba nane", 2, true, false},
                       {L"Exoten && Co", 0, true, false},   {L"    Mango", 3, false, false},
                       {L"    Papaya", 4, false, true},     {L"Kiwi", 5, false, false}};
  ASSERT_EQ(items.size(), std::size(want));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].text, want[i].text) << i;
    EXPECT_EQ(items[i].command, want[i].command) << i;
    EXPECT_EQ(items[i].disabled, want[i].disabled) << i;
    EXPECT_EQ(items[i].checked, want[i].checked) << i;
  }
}

// The filter uses the NUL-separated pairs of the Windows open-file dialog and always ends with the
// all-files pair; only entries that start with '.' become patterns, trimmed and in the page's own
// case, while MIME types add nothing and ".a;*.exe,.\\x" yields only the all-files pair.
TEST(FileChooser, FilterOffersTheAcceptedExtensionsFirst) {
  using namespace std::string_literals;
  const std::wstring all = L"All files (*.*)\0*.*\0"s;
  EXPECT_EQ(open_file_filter(L""), all);
  EXPECT_EQ(open_file_filter(L"image/*"), all) << "MIME types have no pattern";
  EXPECT_EQ(open_file_filter(L".txt, .CSV,image/png"), L"Accepted files (*.txt;*.CSV)\0*.txt;*.CSV\0"s + all);
  EXPECT_EQ(open_file_filter(L".a;*.exe,.\\x"), all) << "no pattern of the page's own";
}

// A selection buffer holds either one full path, or a folder followed by the file names, each
// ended by NUL with an extra NUL at the end; the names are joined to the folder with a backslash,
// not doubled after a root such as "C:\\", and an empty buffer gives no files.
TEST(FileChooser, SelectionsGiveFullPaths) {
  using namespace std::string_literals;
  EXPECT_EQ(files_of_selection(L"C:\\d\\eins.txt\0\0"s), (std::vector<std::wstring>{L"C:\\d\\eins.txt"}));
  EXPECT_EQ(files_of_selection(L"C:\\d\0eins.txt\0zwei.txt\0\0"s),
            (std::vector<std::wstring>{L"C:\\d\\eins.txt", L"C:\\d\\zwei.txt"}));
  EXPECT_EQ(files_of_selection(L"C:\\\0x\0y\0\0"s), (std::vector<std::wstring>{L"C:\\x", L"C:\\y"}));
  EXPECT_TRUE(files_of_selection(L"\0\0"s).empty());
}

// The real clipboard of the test's display: text both ways, whole, NULs and all kept apart.
TEST(PageClipboard, TextGoesOnTheClipboardAndComesBackWhole) {
  // An accented and euro text with a surrogate pair and CRLF, an empty string, and 100000
  // characters, each written and read with no owner window.
  for (const std::wstring text : {std::wstring(L"Gr\u00fc\u00dfe \u20ac \U0001F600\r\nzweite Zeile"), std::wstring(),
                                  std::wstring(100000, L'x')}) {
    ASSERT_EQ(write_clipboard_text(nullptr, text), S_OK);
    EXPECT_EQ(read_clipboard_text(nullptr), text);
  }
}

// Lookups are case-sensitive: "POINTER", the empty keyword and any keyword without its own cursor
// give the arrow, while "none" gives null, which hides the cursor.
TEST(PageCursor, KeywordsWithoutAWindowsCursorShowTheArrowAndNoneHidesIt) {
  EXPECT_EQ(cursor_resource_of("pointer"), IDC_HAND);
  EXPECT_EQ(cursor_resource_of("none"), nullptr);
  for (const char* keyword : {"default", "auto", "zoom-in", "context-menu", "", "POINTER"})
    EXPECT_EQ(cursor_resource_of(keyword), IDC_ARROW) << keyword;
}

// Pixels are row-major with width per row, top row first; only the low three bytes are kept, so
// the fourth byte checked by the opaque test plays no part.
std::uint32_t rgb_at(const DecodedFrame& f, int x, int y) { return f.pixels[static_cast<size_t>(y) * f.width + x] & 0xFFFFFF; }

// Each of the three low bytes may differ by up to 40: 0xF00808 against 0xFF0000 differs by 15, 8
// and 8, so the two count as close.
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
  bool opaque = true;  // every pixel's fourth byte 0xFF, as GDI and the surface expect of a JPEG
};

// A view over the string's bytes, reinterpreted as unsigned bytes.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class FrameImages : public testing::TestWithParam<ImageCase> {};

// The size checks use ASSERT so that the probes never index past the pixels; the pixel count being
// exactly width times height means rows carry no padding.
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
  if (c.opaque)
    EXPECT_TRUE(std::all_of(frame->pixels.begin(), frame->pixels.end(), [](std::uint32_t v) { return v >> 24 == 0xFF; }));
}

// Chromium's JPEG of three stripes of 8 x 16 pixels (red, blue, green); a JPEG of an odd
// width (its 24-bit rows are not a multiple of four bytes: red, blue, a green corner); a
// progressive JPEG of four quadrants; one of 37 x 23 with 2x2 chroma subsampling (partial
// blocks at the right and bottom edges: red, blue over green, yellow); a one-component grey
// JPEG (dark left, light right); a grey PNG only a conversion can paint; a PNG with alpha.
INSTANTIATE_TEST_SUITE_P(
    Formats, FrameImages,
    testing::Values(ImageCase{"ChromiumJpeg", &kThreeColoursJpeg, 24, 16,
                              {{3, 0, 0xFF0000}, {12, 0, 0x0000FF}, {20, 0, 0x00FF00}, {3, 15, 0xFF0000},
                               {12, 15, 0x0000FF}, {20, 15, 0x00FF00}}},
                    ImageCase{"JpegOfOddWidth", &kOddWidthJpeg, 5, 3,
                              {{2, 0, 0xFF0000}, {3, 0, 0x0000FF}, {0, 2, 0x00FF00}, {1, 2, 0xFF0000}, {4, 2, 0x0000FF}}},
                    ImageCase{"ProgressiveJpeg", &kProgressiveJpeg, 40, 32,
                              {{0, 0, 0xFF0000}, {39, 0, 0x0000FF}, {0, 31, 0x00FF00}, {39, 31, 0xFFFFFF},
                               {15, 12, 0xFF0000}, {24, 12, 0x0000FF}, {15, 19, 0x00FF00}, {24, 19, 0xFFFFFF}}},
                    ImageCase{"JpegOfOddSizeSubsampled", &kOddSizeJpeg, 37, 23,
                              {{0, 0, 0xFF0000}, {36, 0, 0x0000FF}, {0, 22, 0x00FF00}, {36, 22, 0xFFFF00},
                               {14, 8, 0xFF0000}, {22, 8, 0x0000FF}, {14, 15, 0x00FF00}, {22, 15, 0xFFFF00}}},
                    ImageCase{"GreyJpeg", &kGreyJpeg, 9, 7,
                              {{0, 0, 0x404040}, {2, 6, 0x404040}, {6, 0, 0xC0C0C0}, {8, 6, 0xC0C0C0}}},
                    ImageCase{"GreyPngConverted", &kGreyPng, 6, 2, {{0, 0, 0x808080}, {5, 1, 0x808080}}},
                    ImageCase{"PngWithAlpha", &kBlueRgbaPng, 3, 3, {{0, 0, 0x0000FF}, {2, 2, 0x0000FF}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The JPEG decoder shows what the system's decoder shows: the same size and, on average, within
// a few steps of every channel (the two smooth the sharp edges of subsampled colour apart:
// measured up to 7 on these tiny pictures of hard edges).
TEST(FrameDecoder, JpegsLookAsTheSystemDecoderShowsThem) {
  // The frame is decoded twice with one decoder, once by its own path and once through WIC; the
  // test checks the mean absolute difference over every pixel's three low bytes, and reports the
  // worst difference only when that check fails.
  for (const auto* jpeg : {&kThreeColoursJpeg, &kOddWidthJpeg, &kProgressiveJpeg, &kOddSizeJpeg, &kGreyJpeg}) {
    SCOPED_TRACE(testing::Message() << "fixture of " << jpeg->size() << " bytes");
    FrameDecoder decoder;
    const auto ours = decoder.decode(bytes_of(*jpeg));
    const auto wic = decoder.decode_wic(bytes_of(*jpeg));
    ASSERT_TRUE(ours && wic);
    ASSERT_EQ(ours->width, wic->width);
    ASSERT_EQ(ours->height, wic->height);
    long total = 0;
    int worst = 0;
    for (size_t i = 0; i < ours->pixels.size(); ++i)
      for (int shift : {0, 8, 16}) {
        const int d = std::abs(static_cast<int>((ours->pixels[i] >> shift) & 0xFF) -
                               static_cast<int>((wic->pixels[i] >> shift) & 0xFF));
        total += d;
        worst = std::max(worst, d);
      }
    // The mean is taken over the pixel count times three channels, so one badly matched edge
    // cannot fail the test on its own.
    EXPECT_LE(static_cast<double>(total) / (ours->pixels.size() * 3), 10) << "worst " << worst;
  }
}

// Where the segments of a JPEG start: the byte after the marker's two bytes.
size_t segment_of(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  // Scanning starts at offset 2, past the start-of-image marker; each segment is 0xFF, a marker
  // byte, then a big-endian length that counts its own two bytes, so a segment at 2 with length 16
  // is followed by one at 20; a byte other than 0xFF ends the scan, and a marker that is not found
  // fails the test and returns 0.
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    if (jpeg[i] != 0xFF) break;
    if (jpeg[i + 1] == marker) return i + 2;
    i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
  ADD_FAILURE() << "no marker " << int{marker};
  return 0;
}

void set_size(std::vector<std::uint8_t>& jpeg, std::uint8_t sof, int width, int height) {
  // The frame header's height and width are big-endian, two bytes each, after the two-byte length
  // and the one-byte precision, hence the offset of 3.
  const size_t at = segment_of(jpeg, sof) + 3;  // length (2), precision (1), height, width
  jpeg[at] = static_cast<std::uint8_t>(height >> 8);
  jpeg[at + 1] = static_cast<std::uint8_t>(height);
  jpeg[at + 2] = static_cast<std::uint8_t>(width >> 8);
  jpeg[at + 3] = static_cast<std::uint8_t>(width);
}

struct BadJpegCase {
  const char* name;
  const std::string_view* from;
  std::function<void(std::vector<std::uint8_t>&)> damage;
  const char* error;  // part of the error's text
};

class BadJpegs : public testing::TestWithParam<BadJpegCase> {};

// Damaged frames give an error value, never a crash, a hang or a half-grey picture, and the
// decoder decodes the next good frame as before.
TEST_P(BadJpegs, GiveAnErrorAndLeaveTheDecoderWorking) {
  // The same decoder that failed is then given a good frame, so any state left behind by the
  // failure would show up in its decode or in its yellow corner.
  const auto& c = GetParam();
  std::vector<std::uint8_t> bytes(bytes_of(*c.from).begin(), bytes_of(*c.from).end());
  c.damage(bytes);
  FrameDecoder decoder;
  const auto frame = decoder.decode(bytes);
  // The size is streamed only when the assertion fails, which is when a frame was produced.
  ASSERT_FALSE(frame.has_value()) << frame->width << "x" << frame->height;
  EXPECT_NE(frame.error().outermost().find(c.error), std::string::npos) << frame.error().outermost();
  const auto good = decoder.decode(bytes_of(kOddSizeJpeg));
  ASSERT_TRUE(good.has_value()) << good.error().outermost();
  EXPECT_PRED2(close_to, rgb_at(*good, 36, 22), 0xFFFF00u);
}

// Markers follow the JPEG standard: 0xC0 is the baseline frame header, 0xC2 the progressive one
// and 0xDA the start of scan; the scan header's byte at +4 lies after the length, the component
// count and the first component's id, so 0x33 points that component at Huffman tables that do not
// exist; 16385 and 20000 are refused by the decoder's own size check, while 65535 gets a different
// message.
INSTANTIATE_TEST_SUITE_P(
    Damage, BadJpegs,
    testing::Values(
        BadJpegCase{"TruncatedInTheScan", &kOddSizeJpeg, [](auto& b) { b.resize(b.size() * 3 / 4); },
                    "Premature end of JPEG file"},
        BadJpegCase{"ProgressiveTruncatedBetweenScans", &kProgressiveJpeg, [](auto& b) { b.resize(b.size() / 2); },
                    "Premature end of JPEG file"},
        BadJpegCase{"TruncatedInTheHeader", &kOddSizeJpeg, [](auto& b) { b.resize(40); }, "failed"},
        BadJpegCase{"UndefinedHuffmanTable", &kOddSizeJpeg,
                    [](auto& b) { b[segment_of(b, 0xDA) + 4] = 0x33; },  // the first component's tables
                    "Huffman table"},
        BadJpegCase{"ZeroWidth", &kOddSizeJpeg, [](auto& b) { set_size(b, 0xC0, 0, 23); }, "Empty JPEG image"},
        BadJpegCase{"WiderThanAnyFrame", &kOddSizeJpeg, [](auto& b) { set_size(b, 0xC0, 16385, 23); },
                    "frame size 16385x23 is out of range"},
        BadJpegCase{"HugeBothWays", &kProgressiveJpeg, [](auto& b) { set_size(b, 0xC2, 20000, 20000); },
                    "frame size 20000x20000 is out of range"},
        BadJpegCase{"BeyondWhatJpegAllows", &kProgressiveJpeg, [](auto& b) { set_size(b, 0xC2, 65535, 65535); },
                    "Maximum supported image dimension"},
        BadJpegCase{"GarbageAfterTheStart", &kGreyJpeg, [](auto& b) { std::fill(b.begin() + 2, b.end(), 0x5A); },
                    "failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// libjpeg keeps its last message per thread: a decoder on a thread of its own, one that
// failed too, lets the thread end cleanly (as the connection's reader thread does).
TEST(FrameDecoder, WorksOnAThreadThatThenEnds) {
  bool decoded = false, refused = false;
  // The thread's decoder first refuses the first 60 bytes and then decodes the whole image; join
  // waits for the thread to end before the flags are read.
  NativeThread([&] {
    FrameDecoder decoder;
    refused = !decoder.decode(bytes_of(kGreyJpeg.substr(0, 60))).has_value();
    decoded = decoder.decode(bytes_of(kGreyJpeg)).has_value();
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(decoded);
}

// A frame's pixels go back to the decoder when the frame goes: the next frame of that size
// fills the same block instead of a fresh one (whose page faults cost more than the decode).
TEST(FrameDecoder, ReusesTheBlockOfAFrameThatWent) {
  FrameDecoder decoder;
  auto first = decoder.decode(bytes_of(kProgressiveJpeg));
  ASSERT_TRUE(first.has_value());
  const auto* block = first->pixels.data();
  // Reassigning first drops the 40 x 32 frame, which returns its block to the decoder; the 9 x 7
  // frame needs a block of another size.
  first = decoder.decode(bytes_of(kGreyJpeg));  // another size: another block, the first one spare
  ASSERT_TRUE(first.has_value());
  const auto again = decoder.decode(bytes_of(kProgressiveJpeg));
  ASSERT_TRUE(again.has_value());
  // The block that comes back is the first frame's, and the white corner shows that it was filled
  // again completely.
  EXPECT_EQ(again->pixels.data(), block);
  EXPECT_PRED2(close_to, rgb_at(*again, 39, 31), 0xFFFFFFu);
}

TEST(FrameDecoder, RefusesWhatIsNoImage) {
  FrameDecoder decoder;
  // The start-of-image marker followed by 0xFF 0x00, which is no valid marker; an empty span is
  // refused as well.
  const std::uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
  const auto frame = decoder.decode(junk);
  ASSERT_FALSE(frame.has_value());
  EXPECT_NE(frame.error().outermost().find("failed"), std::string::npos) << frame.error().outermost();
  EXPECT_FALSE(decoder.decode(std::span<const std::uint8_t>()).has_value());
}

}  // namespace
