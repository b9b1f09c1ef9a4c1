// Crashes on purpose, so the tests can prove that the rig sees crashes:
//   crash_on_purpose null-write       writes through a null pointer
//   crash_on_purpose raise CODE       raises the (hexadecimal) exception CODE, unhandled
//   crash_on_purpose thread           writes through a null pointer in a second thread
//   crash_on_purpose child MODE...    runs itself with MODE... as a child, and ends with 0
//                                     whatever became of the child
//   crash_on_purpose exit             ends with 0 (the case that must not be reported)
// Prints its pid first ("pid N"), so a test can match the crash to the process.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

[[noreturn]] void write_through_null() {
  *static_cast<volatile int*>(nullptr) = 1;
  std::abort();  // not reached
}

DWORD WINAPI crash_thread(void*) { write_through_null(); }

std::wstring quoted(const wchar_t* arg) { return L"\"" + std::wstring(arg) + L"\""; }

int run_child(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring command = quoted(self);
  for (int i = 2; i < argc; ++i) command += L" " + quoted(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    std::fprintf(stderr, "crash_on_purpose: CreateProcessW failed: %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(info.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  std::printf("child pid %lu ended with 0x%lX\n", info.dwProcessId, code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::printf("pid %lu\n", GetCurrentProcessId());
  std::fflush(stdout);
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"null-write") write_through_null();
  if (mode == L"raise" && argc == 3) RaiseException(std::wcstoul(argv[2], nullptr, 16), 0, 0, nullptr);
  if (mode == L"thread") {
    HANDLE thread = CreateThread(nullptr, 0, crash_thread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    return 0;
  }
  if (mode == L"child" && argc > 2) return run_child(argc, argv);
  if (mode == L"exit") return 0;
  std::fprintf(stderr, "usage: crash_on_purpose null-write | raise CODE | thread | child MODE... | exit\n");
  return 2;
}
