/*
 * The real UpdaterSystem: each virtual method forwards to the Win32 call or to the helper of the
 * same name. real_updater_system hands out one function-local static instance, which the free
 * functions use by default.
 */
#include "updater/updater_system.h"

#include <windows.h>
#include <tlhelp32.h>

#include "base/handles.h"
#include "system/exe_path.h"
#include "system/signature_check.h"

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
    // PROCESS_QUERY_LIMITED_INFORMATION is the least access that can read the image name. Where
    // even that is refused, the entry is kept with no path instead of being dropped.
    unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (process) {
      // 32768 units is the longest path the system allows. On success, size is set to the
      // characters written, without the terminating null.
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
  return ::verify_signature(path, file);
}

std::expected<DWORD, std::string> UpdaterSystem::run_and_wait(const ProcessLaunch& launch) { return ::run_and_wait(launch); }

std::expected<void, std::string> UpdaterSystem::start_process(const ProcessLaunch& launch) {
  auto started = ::start_process(launch);  // its handles close here; the child runs on
  if (!started) return std::unexpected(started.error());
  return {};
}

UpdaterSystem& real_updater_system() {
  static UpdaterSystem system;
  return system;
}
