#include "installwebview/install_webview.h"

#include <algorithm>

#include "base/handles.h"
#include "base/log.h"
#include "base/utf.h"
#include "base/uuid.h"
#include "installwebview/admin_only_folder.h"
#include "system/file_io.h"
#include "system/signature_check.h"
#include "system/system_error.h"
#include "system/temp_dir.h"
#include "win_helpers/webview2_runtime.h"

const std::string_view WEBVIEW2_BOOTSTRAPPER_URL = NORVANE_WEBVIEW2_BOOTSTRAPPER_URL;

namespace {

constexpr std::string_view kTarget = "desktop_client::installwebview";

ContextResult<void> failure(std::string message) { return std::unexpected(context_error(std::move(message))); }
ContextResult<void> failure(std::string cause, std::string context) {
  return std::unexpected(with_context(context_error(std::move(cause)), std::move(context)));
}

// Created if missing, emptied if present.
unique_handle create_for_writing(const std::wstring& path) {
  return unique_handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

ContextResult<void> verify_and_run(const std::wstring& path, const WebviewInstallSystem& sys) {
  // Held from before the check until the bootstrapper has ended, denying others writing and
  // deleting: the bytes that run are the bytes that were checked.
  unique_handle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) return failure(last_error_text());
  if (!sys.verify_signature(path, held.get())) return failure(BOOTSTRAPPER_SIGNATURE_ERROR);
  if (auto ran = sys.run_and_wait(ProcessLaunch{path, bootstrapper_command_line(path), L"", CREATE_NO_WINDOW}); !ran)
    return failure(ran.error());
  // Its exit code says nothing reliable; whether a runtime is there now does.
  if (!sys.runtime_installed()) return failure(RUNTIME_STILL_MISSING);
  return {};
}

// Steps from the empty file to the end of the bootstrapper, in the folder made for them.
ContextResult<void> download_verify_and_run(const std::string& url, const std::wstring& path,
                                            const WebviewInstallSystem& sys) {
  const std::string shown = utf16_to_utf8_lossy(path);
  if (!create_for_writing(path)) return failure(last_error_text(), "Konnte temporäre Datei nicht anlegen: " + shown);

  const auto client = build_http_client(sys.http);
  if (!client) return failure(client.error().text, "Fehler beim Download von " + url);
  auto response = http_get(*client, utf8_to_utf16_lossy(url));
  if (!response) return failure(response.error(), "Fehler beim Download von " + url);
  // The status is not examined: whatever came is checked by its signature before it can run.
  const auto body = read_body(*response);
  if (!body) return failure(body.error(), "Fehler beim Lesen des Downloads");
  {
    unique_handle file = create_for_writing(path);
    if (!file) return failure(last_error_text(), "Fehler beim Schreiben der Datei " + shown);
    if (auto written = write_all(file.get(), *body); !written)
      return failure(written.error(), "Fehler beim Schreiben der Datei " + shown);
  }
  return verify_and_run(path, sys);
}

}  // namespace

WebviewInstallSystem real_webview_install_system() {
  WebviewInstallSystem sys;
  sys.runtime_installed = webview2_runtime_installed;
  sys.verify_signature = [](const std::wstring& path, HANDLE file) -> std::expected<void, std::string> {
    if (auto checked = ::verify_signature(path, file); !checked)
      return std::unexpected(checked.error().outermost());
    return {};
  };
  sys.run_and_wait = [](const ProcessLaunch& launch) -> std::expected<void, std::string> {
    if (auto ran = ::run_and_wait(launch); !ran) return std::unexpected(ran.error());
    return {};
  };
  sys.temp_dir = system_temp_dir;
  sys.create_folder = create_admin_only_folder;
  return sys;
}

std::wstring bootstrapper_command_line(const std::wstring& path) {
  return quote_command_argument(path) + L" /silent /install";
}

ContextResult<void> install_webview(std::string_view bootstrapper_url, const WebviewInstallSystem& sys) {
  if (sys.runtime_installed()) {
    log_info(kTarget, "WebView2 ist bereits installiert.");
    return {};
  }
  // A new folder of its own for every run, never the temporary directory itself: any user may
  // create files there, and the bootstrapper may run as the local system account.
  const auto dir = sys.temp_dir();
  const std::wstring folder = (dir ? *dir : std::wstring()) + L"norvane-webview2-" + new_uuid_v4_text();
  const std::wstring path = folder + L"\\" + BOOTSTRAPPER_FILE_NAME;
  const std::string shown = utf16_to_utf8_lossy(path);
  if (!dir) return failure(dir.error(), "Konnte temporäre Datei nicht anlegen: " + shown);
  if (auto made = sys.create_folder(folder); !made)
    return failure(made.error(), "Konnte temporäre Datei nicht anlegen: " + shown);

  ContextResult<void> result = download_verify_and_run(std::string(bootstrapper_url), path, sys);
  // The folder goes with every outcome: the next run makes a new one and would never find it.
  if (exists(path) && !DeleteFileW(path.c_str()))
    return failure(last_error_text(), "Konnte temporäre Datei nicht löschen: " + shown);
  if (!RemoveDirectoryW(folder.c_str()))
    return failure(last_error_text(), "Konnte temporären Ordner nicht löschen: " + utf16_to_utf8_lossy(folder));
  return result;
}
