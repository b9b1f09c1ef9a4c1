/*
 * Runs the update as the updater.exe process. It checks its inputs and the package's signature,
 * then takes the update lock. It ends the processes running from the original executable, checks
 * the signature again and runs msiexec on the package. Last, it releases the lock and starts a
 * console that deletes the updater. The MSI file stays open with read-only sharing until the
 * installer has ended. Signature checks, process listing, ending and starting, and the waits go
 * through UpdaterSystem.
 */
#include "updater/background_update.h"

#include "base/handles.h"
#include "base/log.h"
#include "base/utf.h"
#include "system/exe_path.h"
#include "system/process_runner.h"
#include "system/system_error.h"
#include "updater/exe_path_compare.h"
#include "updater/update_command_texts.h"
#include "updater/update_lock.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::updater";

// The waits are in milliseconds: 20 s before ending the processes, then 5 s after each later step.
constexpr DWORD kWaitBeforeEndingProcesses = 20000;  // the client's listener quits it well before
constexpr DWORD kWaitAfterEndingProcesses = 5000;
constexpr DWORD kWaitAfterReleasingLock = 5000;  // the restarter sees the lock gone meanwhile

// msiexec exit codes that mean success with a restart pending; they are treated like 0.
constexpr DWORD kMsiSuccessRebootInitiated = 1641;
constexpr DWORD kMsiSuccessRebootRequired = 3010;

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

ContextResult<void> check_signature(UpdaterSystem& system, const std::wstring& msi, HANDLE package) {
  auto verified = system.verify_signature(msi, package);
  if (!verified) return std::unexpected(with_context(std::move(verified.error()), "The MSI file's signature is not valid"));
  return {};
}

void end_processes_running_from(const std::wstring& exe_path, UpdaterSystem& system) {
  const DWORD self = GetCurrentProcessId();
  // Each process is ended separately: a failure is logged, and the others are still tried.
  for (const DWORD pid : find_pids_by_exe_path(exe_path, system)) {
    if (pid == self) continue;  // the updater never ends itself, whatever path it was given
    log_info(kTarget, "Killing process with PID: " + std::to_string(pid));
    switch (system.kill_process(pid)) {
      case KillOutcome::Ended: break;
      case KillOutcome::OpenFailed: log_error(kTarget, "Failed to open process handle"); break;
      case KillOutcome::TerminateFailed: log_error(kTarget, "Failed to terminate process"); break;
    }
  }
}

}  // namespace

ContextResult<void> do_update_background_task(const std::string& msi_path, const std::string& original_exe_path) {
  return do_update_background_task(msi_path, original_exe_path, real_updater_system());
}

ContextResult<void> do_update_background_task(const std::string& msi_path, const std::string& original_exe_path,
                                              UpdaterSystem& system) {
  const std::wstring msi = utf8_to_utf16_lossy(msi_path);
  const std::wstring original = utf8_to_utf16_lossy(original_exe_path);
  if (!exists(msi)) return std::unexpected(context_error("MSI file does not exist"));
  if (!exists(original)) return std::unexpected(context_error("Original exe file does not exist"));

  const auto exe = system.running_exe_path();
  if (!exe) return std::unexpected(context_error(exe.error()));
  // Only the file name is compared, so any directory will do.
  if (path_file_name(*exe) != L"updater.exe")
    return std::unexpected(context_error("The updater must be the '" + std::string("updater.exe") + "'"));

  // Held from the first signature check until the installer has ended: nobody may change or
  // replace the package between the check and the installation.
  unique_handle package(CreateFileW(msi.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  // With FILE_SHARE_READ only, others can read the package while it is open but cannot write or
  // delete it.
  if (!package) return std::unexpected(with_context(context_error(last_error_text()), "Failed to open the MSI file"));
  // Checked before the lock too: a package that will be refused stops no client.
  if (auto checked = check_signature(system, msi, package.get()); !checked) return checked;

  const auto exe_again = system.running_exe_path();
  if (!exe_again) return std::unexpected(context_error(exe_again.error()));
  // The lock's path comes from the running executable's path. On failure, its error code is turned
  // into the system's text.
  auto lock = create_update_lock(update_lock_path(*exe_again));
  if (!lock) {
    write_stderr_raw("Failed to create file.\n");
    return std::unexpected(with_context(context_error(system_error_text(lock.error())), "Failed to create file."));
  }

  // Processes are ended only after the lock exists and the wait has passed.
  system.sleep_ms(kWaitBeforeEndingProcesses);
  end_processes_running_from(original, system);
  system.sleep_ms(kWaitAfterEndingProcesses);

  // Checked again right before installing, through the same open handle.
  if (auto checked = check_signature(system, msi, package.get()); !checked) return checked;
  if (auto installed = run_msi_update(msi, system); !installed) return installed;
  package.reset();

  lock->reset();  // the system deletes the lock; the restarter starts the program again
  system.sleep_ms(kWaitAfterReleasingLock);

  const std::wstring cmd = system_program_path(L"cmd.exe");
  // Not examined: at worst updater.exe stays until the next update replaces it.
  (void)system.start_process(ProcessLaunch{cmd, cmd_command_line(cmd, L"/C", updater_deletion_command()),
                                           path_directory(original), CREATE_NEW_CONSOLE});
  return {};
}

std::vector<DWORD> find_pids_by_exe_path(const std::wstring& path, UpdaterSystem& system) {
  std::vector<DWORD> pids;
  // Entries without a known executable path are skipped.
  for (const ProcessEntry& entry : system.process_table())
    if (entry.exe_path && exe_paths_equal(*entry.exe_path, path)) pids.push_back(entry.pid);
  return pids;
}

ContextResult<void> run_msi_update(const std::wstring& msi_path, UpdaterSystem& system) {
  log_info(kTarget, "Starting MSI update");
  const std::wstring msiexec = system_program_path(L"msiexec.exe");
  // No working directory and no creation flags are given. run_and_wait yields the exit code or an
  // error text.
  const auto code = system.run_and_wait(ProcessLaunch{msiexec, msiexec_command_line(msiexec, msi_path), L"", 0});
  if (!code) return std::unexpected(context_error(code.error()));
  // Any other exit code, 1 for example, fails the update with that code in the message.
  if (*code == 0) {
    log_info(kTarget, "MSI update finished successfully");
  } else if (*code == kMsiSuccessRebootInitiated || *code == kMsiSuccessRebootRequired) {
    log_info(kTarget, "MSI update finished successfully; a restart is needed to complete it");
  } else {
    return std::unexpected(context_error("msiexec failed with exit code " + std::to_string(*code)));
  }
  return {};
}
