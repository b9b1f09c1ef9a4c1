// Stands in for the system's timeout.exe, which Wine does not have: without it every
// "timeout /t N" in a console command fails at once and a waiting loop spins. The test rig puts
// this into the system directory of its Wine prefix. It only waits:
//   timeout.exe /t SECONDS [/nobreak]      SECONDS from 0 to 99999; no key ends it early
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {

int usage() {
  const char text[] = "ERROR: Invalid syntax. Usage: timeout /t SECONDS [/nobreak]\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
  return 1;
}

bool same_switch(const wchar_t* arg, const wchar_t* name) { return _wcsicmp(arg, name) == 0; }

// Digits only, at most five of them: the system's own tool takes no more than 99999 seconds.
bool parse_seconds(const wchar_t* text, DWORD* seconds) {
  const size_t n = std::wcslen(text);
  if (n == 0 || n > 5) return false;
  DWORD value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!std::iswdigit(text[i])) return false;
    value = value * 10 + static_cast<DWORD>(text[i] - L'0');
  }
  *seconds = value;
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD seconds = 0;
  bool have_seconds = false;
  for (int i = 1; i < argc; ++i) {
    if (same_switch(argv[i], L"/nobreak")) continue;
    if (!same_switch(argv[i], L"/t") || i + 1 >= argc || have_seconds || !parse_seconds(argv[i + 1], &seconds)) return usage();
    have_seconds = true;
    ++i;
  }
  if (!have_seconds) return usage();
  Sleep(seconds * 1000);
  return 0;
}
