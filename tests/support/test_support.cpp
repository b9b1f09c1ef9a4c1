#include "test_support.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/handles.h"
#include "base/utf.h"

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
  ASSERT_TRUE(f) << "cannot create test file";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

std::optional<std::string> read_file(const std::wstring& path) {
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

void drain(HANDLE pipe, std::string* into) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got) into->append(buf, got);
}

}  // namespace

ProcessResult run_process(const std::wstring& exe, const std::vector<std::wstring>& args,
                          const ProcessOptions& options) {
  ProcessResult result;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  CreatePipe(&out_r, &out_w, &sa, 0);
  CreatePipe(&err_r, &err_w, &sa, 0);
  unique_handle out_read(out_r), out_write(out_w), err_read(err_r), err_write(err_w);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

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
  out_write.reset();
  err_write.reset();
  if (!ok) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return result;
  }
  unique_handle process(pi.hProcess), thread(pi.hThread);
  std::thread out_reader(drain, out_r, &result.out), err_reader(drain, err_r, &result.err);
  if (WaitForSingleObject(pi.hProcess, options.timeout_ms) == WAIT_TIMEOUT) {
    result.timed_out = true;
    TerminateProcess(pi.hProcess, 999);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  out_reader.join();
  err_reader.join();
  GetExitCodeProcess(pi.hProcess, &result.exit_code);
  return result;
}

std::wstring client_exe() {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(L"NORVANE_CLIENT_EXE", buf, 32768);
  if (n == 0 || n >= 32768) return L"";
  return host_path_to_windows(utf16_to_utf8_lossy(std::wstring(buf, n)));
}
