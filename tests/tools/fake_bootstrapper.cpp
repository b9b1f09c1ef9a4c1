// Stands in for the browser runtime's bootstrapper: appends its command line (UTF-16) to the
// file that NORVANE_FAKE_BOOTSTRAPPER_LOG names, installs nothing and ends with code 1, which
// the caller must not read as a failure.
#include <windows.h>

int wmain() {
  wchar_t log[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"NORVANE_FAKE_BOOTSTRAPPER_LOG", log, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const wchar_t* line = GetCommandLineW();
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(file);
  return 1;
}
