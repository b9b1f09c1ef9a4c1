#pragma once
// The rig of the local-API end-to-end tests: the real client under Wine in a folder of its
// own, its pages (local-api-pages) in the browser host, served by the HTTPS test service. The
// pages run a scenario by themselves and report each step to the service; the test chooses
// the scenario and gives signals through tables of the client's database.
#include <windows.h>

#include <rapidjson/document.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "test_support.h"
#include "ui_probe.h"

inline constexpr const wchar_t* kClass = L"B2E8557A-B737-4502-BEEB-C9B0BD874D41";
inline constexpr const wchar_t* kMainTitle = L"Norvane Kalvendo";
inline constexpr const wchar_t* kOverlayTitle = L"Norvane Terovix";

// One step a page reported: the host it was sent to and the JSON result.
struct Report {
  std::string host;
  std::string json;
  rapidjson::Document value;
};

std::optional<Report> find_report(const std::string& scenario, const std::string& step);
std::optional<Report> wait_report(const std::string& scenario, const std::string& step, DWORD timeout_ms = 90000);

std::string text_of(const rapidjson::Value& v);
std::string json_text(const rapidjson::Value& value);
// The result of a settled call ({"result": ...} from the page), as compact JSON; the whole
// outcome when it failed or did not settle.
std::string result_json(const rapidjson::Value& outcome);
std::string error_of(const rapidjson::Value& outcome);

// A statement on a database file of the test's own, waiting while the client holds a lock.
std::vector<std::vector<std::string>> query(const std::wstring& db_path, const std::string& sql);

// The client's own folder: the exe, its INI pointing the app-data directory inside, and a
// database prepared with the tables through which the test steers the pages.
class AppFolder {
 public:
  AppFolder();
  std::wstring exe() const { return dir_.file(L"desktop-client.exe"); }
  std::wstring db() const { return dir_.file(L"data\\dat.db"); }
  void choose(const std::string& scenario);
  void signal(const std::string& name);

 private:
  TempDir dir_;
};

// One run of the client in a folder; ended by the test or at the end of the scope.
class Client {
 public:
  explicit Client(const AppFolder& folder, const ProcessOptions& options = {})
      : process_((expect_no_client_instance_left(), std::make_unique<ChildProcess>(folder.exe(), std::vector<std::wstring>{}, options))) {}
  ~Client() { end(); }
  DWORD pid() const { return process_->pid(); }
  HWND window(const wchar_t* title) { return find_window_of(process_->pid(), kClass, title); }
  HWND wait_window(const wchar_t* title, DWORD timeout_ms = 30000) {
    HWND found = nullptr;
    wait_until([&] { return (found = window(title)) != nullptr; }, timeout_ms);
    return found;
  }
  // False once the client has ended, by itself or by a crash.
  bool running() const {
    const unique_handle process{OpenProcess(SYNCHRONIZE, FALSE, process_->pid())};
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  }
  DWORD ui_thread() { return GetWindowThreadProcessId(window(kMainTitle), nullptr); }
  std::string output_so_far() { return process_->out_so_far() + "\n--- stderr:\n" + process_->err_so_far(); }
  // Ends the client (a kill: the database has nothing uncommitted) and gives its whole output.
  const ProcessResult& end() {
    if (!ended_) {
      process_->kill();
      result_ = process_->wait(10000);
      ended_ = true;
    }
    return result_;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  ProcessResult result_;
  bool ended_ = false;
};
