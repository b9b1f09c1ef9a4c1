#pragma once
// The update request: asks the update server whether a package exists for the running build,
// saves a package that it sends in the temporary directory, and hands it to a started copy of
// the program, updater.exe. The server alone decides; no versions are compared here.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context_error.h"
#include "base/uuid.h"
#include "http_client/http_client.h"
#include "system/temp_dir.h"
#include "updater/updater_system.h"

inline constexpr std::string_view UPDATE_PATH = "/api/desktop-client/v1/update.msi";

// The application/x-www-form-urlencoded form of a UTF-8 value: ASCII letters and digits and
// "*", "-", ".", "_" stay, a blank becomes "+", every other byte "%" and two upper-case digits.
std::string form_urlencoded(std::string_view value);

// "https://" + host + UPDATE_PATH + "?installed-version=" + the encoded build id.
std::string update_address(std::string_view service_host, std::string_view build_id);

// "System-Proxy für Update: " + None, or Some( + the text's quoted form + ).
std::string proxy_log_line(const std::optional<std::string>& proxy_text);

// The error of a status that is neither 304 nor 2xx: "HTTP-Fehler 404 Not Found beim Download!".
std::string http_status_error(unsigned status);

// The updater's command line: its path, "do-update-background-task", the package's path and
// the running executable's path, each quoted where the system's rules need it.
std::wstring updater_command_line(const std::wstring& updater_path, const std::wstring& package_path,
                                  const std::wstring& exe_path);

// The package's file name: the UUID text followed by ".msi".
std::wstring package_file_name(const std::wstring& uuid_text);

// The proxy server (lpszProxy) of the current user's Internet Explorer proxy configuration;
// none when the call fails or sets none. Unpaired surrogates become U+FFFD.
std::optional<std::string> current_user_proxy_text();

// What the update request takes from the system; tests replace parts of it.
struct UpdateRequestSystem {
  UpdaterSystem* system = &real_updater_system();  // the running executable's path, the updater's start
  std::function<std::optional<std::string>()> user_proxy_text = current_user_proxy_text;
  ProxySources proxy_lookup = real_proxy_sources();  // the client's own lookup, without a proxy text
  HttpLimits limits;
  std::function<std::expected<std::wstring, std::string>()> temp_dir = system_temp_dir;
  std::function<std::wstring()> new_uuid = new_uuid_v4_text;
};

// The whole request and hand-over; the error's outermost message is the one to show.
ContextResult<void> run_update(std::string_view service_host, std::string_view build_id,
                               const UpdateRequestSystem& system = {});
