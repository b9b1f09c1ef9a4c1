#pragma once
// What the background update and the update listener do to the system beyond files: waiting,
// the process table, ending processes, signatures, starting programs. The defaults are the
// real operations; tests derive from it and override what must not really happen.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/context_error.h"
#include "system/process_runner.h"

struct ProcessEntry {
  DWORD pid = 0;
  std::optional<std::wstring> exe_path;  // empty when it cannot be read (for lack of rights)
};

enum class KillOutcome { Ended, OpenFailed, TerminateFailed };

class UpdaterSystem {
 public:
  virtual ~UpdaterSystem() = default;

  virtual std::expected<std::wstring, std::string> running_exe_path();
  virtual void sleep_ms(DWORD milliseconds);
  // Every process with its id, in the order the system lists them.
  virtual std::vector<ProcessEntry> process_table();
  // Ends the process with exit code 0 and does not wait for its end.
  virtual KillOutcome kill_process(DWORD pid);
  // Authenticode check of the open file, without any user interface.
  virtual ContextResult<void> verify_signature(const std::wstring& path, HANDLE file);
  // Starts the program with the standard handles inherited and waits for its exit code.
  virtual std::expected<DWORD, std::string> run_and_wait(const ProcessLaunch& launch);
  // Starts the program with the standard handles inherited and lets it run.
  virtual std::expected<void, std::string> start_process(const ProcessLaunch& launch);
};

UpdaterSystem& real_updater_system();
