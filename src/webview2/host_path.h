#pragma once
#include <windows.h>

#include <expected>
#include <string>

// The host's (Linux) path of a Windows path: under Wine through its own file-name mapping;
// elsewhere the full Windows path itself. A relative path is taken from the current directory.
std::expected<std::string, HRESULT> host_path_of(const std::wstring& windows_path);

// The host path of the user's Downloads folder (created when it is missing), where the
// pages' downloads are saved, as the runtime saves them by default.
std::expected<std::string, HRESULT> downloads_host_folder();
