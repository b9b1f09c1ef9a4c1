#pragma once
#include <expected>
#include <string>

// The running executable's full path as the system reports it (GetModuleFileNameW), or the
// system's error text.
std::expected<std::wstring, std::string> current_exe_path();

// The parts of a Windows path: the directory (without the trailing separator, except at a
// root) and the file name; both empty where the path has none.
std::wstring path_directory(const std::wstring& path);
std::wstring path_file_name(const std::wstring& path);
