#pragma once
// ntdll.dll functions without an import library in the toolchain.
#include "system/dll_function.h"

namespace ntdll {

// The true version: GetVersionEx answers what the manifest claims.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW* version);
inline RtlGetVersionFn rtl_get_version() { return loaded_dll_function<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion"); }

}  // namespace ntdll
