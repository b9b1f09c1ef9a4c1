#include "updater/updater_system.h"

#include <windows.h>
#include <softpub.h>
#include <tlhelp32.h>
#include <wintrust.h>

#include <algorithm>

#include "base/exe_path.h"
#include "base/handles.h"
#include "base/system_error.h"

namespace {

// The caller's standard handles, duplicated as inheritable for one child.
struct InheritedStdHandles {
  unique_handle input, output, error;

  InheritedStdHandles() : input(duplicate(STD_INPUT_HANDLE)), output(duplicate(STD_OUTPUT_HANDLE)), error(duplicate(STD_ERROR_HANDLE)) {}

  static HANDLE duplicate(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
  }
};

std::expected<PROCESS_INFORMATION, std::string> create_process(const ProcessLaunch& launch) {
  InheritedStdHandles handles;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Without any standard handle a console child keeps the handles of its own console.
  if (handles.input || handles.output || handles.error) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = handles.input.get();
    si.hStdOutput = handles.output.get();
    si.hStdError = handles.error.get();
  }
  std::wstring command_line = launch.command_line;
  const std::wstring environment = launch.environment.empty() ? std::wstring() : environment_block_with(launch.environment);
  const DWORD flags = launch.creation_flags | (launch.environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(launch.program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : const_cast<wchar_t*>(environment.data()),
                      launch.working_dir.empty() ? nullptr : launch.working_dir.c_str(), &si, &pi))
    return std::unexpected(last_error_text());
  return pi;
}

// The name of one "NAME=value" entry; entries of the drive folders ("=C:=C:\\") start with '='.
std::wstring_view entry_name(std::wstring_view entry) {
  const size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring environment_block_with(const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      const std::wstring_view entry(p);
      const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return same_name(entry_name(entry), c.first); });
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) entries.push_back(name + L"=" + value);
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view x = entry_name(a), y = entry_name(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const std::wstring& e : entries) out += e + L'\0';
  out += L'\0';
  if (entries.empty()) out += L'\0';  // an empty block still ends with two terminators
  return out;
}

std::expected<std::wstring, std::string> UpdaterSystem::running_exe_path() { return current_exe_path(); }

void UpdaterSystem::sleep_ms(DWORD milliseconds) { Sleep(milliseconds); }

std::vector<ProcessEntry> UpdaterSystem::process_table() {
  std::vector<ProcessEntry> table;
  unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return table;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    ProcessEntry row{entry.th32ProcessID, std::nullopt};
    unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (process) {
      std::wstring path(32768, L'\0');
      DWORD size = static_cast<DWORD>(path.size());
      if (QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
        path.resize(size);
        row.exe_path = std::move(path);
      }
    }
    table.push_back(std::move(row));
  }
  return table;
}

KillOutcome UpdaterSystem::kill_process(DWORD pid) {
  unique_handle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (!process) return KillOutcome::OpenFailed;
  return TerminateProcess(process.get(), 0) ? KillOutcome::Ended : KillOutcome::TerminateFailed;
}

ContextResult<void> UpdaterSystem::verify_signature(const std::wstring& path, HANDLE file) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;  // the handle held open, so the bytes checked are the bytes installed
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status != ERROR_SUCCESS)
    return std::unexpected(context_error("WinVerifyTrust: " + system_error_text(static_cast<DWORD>(status))));
  return {};
}

std::expected<DWORD, std::string> UpdaterSystem::run_and_wait(const ProcessLaunch& launch) {
  auto started = create_process(launch);
  if (!started) return std::unexpected(started.error());
  unique_handle process(started->hProcess), thread(started->hThread);
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return std::unexpected(last_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_error_text());
  return code;
}

std::expected<void, std::string> UpdaterSystem::start_process(const ProcessLaunch& launch) {
  auto started = create_process(launch);
  if (!started) return std::unexpected(started.error());
  CloseHandle(started->hProcess);
  CloseHandle(started->hThread);
  return {};
}

UpdaterSystem& real_updater_system() {
  static UpdaterSystem system;
  return system;
}

std::wstring system_program_path(const wchar_t* file_name) {
  wchar_t dir[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
  std::wstring path = n > 0 && n <= MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32");
  if (path.back() != L'\\') path += L'\\';
  return path + file_name;
}
