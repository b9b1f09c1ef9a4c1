/*
 * Looks up user32.dll entry points by name at run time instead of linking them.
 */
#pragma once
// user32.dll functions that systems before Windows 10 1607 lack.
#include "system/dll_function.h"

namespace user32 {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND window);
inline GetDpiForWindowFn get_dpi_for_window() {
  // The static is initialised once, so the lookup happens on the first call only.
  static const auto fn = loaded_dll_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  return fn;
}

using SetThreadDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT context);
inline SetThreadDpiAwarenessContextFn set_thread_dpi_awareness_context() {
  // Unlike the function above, this one is looked up again on every call.
  return loaded_dll_function<SetThreadDpiAwarenessContextFn>(L"user32.dll", "SetThreadDpiAwarenessContext");
}

}  // namespace user32
