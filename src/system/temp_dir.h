#pragma once
#include <expected>
#include <string>

// The system's temporary directory of the running account, with its trailing separator:
// GetTempPath2W where the system has it (for the local system account that is the system's
// own temporary directory), else GetTempPathW. The error is the system's error text.
std::expected<std::wstring, std::string> system_temp_dir();
