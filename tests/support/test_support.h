#pragma once
// What tests under Wine share: temporary folders, files, and running a program with its
// output captured.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A new empty folder under the temporary directory, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

void write_file(const std::wstring& path, const std::string& bytes);
std::optional<std::string> read_file(const std::wstring& path);
bool path_exists(const std::wstring& path);
// The names in a folder, "." and ".." left out, in the order the system lists them.
std::vector<std::wstring> folder_entries(const std::wstring& dir);

// A Linux path as Wine's Z: drive shows it; Windows paths are returned unchanged.
std::wstring host_path_to_windows(const std::string& path);

struct ProcessResult {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
};

struct ProcessOptions {
  std::wstring working_dir;                            // empty: the test's own
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> env;  // set (or, with no value, removed)
  DWORD timeout_ms = 30000;
  // Standard output and error go to the null device and are not read: a program started from
  // the desktop has none, and a pipe under Wine costs a large write much more than a user pays.
  bool discard_output = false;
};

// A started program whose standard output and error are read while it runs.
class ChildProcess {
 public:
  ChildProcess(const std::wstring& exe, const std::vector<std::wstring>& args, const ProcessOptions& options = {});
  ~ChildProcess();  // ends the program if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  // Waits for the end; the result holds everything it wrote. timed_out when it still ran.
  ProcessResult wait(DWORD timeout_ms);
  void kill();
  std::string out_so_far();
  std::string err_so_far();

 private:
  struct Output;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  Output* output_ = nullptr;
};

// Runs `exe` with `args` (each quoted by the system's rules), standard output and error captured.
ProcessResult run_process(const std::wstring& exe, const std::vector<std::wstring>& args,
                          const ProcessOptions& options = {});

// Quotes one argument so CommandLineToArgvW gives it back unchanged.
std::wstring quote_argument(const std::wstring& arg);

// An environment variable of the test process; empty when unset.
std::wstring env_text(const wchar_t* name);

// Runs this thread's message loop until `done` holds or the time is up.
bool pump_messages_until(const std::function<bool()>& done, DWORD timeout_ms = 15000);

// The client under test: the path ctest gives in NORVANE_CLIENT_EXE.
std::wstring client_exe();
