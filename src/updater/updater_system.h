#pragma once
// What the background update and the update listener do to the system beyond files: waiting,
// the process table, ending processes, signatures, starting programs. The defaults are the
// real operations; tests derive from it and override what must not really happen.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context_error.h"

struct ProcessLaunch {
  std::wstring program;       // full path
  std::wstring command_line;  // the whole line, program included
  std::wstring working_dir;   // empty: the caller's
  DWORD creation_flags = 0;
  // Set for the child on top of the caller's environment (names compared without letter case).
  std::vector<std::pair<std::wstring, std::wstring>> environment;
};

// The caller's environment block with `changes` set in it, sorted by name as the system keeps it.
std::wstring environment_block_with(const std::vector<std::pair<std::wstring, std::wstring>>& changes);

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

// A program of the system directory by its full path, so nothing in the working directory
// (the program's own directory) can stand in for it.
std::wstring system_program_path(const wchar_t* file_name);
