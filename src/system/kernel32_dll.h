#pragma once
// kernel32.dll functions that not every system has.
#include "system/dll_function.h"

namespace kernel32 {

// Windows 11 and Server 2022 on; older systems and Wine 8 lack it.
using GetTempPath2WFn = DWORD(WINAPI*)(DWORD length, LPWSTR buffer);
inline GetTempPath2WFn get_temp_path2() { return loaded_dll_function<GetTempPath2WFn>(L"kernel32.dll", "GetTempPath2W"); }

// Wine's own export, absent on Windows; the path it returns is allocated on the process heap.
using WineGetUnixFileNameFn = char* (*)(const wchar_t* dos_path);
inline WineGetUnixFileNameFn wine_get_unix_file_name() {
  return loaded_dll_function<WineGetUnixFileNameFn>(L"kernel32.dll", "wine_get_unix_file_name");
}

}  // namespace kernel32
