#pragma once
// xmllite.dll, loaded for the call that needs it: MinGW has no import library for it.
#include <objidl.h>

#include <expected>

#include "base/handles.h"
#include "system/dll_function.h"

namespace xmllite {

using CreateXmlReaderFn = HRESULT(WINAPI*)(REFIID riid, void** reader, IMalloc* malloc);

// Objects made through it must be released before `module` goes.
struct Library {
  unique_module module;
  CreateXmlReaderFn create_xml_reader = nullptr;
};

// The library and its entry point; the error is the failed load's or lookup's HRESULT.
inline std::expected<Library, HRESULT> load() {
  Library library{unique_module(LoadLibraryW(L"xmllite.dll"))};
  if (!library.module) return std::unexpected(HRESULT_FROM_WIN32(GetLastError()));
  library.create_xml_reader = dll_function<CreateXmlReaderFn>(library.module.get(), "CreateXmlReader");
  if (!library.create_xml_reader) return std::unexpected(HRESULT_FROM_WIN32(GetLastError()));
  return library;
}

}  // namespace xmllite
