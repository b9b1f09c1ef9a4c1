/*
 * Turns a Windows path into the path the host sees. GetFullPathNameW first resolves it against the
 * current directory. When kernel32 exposes Wine's wine_get_unix_file_name, that mapping gives the
 * Unix path; otherwise the full Windows path goes out as UTF-8. downloads_host_folder sends the
 * Downloads known folder through the same conversion.
 */
#include "webview2/host_path.h"

#include <shlobj.h>

#include "base/handles.h"
#include "base/utf.h"
#include "system/kernel32_dll.h"

std::expected<std::string, HRESULT> host_path_of(const std::wstring& windows_path) {
  // An empty path would make GetFullPathNameW fail, so "." stands for the current directory
  // instead.
  const std::wstring input = windows_path.empty() ? L"." : windows_path;
  const DWORD n = GetFullPathNameW(input.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::unexpected(HRESULT_FROM_WIN32(GetLastError()));
  // The first call returns the size needed including the NUL. The second returns the length
  // without it, so got >= n means the buffer was still too small.
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(input.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return std::unexpected(HRESULT_FROM_WIN32(GetLastError()));
  full.resize(got);

  const auto to_unix = kernel32::wine_get_unix_file_name();
  if (!to_unix) {
    auto text = utf16_to_utf8(full);
    if (!text) return std::unexpected(E_INVALIDARG);
    return *text;
  }
  // A null result means Wine could not map the path; the returned buffer is held by
  // process_heap_mem until the function returns.
  const process_heap_mem<char> unix_path(to_unix(full.c_str()));
  if (!unix_path) return std::unexpected(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  return std::string(unix_path.get());
}

std::expected<std::string, HRESULT> downloads_host_folder() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &raw);
  // Taken into ownership before any check, so the folder string is released on every return, the
  // failing ones included.
  const co_task_mem<wchar_t> owned(raw);
  if (FAILED(hr)) return std::unexpected(hr);
  if (!raw) return std::unexpected(E_UNEXPECTED);
  return host_path_of(raw);
}
