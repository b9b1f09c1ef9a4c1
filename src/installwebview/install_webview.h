#pragma once
// Makes sure the browser runtime is installed, without any window or question: when the runtime
// query finds none, downloads the vendor's bootstrapper into a new folder under the temporary
// directory that only the system and the administrators may change, verifies its signature,
// runs it silently, waits for it and deletes it with the folder.
#include <windows.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/context_error.h"
#include "http_client/http_client.h"
#include "system/process_runner.h"

// The vendor's public download link of the runtime's bootstrapper, fixed when the program is built.
extern const std::string_view WEBVIEW2_BOOTSTRAPPER_URL;

inline constexpr const wchar_t* BOOTSTRAPPER_FILE_NAME = L"webview2_runtime_setup.exe";
inline constexpr const char* BOOTSTRAPPER_SIGNATURE_ERROR =
    "Die Signatur des heruntergeladenen WebView2-Bootstrappers ist nicht gültig";
inline constexpr const char* RUNTIME_STILL_MISSING = "WebView2 Runtime wurde nicht installiert";

// What the installation takes from the system; tests replace parts of it.
struct WebviewInstallSystem {
  // True when the runtime's version query succeeds.
  std::function<bool()> runtime_installed;
  // Authenticode check of the open file, without any user interface.
  std::function<std::expected<void, std::string>(const std::wstring& path, HANDLE file)> verify_signature;
  // Starts the program with the caller's standard handles, environment and working directory,
  // and waits for its end without a time limit; the error is the system's I/O error text.
  std::function<std::expected<void, std::string>(const ProcessLaunch& launch)> run_and_wait;
  // The directory that receives the bootstrapper's own folder, with its trailing separator.
  std::function<std::expected<std::wstring, std::string>()> temp_dir;
  // Makes that folder, new, for the system and the administrators only (create_admin_only_folder).
  std::function<std::expected<void, std::string>(const std::wstring& path)> create_folder;
  // The HTTP client in its default configuration: its own proxy lookup, 30 s + 30 s, 10 redirects.
  HttpClientSettings http;
};
WebviewInstallSystem real_webview_install_system();

// The bootstrapper's command line: its quoted path, "/silent" and "/install".
std::wstring bootstrapper_command_line(const std::wstring& path);

ContextResult<void> install_webview(std::string_view bootstrapper_url, const WebviewInstallSystem& system);
