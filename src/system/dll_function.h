#pragma once
// A function of a system DLL found at run time, for calls that some systems lack. Each DLL
// has its own header that names its functions' types, so GetProcAddress stays out of the logic.
#include <windows.h>

// The function, or null where the module or the name is missing.
template <class Fn>
Fn dll_function(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The same in a DLL that every process of this program has loaded already.
template <class Fn>
Fn loaded_dll_function(const wchar_t* dll, const char* name) {
  return dll_function<Fn>(GetModuleHandleW(dll), name);
}
