// The test prefix's crash debugger (AeDebug): Wine starts it for every unhandled exception as
//   crash_recorder.exe --log DEFAULT_LOG PID EVENT
// It attaches, appends one line about the crash to a crash log, and lets the exception end the
// process with its own code. Measured under Wine 8: a process ended by another one's
// TerminateProcess exits 0 for the Linux shell about half the time; one that ends by its own
// unhandled exception always gives the exception code.
//
// The log is the one named by NORVANE_CRASH_LOG in the crashed process's own environment, read
// from its memory: Wine 8 starts the debugger with an unreadable environment (a UTF-16 block
// passed as ANSI), so the variable cannot come by inheritance. Every test gets its own log
// this way, and its children inherit it. Processes without the variable write to DEFAULT_LOG.
#include <windows.h>
#include <dbghelp.h>
#include <psapi.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

#include "base/handles.h"

namespace {

constexpr DWORD kAttachWaitMs = 10000;  // for the attach breakpoint; the crashed thread waits meanwhile
constexpr DWORD kExitWaitMs = 10000;    // for the process to end by its exception
constexpr int kMaxFrames = 24;  // an exception that ended in terminate needs its dispatch frames and the throw beneath
constexpr UINT kEndedByRecorder = 574;  // ERROR_UNHANDLED_EXCEPTION, which MinGW's headers lack
constexpr SIZE_T kMaxEnvironment = 1 << 20;

std::optional<DWORD> parse_number(const wchar_t* text) {
  if (!*text) return std::nullopt;
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text, &end, 10);
  if (*end || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(value);
}

std::wstring image_name(HANDLE process) {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = static_cast<DWORD>(std::size(buf));
  if (!QueryFullProcessImageNameW(process, 0, buf, &n)) return L"(unknown image)";
  return std::wstring(buf, n);
}

template <class T>
bool read_remote(HANDLE process, const void* address, T* out) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, address, out, sizeof *out, &got) && got == sizeof *out;
}

// NORVANE_CRASH_LOG from the process's current environment block (PEB -> process parameters
// -> Environment, the x64 layout that Windows and Wine share).
std::wstring crash_log_of(HANDLE process) {
  PROCESS_BASIC_INFORMATION info{};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, nullptr) != 0) return L"";
  const char* peb = reinterpret_cast<const char*>(info.PebBaseAddress);
  const char* parameters = nullptr;
  const wchar_t* environment = nullptr;
  if (!peb || !read_remote(process, peb + 0x20, &parameters) || !parameters ||
      !read_remote(process, parameters + 0x80, &environment) || !environment)
    return L"";
  static constexpr wchar_t kName[] = L"NORVANE_CRASH_LOG=";
  std::wstring block;
  wchar_t chunk[2048];
  for (SIZE_T offset = 0; block.size() < kMaxEnvironment; offset += std::size(chunk)) {
    SIZE_T got = 0;
    ReadProcessMemory(process, environment + offset, chunk, sizeof chunk, &got);
    if (got < sizeof(wchar_t)) break;
    block.append(chunk, got / sizeof(wchar_t));
    if (block.find(std::wstring(L"\0\0", 2)) != std::wstring::npos || got < sizeof chunk) break;
  }
  for (size_t at = 0; at < block.size() && block[at];) {
    const size_t end = block.find(L'\0', at);
    const std::wstring entry = block.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    if (_wcsnicmp(entry.c_str(), kName, std::size(kName) - 1) == 0) return entry.substr(std::size(kName) - 1);
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  return L"";
}

std::wstring hex(DWORD64 value) {
  wchar_t buf[24];
  std::swprintf(buf, std::size(buf), L"0x%llX", static_cast<unsigned long long>(value));
  return buf;
}

// "module+0xOFFSET" for an address of the process, or the bare address.
std::wstring where(HANDLE process, DWORD64 address) {
  IMAGEHLP_MODULEW64 module{};
  module.SizeOfStruct = sizeof module;
  if (!SymGetModuleInfoW64(process, address, &module)) return hex(address);
  return std::wstring(module.ModuleName) + L"+" + hex(address - module.BaseOfImage);
}

// A few frames of the crashed thread, innermost first; empty when the stack cannot be walked.
std::wstring backtrace(HANDLE process, DWORD thread_id) {
  unique_handle thread(OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, thread_id));
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  if (!thread || !GetThreadContext(thread.get(), &context)) return L"";
  STACKFRAME64 frame{};
  frame.AddrPC = {context.Rip, 0, AddrModeFlat};
  frame.AddrFrame = {context.Rbp, 0, AddrModeFlat};
  frame.AddrStack = {context.Rsp, 0, AddrModeFlat};
  std::wstring text;
  for (int i = 0; i < kMaxFrames; ++i) {
    if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread.get(), &frame, &context, nullptr,
                     SymFunctionTableAccess64, SymGetModuleBase64, nullptr) ||
        frame.AddrPC.Offset == 0)
      break;
    if (!text.empty()) text += L" < ";
    text += where(process, frame.AddrPC.Offset);
  }
  return text;
}

bool append_line(const std::wstring& path, const std::wstring& line) {
  unique_handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const std::wstring text = line + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;  // one write: lines of processes crashing at once stay whole
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// A crash of the recorder itself must not start another recorder for it.
LONG WINAPI end_quietly(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetUnhandledExceptionFilter(end_quietly);
  if (argc != 5 || std::wcscmp(argv[1], L"--log") != 0) {
    std::fwprintf(stderr, L"usage: crash_recorder --log DEFAULT_LOG PID EVENT\n");
    return 2;
  }
  const std::wstring default_log = argv[2];
  const auto pid = parse_number(argv[3]);
  const auto event_value = parse_number(argv[4]);
  if (!pid || !event_value) {
    std::fwprintf(stderr, L"crash_recorder: PID and EVENT must be decimal numbers, not \"%ls\" \"%ls\"\n", argv[3], argv[4]);
    return 2;
  }
  // Set once the recorder is attached (or gave up): the crashed thread waits for it.
  unique_handle attached_event(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(*event_value)));

  unique_handle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, *pid));
  std::wstring log = process ? crash_log_of(process.get()) : L"";
  if (log.empty()) log = default_log;
  const std::wstring image = process ? image_name(process.get()) : L"(process " + std::to_wstring(*pid) + L" not found)";
  std::wstring line = L"CRASH " + image + L" pid " + std::to_wstring(*pid);

  if (!process || !DebugActiveProcess(*pid)) {
    const DWORD error = GetLastError();
    if (attached_event) SetEvent(attached_event.get());
    append_line(log, line + L": the recorder could not attach (error " + std::to_wstring(error) + L")");
    if (process) TerminateProcess(process.get(), kEndedByRecorder);
    return 1;
  }
  bool released = false;  // the attach breakpoint came and the crashed thread may go on
  bool recorded = false;
  ULONGLONG exit_deadline = 0;
  DEBUG_EVENT event{};
  for (;;) {
    const DWORD wait_ms = released ? kExitWaitMs : kAttachWaitMs;
    if (!WaitForDebugEvent(&event, wait_ms)) {
      if (!released) {  // no attach breakpoint: release the thread anyway, the exception follows
        released = true;
        SetEvent(attached_event.get());
        continue;
      }
      if (!recorded) append_line(log, line + L": no exception reached the recorder; ended by it");
      TerminateProcess(process.get(), kEndedByRecorder);
      break;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        if (!released && record.ExceptionCode == EXCEPTION_BREAKPOINT) {
          released = true;
          SetEvent(attached_event.get());
        } else if (event.u.Exception.dwFirstChance) {
          status = DBG_EXCEPTION_NOT_HANDLED;  // the program's own handlers see it first
        } else {
          // The crash itself, back from the crashed thread's unhandled-exception filter.
          if (!recorded) {
            // Symbols only now: a crash is rare, and the module list is complete by then.
            SymSetOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
            const bool symbols = SymInitializeW(process.get(), nullptr, TRUE);
            const DWORD64 address = reinterpret_cast<DWORD64>(record.ExceptionAddress);
            std::wstring entry = line + L" thread " + std::to_wstring(event.dwThreadId) + L": exception " +
                                 hex(record.ExceptionCode) + L" at " + hex(address);
            if (symbols) {
              entry += L" (" + where(process.get(), address) + L")";
              const std::wstring frames = backtrace(process.get(), event.dwThreadId);
              if (!frames.empty()) entry += L"; stack " + frames;
            }
            if (symbols) SymCleanup(process.get());
            append_line(log, entry);
            recorded = true;
          }
          status = DBG_EXCEPTION_NOT_HANDLED;  // the process now ends with the exception code
          exit_deadline = GetTickCount64() + kExitWaitMs;
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        if (!recorded)
          append_line(log, line + L": ended with code " + hex(event.u.ExitProcess.dwExitCode) +
                               L" before its exception reached the recorder");
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return 0;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (exit_deadline && GetTickCount64() > exit_deadline) {
      TerminateProcess(process.get(), kEndedByRecorder);
      exit_deadline = 0;
    }
  }
  return 0;
}
