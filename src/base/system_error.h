#pragma once
#include <windows.h>

#include <string>

// The system's message for a Win32 error or HRESULT, without the trailing line end,
// followed by " (os error N)".
std::string system_error_text(DWORD code);
std::string last_error_text();
