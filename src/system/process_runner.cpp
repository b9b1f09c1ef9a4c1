/*
 * Starts child processes with CreateProcessW. start_process fills STARTUPINFOW from a
 * ProcessLaunch, passes inheritable copies of the caller's standard handles where none are given,
 * and builds a merged environment block only when changes exist. run_and_wait adds the wait for
 * the exit code. The copies close when start_process returns, after the child has received its
 * own.
 */
#include "system/process_runner.h"

#include <algorithm>
#include <memory>

#include "system/system_error.h"

namespace {

// The caller's standard handle, duplicated as inheritable for one child.
unique_handle inheritable_copy(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  // Null means no handle and INVALID_HANDLE_VALUE means an error. Either gives an empty handle, so
  // the child gets none for that stream.
  if (!h || h == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  // The copy is made inheritable because CreateProcessW, with inheritance on, passes only
  // inheritable handles.
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return {};
  return unique_handle(copy);
}

// The name of one "NAME=value" entry; entries of the drive folders ("=C:=C:\\") start with '='.
std::wstring_view entry_name(std::wstring_view entry) {
  // The search starts at 1, so "=C:=C:\" has the name "=C:".
  const size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  // TRUE ignores letter case, so "Path" and "PATH" are the same name.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

struct free_environment_strings {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

}  // namespace

std::expected<StartedProcess, std::string> start_process(const ProcessLaunch& launch) {
  unique_handle input, output, error;
  if (!launch.std_input) input = inheritable_copy(STD_INPUT_HANDLE);
  if (!launch.std_output) output = inheritable_copy(STD_OUTPUT_HANDLE);
  if (!launch.std_error) error = inheritable_copy(STD_ERROR_HANDLE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.hStdInput = launch.std_input ? launch.std_input : input.get();
  si.hStdOutput = launch.std_output ? launch.std_output : output.get();
  si.hStdError = launch.std_error ? launch.std_error : error.get();
  // Without any standard handle a console child keeps the handles of its own console.
  if (si.hStdInput || si.hStdOutput || si.hStdError) si.dwFlags = STARTF_USESTDHANDLES;
  // CreateProcessW may write into the command-line buffer, so it gets a writable copy.
  std::wstring command_line = launch.command_line;
  const std::wstring environment = launch.environment.empty() ? std::wstring() : environment_block_with(launch.environment);
  // The block holds wide characters, which the system reads only with CREATE_UNICODE_ENVIRONMENT.
  const DWORD flags = launch.creation_flags | (launch.environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(launch.program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : const_cast<wchar_t*>(environment.data()),
                      launch.working_dir.empty() ? nullptr : launch.working_dir.c_str(), &si, &pi))
    return std::unexpected(last_error_text());
  // Both handles are owned by the result and close when it is destroyed. The child keeps running.
  return StartedProcess{unique_handle(pi.hProcess), unique_handle(pi.hThread)};
}

std::expected<DWORD, std::string> wait_for_exit_code(HANDLE process) {
  // A failed wait reports the system's text instead of a code.
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return std::unexpected(last_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return std::unexpected(last_error_text());
  return code;
}

std::expected<DWORD, std::string> run_and_wait(const ProcessLaunch& launch) {
  auto started = start_process(launch);
  if (!started) return std::unexpected(started.error());
  return wait_for_exit_code(started->process.get());
}

std::wstring environment_block_with(const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
  std::vector<std::wstring> entries;
  if (const std::unique_ptr<wchar_t, free_environment_strings> block(GetEnvironmentStringsW()); block) {
    // The block is a run of NUL-terminated entries ending with an empty one.
    for (const wchar_t* p = block.get(); *p; p += wcslen(p) + 1) {
      const std::wstring_view entry(p);
      const bool replaced = std::any_of(changes.begin(), changes.end(),
                                        [&](const auto& c) { return compare_names(entry_name(entry), c.first) == CSTR_EQUAL; });
      // Caller entries whose names match a change are dropped, so the change's value is the only
      // one left.
      if (!replaced) entries.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : changes) entries.push_back(name + L"=" + value);
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const std::wstring& e : entries) out += e + L'\0';
  out += L'\0';
  // An empty block becomes two NULs.
  if (entries.empty()) out += L'\0';  // an empty block still ends with two terminators
  return out;
}

std::wstring quote_command_argument(std::wstring_view arg) {
  // An argument without whitespace or quotes goes through unchanged. An empty argument becomes "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: double them there and escape the quote.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // For the argument my dir\, the result is "my dir\\", so the last backslash cannot escape the
  // closing quote.
  out.append(backslashes * 2, L'\\');  // before the closing quote
  out += L'"';
  return out;
}

std::wstring system_program_path(const wchar_t* file_name) {
  wchar_t dir[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
  // A result above MAX_PATH is the size needed, not a length. That case and a failure (0) both
  // fall back to the fixed path.
  std::wstring path = n > 0 && n <= MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32");
  if (path.back() != L'\\') path += L'\\';
  return path + file_name;
}
