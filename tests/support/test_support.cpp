/*
 * Helpers shared by the tests: a temporary directory removed together with its contents, small
 * file and path utilities, command-line quoting, and ChildProcess. ChildProcess starts a program
 * with a chosen environment and collects its standard output and error. Each stream gets a pipe
 * read by its own thread into a heap Output block guarded by a mutex. wait() and the destructor
 * stop the process where needed, join the readers, and only then read or free that block.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/handles.h"
#include "base/native_thread.h"
#include "base/utf.h"

// The directory name is built from the first three GUID fields in hex; GetTempPathW returns a path
// ending in a backslash, so plain concatenation gives a child of the temp folder.
TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  GUID g;
  CoCreateGuid(&g);
  wchar_t name[64];
  swprintf(name, 64, L"norvane-test-%08lx%04x%04x", g.Data1, g.Data2, g.Data3);
  path_ = std::wstring(base) + name;
  CreateDirectoryW(path_.c_str(), nullptr);
}

namespace {
// Depth first: the contents go before the directory itself, because RemoveDirectoryW only removes
// empty directories; failures are ignored.
void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(child);
      else {
        // Clears a read-only attribute, which would make DeleteFileW fail.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(path.c_str());
}
}  // namespace

TempDir::~TempDir() { remove_tree(path_); }

void write_file(const std::wstring& path, const std::string& bytes) {
  unique_handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // ASSERT_TRUE here returns only from write_file; the calling test goes on unless it checks for a
  // fatal failure.
  ASSERT_TRUE(f) << "cannot create test file";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

std::optional<std::string> read_file(const std::wstring& path) {
  // The wide sharing lets it read files that another process still holds open for writing, such as
  // a child's log.
  unique_handle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
  return out;
}

bool path_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> folder_entries(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = fd.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

// An absolute Unix-style path is mapped onto drive Z:, e.g. "/tmp/a/b.exe" becomes
// "Z:\tmp\a\b.exe"; any other text is only converted to UTF-16.
std::wstring host_path_to_windows(const std::string& path) {
  std::wstring wide = utf8_to_utf16_lossy(path);
  if (wide.empty() || wide[0] != L'/') return wide;
  for (auto& c : wide)
    if (c == L'/') c = L'\\';
  return L"Z:" + wide;
}

std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') { ++i; ++backslashes; }
    if (i == arg.size()) { out.append(backslashes * 2, L'\\'); break; }
    if (arg[i] == L'"') { out.append(backslashes * 2 + 1, L'\\'); out += L'"'; }
    else { out.append(backslashes, L'\\'); out += arg[i]; }
  }
  out += L'"';
  return out;
}

namespace {

// Each change removes every variable whose name matches case-insensitively, then appends the new
// value if one is given, so nullopt deletes the variable. The block is NUL-separated with a final
// extra NUL, as CREATE_UNICODE_ENVIRONMENT expects.
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& changes) {
  std::vector<std::wstring> vars;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* p = env; *p; p += wcslen(p) + 1) vars.emplace_back(p);
  FreeEnvironmentStringsW(env);
  for (const auto& [name, value] : changes) {
    const std::wstring prefix = name + L"=";
    std::erase_if(vars, [&](const std::wstring& v) { return _wcsnicmp(v.c_str(), prefix.c_str(), prefix.size()) == 0; });
    if (value) vars.push_back(prefix + *value);
  }
  std::wstring block;
  for (const auto& v : vars) block += v + L'\0';
  block += L'\0';
  return block;
}


}  // namespace

// Lives on the heap so the reader threads can keep writing to it while the ChildProcess object
// moves; the mutex guards out and err.
struct ChildProcess::Output {
  std::mutex mutex;
  std::string out, err;
  NativeThread out_reader, err_reader;
};

namespace {
// Reads until the pipe breaks or the program has ended and nothing is left. Not until the
// pipe closes: Wine's desktop process, started by the first windowed program, keeps a copy of
// that program's standard handles for as long as it lives.
void drain_into(HANDLE pipe, HANDLE process, std::mutex* mutex, std::string* into) {
  char buf[65536];
  while (true) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        // After the process has ended, a second peek makes sure nothing arrived in between;
        // otherwise the loop goes on reading the rest.
        if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available == 0) break;
        continue;
      }
      Sleep(5);
      continue;
    }
    DWORD got = 0;
    // Asks for no more than is waiting, so ReadFile returns at once.
    if (!ReadFile(pipe, buf, available < sizeof buf ? available : sizeof buf, &got, nullptr) || got == 0) break;
    std::lock_guard lock(*mutex);
    into->append(buf, got);
  }
  CloseHandle(pipe);
}
}  // namespace

ChildProcess::ChildProcess(const std::wstring& exe, const std::vector<std::wstring>& args, const ProcessOptions& options)
    : output_(new Output) {
  // Inheritable, so the child receives the write ends named in STARTUPINFOW.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_r = nullptr, out_w, err_r = nullptr, err_w;
  if (options.discard_output) {
    out_w = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    DuplicateHandle(GetCurrentProcess(), out_w, GetCurrentProcess(), &err_w, 0, TRUE, DUPLICATE_SAME_ACCESS);
  } else {
    CreatePipe(&out_r, &out_w, &sa, 0);
    CreatePipe(&err_r, &err_w, &sa, 0);
    // Only the write ends go to the child; the read ends stay with this process.
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  }
  std::wstring command = quote_argument(exe);
  for (const auto& a : args) command += L" " + quote_argument(a);
  std::wstring env = environment_block(options.env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                 options.working_dir.empty() ? nullptr : options.working_dir.c_str(), &si, &pi);
  // The parent's copies of the write ends are closed so that only the child holds them.
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (!ok) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    if (out_r) CloseHandle(out_r);
    if (err_r) CloseHandle(err_r);
    return;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  // With output discarded no readers start, so wait() and the destructor have nothing to join.
  if (!out_r) return;  // discarded
  // The readers keep the output, not this object, which may move.
  Output* output = output_;
  HANDLE process = process_;
  output->out_reader = NativeThread([=] { drain_into(out_r, process, &output->mutex, &output->out); });
  output->err_reader = NativeThread([=] { drain_into(err_r, process, &output->mutex, &output->err); });
}

ChildProcess::~ChildProcess() {
  // Killing first lets the readers see the process end and return, so the joins finish before
  // Output is deleted.
  kill();
  if (output_->out_reader.joinable()) output_->out_reader.join();
  if (output_->err_reader.joinable()) output_->err_reader.join();
  delete output_;
  if (process_) CloseHandle(process_);
}

void ChildProcess::kill() {
  // Only a process still running is terminated, with exit code 999, then given up to 5 seconds to
  // finish.
  if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 999);
    WaitForSingleObject(process_, 5000);
  }
}

std::string ChildProcess::out_so_far() {
  std::lock_guard lock(output_->mutex);
  return output_->out;
}

std::string ChildProcess::err_so_far() {
  std::lock_guard lock(output_->mutex);
  return output_->err;
}

// Without a process it returns a default ProcessResult. On timeout the process is killed and
// timed_out set. The readers are joined before the output is copied, so the result holds
// everything they read.
ProcessResult ChildProcess::wait(DWORD timeout_ms) {
  ProcessResult result;
  if (!process_) return result;
  if (WaitForSingleObject(process_, timeout_ms) == WAIT_TIMEOUT) {
    result.timed_out = true;
    kill();
  }
  if (output_->out_reader.joinable()) output_->out_reader.join();
  if (output_->err_reader.joinable()) output_->err_reader.join();
  GetExitCodeProcess(process_, &result.exit_code);
  std::lock_guard lock(output_->mutex);
  result.out = output_->out;
  result.err = output_->err;
  return result;
}

ProcessResult run_process(const std::wstring& exe, const std::vector<std::wstring>& args,
                          const ProcessOptions& options) {
  ChildProcess child(exe, args, options);
  return child.wait(options.timeout_ms);
}

std::wstring env_text(const wchar_t* name) {
  // Called with no buffer, it returns the size with the terminating NUL. The second call returns
  // the length without it, and resize drops the NUL. Unset or empty variables give an empty
  // string.
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

bool pump_messages_until(const std::function<bool()>& done, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (!done()) {
    // Unsigned subtraction keeps the elapsed time right across a tick-count wraparound.
    if (GetTickCount() - start > timeout_ms) return false;
    // Sleeps up to 50 ms or until input arrives, then dispatches everything queued before checking
    // done again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

std::wstring client_exe() {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(L"NORVANE_CLIENT_EXE", buf, 32768);
  // A value that does not fit the buffer yields an empty string, just like an unset one.
  if (n == 0 || n >= 32768) return L"";
  return host_path_to_windows(utf16_to_utf8_lossy(std::wstring(buf, n)));
}
