/*
 * Colours a window's caption through the Desktop Window Manager once the running Windows version
 * passes a check, and turns each failure into a variant value that the log can print.
 */
#include "create_window/title_bar_color.h"

#include <dwmapi.h>

#include "system/ntdll_dll.h"

namespace {

constexpr DWORD kCaptionColorAttribute = 35;  // DWMWA_CAPTION_COLOR, newer than some SDK headers
constexpr COLORREF kCaptionColor = 0x00505522;

}  // namespace

// Compares the fields in order. 11.0.0 passes on the major and 10.1.0 on the minor, while
// 10.0.18361 fails only on the build.
bool is_windows10_1903_or_later(unsigned long major, unsigned long minor, unsigned long build) {
  if (major != 10) return major > 10;
  if (minor != 0) return minor > 0;
  return build >= 18362;
}

std::expected<void, TitleBarColorError> set_title_bar_color(HWND window) {
  if (!window) return std::unexpected(title_bar_color_errors::HwndWasNull{});
  OSVERSIONINFOW version{sizeof version};
  // A missing entry point or a nonzero status from the call counts the same as a version that is
  // too old.
  const auto rtl_get_version = ntdll::rtl_get_version();
  if (!rtl_get_version || rtl_get_version(&version) != 0 ||
      !is_windows10_1903_or_later(version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber))
    return std::unexpected(title_bar_color_errors::NotWindows10OrLater{});
  const HRESULT hr = DwmSetWindowAttribute(window, kCaptionColorAttribute, &kCaptionColor, sizeof kCaptionColor);
  if (FAILED(hr)) return std::unexpected(title_bar_color_errors::DwmError{hr});
  return {};
}

std::string title_bar_color_error_text(const TitleBarColorError& error) {
  if (std::holds_alternative<title_bar_color_errors::HwndWasNull>(error)) return "HwndWasNull";
  if (std::holds_alternative<title_bar_color_errors::NotWindows10OrLater>(error)) return "NotWindows10OrLater";
  return "DwmError(" + std::to_string(static_cast<long>(std::get<title_bar_color_errors::DwmError>(error).hr)) + ")";
}
