/*
 * run_update carries one update check through to hand-over. It builds the address from host and
 * build id, then logs and applies the user's proxy or the lookup, and fetches the package. It
 * writes the package under a fresh UUID name in the temp directory and replaces updater.exe beside
 * the executable with a copy of the running executable. Last, it starts that copy detached with
 * the package and executable paths. Each step returns at its first failure with a context message.
 */
#include "updater/update_request.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "base/handles.h"
#include "base/log.h"
#include "base/utf.h"
#include "http_client/reason_phrase.h"
#include "system/exe_path.h"
#include "system/file_io.h"
#include "system/process_runner.h"
#include "system/system_error.h"
#include "updater/update_command_texts.h"
#include "win_helpers/quoted_form.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::updater";
constexpr const wchar_t* kUpdaterName = L"updater.exe";

// A backslash is added only when the directory lacks a trailing separator, and an empty directory
// gives the bare file name.
std::wstring beside(const std::wstring& exe_path, const wchar_t* file_name) {
  std::wstring dir = path_directory(exe_path);
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  return dir + file_name;
}

ContextResult<void> failure(std::string message) { return std::unexpected(context_error(std::move(message))); }
ContextResult<void> failure(std::string cause, std::string context) {
  return std::unexpected(with_context(context_error(std::move(cause)), std::move(context)));
}

}  // namespace

// Example: "1.2 beta/3" becomes "1.2+beta%2F3". Each byte of a multi-byte UTF-8 character is
// encoded on its own, so "ü" (C3 BC) becomes "%C3%BC".
std::string form_urlencoded(std::string_view value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' ||
        c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::string update_address(std::string_view service_host, std::string_view build_id) {
  return "https://" + std::string(service_host) + std::string(UPDATE_PATH) + "?installed-version=" + form_urlencoded(build_id);
}

std::string proxy_log_line(const std::optional<std::string>& proxy_text) {
  return "System-Proxy für Update: " + optional_quoted_form(proxy_text);
}

std::string http_status_error(unsigned status) {
  return "HTTP-Fehler " + std::to_string(status) + " " + std::string(reason_phrase(status)) + " beim Download!";
}

std::wstring updater_command_line(const std::wstring& updater_path, const std::wstring& package_path,
                                  const std::wstring& exe_path) {
  return quote_command_argument(updater_path) + L" do-update-background-task " + quote_command_argument(package_path) +
         L" " + quote_command_argument(exe_path);
}

std::wstring package_file_name(const std::wstring& uuid_text) { return uuid_text + L".msi"; }

std::optional<std::string> current_user_proxy_text() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  std::optional<std::string> text;
  if (config.lpszProxy) text = utf16_to_utf8_lossy(config.lpszProxy);
  // The array owns the three strings the call allocated and releases them when the function
  // returns, after the proxy text has already been copied into text.
  const unique_hglobal owned[] = {unique_hglobal(config.lpszAutoConfigUrl), unique_hglobal(config.lpszProxy),
                                  unique_hglobal(config.lpszProxyBypass)};
  return text;
}

ContextResult<void> run_update(std::string_view service_host, std::string_view build_id, const UpdateRequestSystem& sys) {
  const std::string address = update_address(service_host, build_id);

  const std::optional<std::string> proxy_text = sys.user_proxy_text();
  log_info(kTarget, proxy_log_line(proxy_text));

  HttpClientSettings settings;
  settings.limits = sys.limits;
  // A proxy text from the user's settings is used as it stands. Without one, the client resolves
  // proxies through its own lookup sources.
  if (proxy_text) settings.proxy = ExplicitProxy{*proxy_text};
  else settings.proxy = ProxyLookup{sys.proxy_lookup};
  const auto client = build_http_client(settings);
  if (!client) {
    const HttpBuildError& e = client.error();
    // Without an explicit proxy, the build error is returned bare. With one, it gets a context
    // that names the proxy.
    if (!proxy_text) return failure(e.text);
    if (e.kind == HttpBuildError::Kind::InvalidProxy) return failure(e.text, "Fehler beim Erstellen des Proxy-Objekts");
    return failure(e.text, "Konnte WinHTTP-Client mit Proxy nicht bauen");
  }

  log_info(kTarget, "Sende Anfrage an " + address + "...");
  auto response = http_get(*client, utf8_to_utf16_lossy(address));
  if (!response) return failure(response.error(), "Fehler beim HTTP-Download");
  // 304 means the server sends no package for this build id, which counts as success with nothing
  // done.
  if (response->status == 304) {
    log_info(kTarget, "No update required");
    return {};
  }
  if (response->status < 200 || response->status > 299) return failure(http_status_error(response->status));

  const auto temp_dir = sys.temp_dir();
  const std::wstring package = temp_dir ? *temp_dir + package_file_name(sys.new_uuid()) : std::wstring();
  const auto body = read_body(*response);
  if (!body) return failure("Fehler beim Lesen der Bytes: " + body.error());

  if (!temp_dir) return failure(temp_dir.error(), "Konnte die MSI-Datei nicht im Temp-Verzeichnis erstellen");
  {
    // The inner scope closes the package's handle before updater.exe is copied and started.
    unique_handle file(CreateFileW(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failure(last_error_text(), "Konnte die MSI-Datei nicht im Temp-Verzeichnis erstellen");
    if (auto written = write_all(file.get(), *body); !written)
      return failure(written.error(), "Fehler beim Schreiben der MSI-Datei");
  }
  log_info(kTarget, "Download abgeschlossen und in '" + utf16_to_utf8_lossy(package) + "' gespeichert");

  const auto exe = sys.system->running_exe_path();
  if (!exe) return failure("failed to get exe path: " + exe.error());
  const std::wstring updater = beside(*exe, kUpdaterName);
  // A leftover copy is removed first. If it cannot be deleted, for example because it is still
  // running, the update stops here instead of copying over it.
  if (GetFileAttributesW(updater.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteFileW(updater.c_str()))
    return failure("failed to delete old updater.exe: " + last_error_text());
  if (!CopyFileW(exe->c_str(), updater.c_str(), FALSE)) {
    const std::string error = last_error_text();
    return failure("failed to copy '" + utf16_to_utf8_lossy(*exe) + "' to 'updater.exe': " + error);
  }

  // The updater runs detached, with the executable's directory as its working directory, the same
  // directory the listener gives the restarter console.
  const ProcessLaunch launch{updater, updater_command_line(updater, package, *exe), path_directory(*exe), DETACHED_PROCESS};
  if (auto started = sys.system->start_process(launch); !started) return failure("failed to spawn update: " + started.error());
  log_info(kTarget, "'" + utf16_to_utf8_lossy(updater) + " do-update-background-task' spaned successfully");
  return {};
}
