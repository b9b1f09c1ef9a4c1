#pragma once
#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

// Writes all bytes to an open file; the error is the system's text.
std::expected<void, std::string> write_all(HANDLE file, std::string_view bytes);
