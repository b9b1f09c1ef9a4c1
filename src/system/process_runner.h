#pragma once
// The one way this program starts another: CreateProcessW with the standard handles chosen
// per child, an optional environment on top of the caller's, and the command-line rules the
// child's CommandLineToArgvW undoes.
#include <windows.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/handles.h"

struct ProcessLaunch {
  std::wstring program;       // full path
  std::wstring command_line;  // the whole line, program included
  std::wstring working_dir;   // empty: the caller's
  DWORD creation_flags = 0;
  // Set for the child on top of the caller's environment (names compared without letter case).
  std::vector<std::pair<std::wstring, std::wstring>> environment;
  // The child's standard handles, inheritable; where one is null the caller's own is passed on.
  HANDLE std_input = nullptr;
  HANDLE std_output = nullptr;
  HANDLE std_error = nullptr;
};

struct StartedProcess {
  unique_handle process;
  unique_handle thread;
};

// Starts the program; the error is the system's text.
std::expected<StartedProcess, std::string> start_process(const ProcessLaunch& launch);
// Waits without a time limit for the process's end and gives its exit code.
std::expected<DWORD, std::string> wait_for_exit_code(HANDLE process);
// Both of the above.
std::expected<DWORD, std::string> run_and_wait(const ProcessLaunch& launch);

// The caller's environment block with `changes` set in it, sorted by name as the system keeps it.
std::wstring environment_block_with(const std::vector<std::pair<std::wstring, std::wstring>>& changes);

// One argument quoted by the rules CommandLineToArgvW undoes.
std::wstring quote_command_argument(std::wstring_view arg);

// A program of the system directory by its full path, so nothing in the working directory
// (the program's own directory) can stand in for it.
std::wstring system_program_path(const wchar_t* file_name);
