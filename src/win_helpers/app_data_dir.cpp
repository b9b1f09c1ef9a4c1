/*
 * Finds the app's data directory. An optional norvane-win.ini beside the executable may set
 * app-data-directory in its norvane-win section; otherwise a NorvaneWindowsClient folder under the
 * roaming app-data folder is used. Environment variables in the path are expanded, and the
 * directory is created with any missing parents. The executable path and known folders come
 * through an AppDataSystem, so resolution can run against other values. app_data_dir caches the
 * first outcome, and get_db_path appends the database file name to it.
 */
#include "win_helpers/app_data_dir.h"

#include <windows.h>
#include <shlobj.h>

#include "base/handles.h"
#include "base/log.h"
#include "base/utf.h"
#include "system/exe_path.h"
#include "system/system_error.h"
#include "win_helpers/ini_reader.h"
#include "win_helpers/quoted_form.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::win_helpers";
constexpr std::size_t kMaxIniBytes = 64u << 20;  // a configuration file is a few lines

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::optional<std::wstring> parent_directory(const std::wstring& path) {
  if (path.empty() || is_separator(path.back())) return std::nullopt;  // no file name
  return path_directory(path);
}

// One backslash goes between the parts unless dir already ends in either separator, so "C:\app"
// and "x.ini" give "C:\app\x.ini"; an empty dir gives the name alone.
std::wstring join(const std::wstring& dir, std::wstring_view name) {
  if (dir.empty()) return std::wstring(name);
  return is_separator(dir.back()) ? dir + std::wstring(name) : dir + L"\\" + std::wstring(name);
}

bool is_directory(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::expected<std::string, std::string> read_whole_file(const std::wstring& path) {
  unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_error_text());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return std::unexpected(last_error_text());
  // The size is checked before any buffer is allocated from it; kMaxIniBytes >> 20 turns the limit
  // back into 64 for the message.
  if (static_cast<unsigned long long>(size.QuadPart) > kMaxIniBytes)
    return std::unexpected("the file is larger than " + std::to_string(kMaxIniBytes >> 20) + " MiB");
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  // ReadFile may return fewer bytes than asked for, so reading repeats; a zero-byte read means the
  // file ended early, and the resize keeps only what arrived.
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr))
      return std::unexpected(last_error_text());
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

std::expected<IniDocument, std::string> load_ini(const std::wstring& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto doc = parse_ini(*bytes);
  if (!doc) return std::unexpected(ini_error_text(doc.error()));
  return std::move(*doc);
}

std::expected<KnownFolders, std::string> system_known_folders() {
  // All three are asked before any outcome is looked at; every buffer is freed.
  const KNOWNFOLDERID* ids[] = {&FOLDERID_Profile, &FOLDERID_RoamingAppData, &FOLDERID_LocalAppData};
  std::wstring paths[3];
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(*ids[i], 0, nullptr, &raw);
    // Ownership is taken before hr is checked, so the buffer is freed even when the call failed.
    co_task_mem<wchar_t> owned(raw);
    if (FAILED(hr) || !raw) ok = false;
    else paths[i] = raw;
  }
  if (!ok) return std::unexpected("known folder query failed");
  return KnownFolders{paths[0], paths[1], paths[2]};
}

}  // namespace

std::expected<void, unsigned long> create_dir_all(const std::wstring& dir) {
  if (dir.empty() || is_directory(dir)) return {};
  if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD err = GetLastError();
  // These codes mean a parent is missing. Trailing separators are dropped first so the last
  // separator found is the one before the final name, e.g. "C:\a\b\" gives parent "C:\a". sep > 0
  // keeps an empty parent from being tried.
  if (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND) {
    std::wstring trimmed = dir;
    while (!trimmed.empty() && is_separator(trimmed.back())) trimmed.pop_back();
    const size_t sep = trimmed.find_last_of(L"\\/");
    if (sep != std::wstring::npos && sep > 0) {
      auto parent = create_dir_all(trimmed.substr(0, sep));
      if (!parent) return parent;
      if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
      err = GetLastError();
    }
  }
  // Another process may have made the directory between the checks; a file of that name still
  // fails with ERROR_ALREADY_EXISTS.
  if (err == ERROR_ALREADY_EXISTS && is_directory(dir)) return {};
  return std::unexpected(err);
}

AppDataSystem real_app_data_system() { return {current_exe_path, system_known_folders}; }

AppDataDir resolve_app_data_dir(const AppDataSystem& system) {
  const auto exe = system.exe_path();
  if (!exe) return std::unexpected("Failed to get path of executable: " + exe.error());
  const auto exe_dir = parent_directory(*exe);
  if (!exe_dir) return std::unexpected("Failed to get parent directory of executable");
  const std::wstring ini_path = join(*exe_dir, L"norvane-win.ini");

  IniDocument ini;
  if (GetFileAttributesW(ini_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    log_info(kTarget, "Loading INI file: " + quoted_form(std::wstring_view(ini_path)));
    auto loaded = load_ini(ini_path);
    // A file that exists but cannot be read or parsed fails the whole resolution instead of
    // falling back to the default.
    if (!loaded) return std::unexpected("Failed to load INI file: " + loaded.error());
    ini = std::move(*loaded);
  } else {
    log_info(kTarget, "Creating new INI file: " + quoted_form(std::wstring_view(ini_path)));
  }

  const auto folders = system.known_folders();
  if (!folders) return std::unexpected("Failed to get base directories");
  const std::string default_dir = utf16_to_utf8_lossy(join(folders->roaming_app_data, L"NorvaneWindowsClient"));

  const std::optional<std::string> configured = ini_lookup(ini, "norvane-win", "app-data-directory");
  log_info(kTarget, "db path from ini '" + quoted_form(std::wstring_view(ini_path)) + "': " +
                        optional_quoted_form(configured));
  const std::string& chosen = configured ? *configured : default_dir;

  const std::wstring source = utf8_to_utf16_lossy(chosen);
  wchar_t expanded[255] = {};
  // The returned count includes the terminating null, and exceeds the buffer size when the result
  // does not fit, so 0 and anything over 255 fail; n - 1 drops the null, e.g. a 20-character
  // expansion gives n = 21.
  const DWORD n = ExpandEnvironmentStringsW(source.c_str(), expanded, 255);
  if (n == 0 || n > 255) return std::unexpected("Failed to expand environment variables.");
  const std::wstring dir(expanded, n - 1);
  const std::string dir_text = utf16_to_utf8_lossy(dir);

  // A configured value that expands to nothing yields an empty directory, which create_dir_all
  // accepts as done.
  if (auto made = create_dir_all(dir); !made)
    return std::unexpected("Failed to create directory '" + dir_text + "': " + system_error_text(made.error()));
  return dir_text;
}

AppDataDir resolve_app_data_dir() { return resolve_app_data_dir(real_app_data_system()); }

const AppDataDir& app_data_dir() {
  // A function-local static is initialized once even with concurrent callers; a failure is cached
  // too and is not retried in this process.
  static const AppDataDir value = resolve_app_data_dir();
  return value;
}

std::string join_db_path(const std::string& dir) {
  if (dir.empty()) return "dat.db";
  return dir.back() == '\\' || dir.back() == '/' ? dir + "dat.db" : dir + "\\dat.db";
}

AppDataDir get_db_path() {
  const AppDataDir& dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::string path = join_db_path(*dir);
  log_info(kTarget, "ProgramDataFolder: " + quoted_form(std::string_view(path)));
  return path;
}
