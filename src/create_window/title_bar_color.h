#pragma once
#include <windows.h>

#include <expected>
#include <string>
#include <variant>

namespace title_bar_color_errors {
struct HwndWasNull {};
struct NotWindows10OrLater {};
struct DwmError {
  HRESULT hr;
};
}  // namespace title_bar_color_errors

using TitleBarColorError = std::variant<title_bar_color_errors::HwndWasNull, title_bar_color_errors::NotWindows10OrLater,
                                        title_bar_color_errors::DwmError>;

// The main window's caption colour through the Desktop Window Manager (Windows 10 1903 and later).
std::expected<void, TitleBarColorError> set_title_bar_color(HWND window);
// The log form: the variant name, with the HRESULT in signed decimal for DwmError.
std::string title_bar_color_error_text(const TitleBarColorError& error);
// Whether major.minor.build is at least 10.0.18362.
bool is_windows10_1903_or_later(unsigned long major, unsigned long minor, unsigned long build);
