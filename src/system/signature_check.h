#pragma once
// The Authenticode check of a file the caller holds open, without any user interface.
#include <windows.h>

#include <string>

#include "base/context_error.h"

// The handle is checked, not the path alone, so the bytes checked are the bytes then used.
ContextResult<void> verify_signature(const std::wstring& path, HANDLE file);
