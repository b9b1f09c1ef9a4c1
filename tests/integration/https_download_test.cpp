// The HTTP client, the update request and the runtime installation against the local HTTPS
// server on 127.0.0.1:443 (tests/tools/with_update_server.sh starts it and trusts its CA):
// in-process with seams for what must not really happen, and through the real client.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

#include "base/handles.h"
#include "base/utf.h"
#include "http_client/http_client.h"
#include "installwebview/admin_only_folder.h"
#include "installwebview/install_webview.h"
#include "test_support.h"
#include "updater/update_request.h"

namespace {

using namespace std::chrono_literals;

// The server's control folder: the answer it gives, the body, the requests it saw.
class Server {
 public:
  // Reads the control folder from NORVANE_UPDATE_SERVER_DIR and turns the host path into a Windows
  // path. It returns an empty string when the variable is unset or does not fit in MAX_PATH, and
  // WithServer then skips the test.
  static std::wstring dir() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"NORVANE_UPDATE_SERVER_DIR", buf, MAX_PATH);
    return n && n < MAX_PATH ? host_path_to_windows(utf16_to_utf8_lossy(std::wstring(buf, n))) : L"";
  }
  // Writes the body and an empty request log before the mode, so that requests() afterwards shows
  // only requests made after this call.
  static void answer(const std::string& mode, const std::string& body = "") {
    write_file(dir() + L"\\body", body);
    write_file(dir() + L"\\requests.jsonl", "");
    write_file(dir() + L"\\mode", mode);
  }
  // A missing log reads as an empty string.
  static std::string requests() { return read_file(dir() + L"\\requests.jsonl").value_or(""); }
};

// Gives a deterministic body of the given size with every byte value in it, shifting by one every
// 256 bytes: i=0 gives 0, i=1 gives 7, i=256 gives (1792+1)&0xFF = 1.
std::string all_byte_values(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// Both proxy sources report nothing, so requests go straight to the server whatever the test
// machine's settings are.
const ProxySources kNoProxy{[](const char*) { return std::nullopt; }, [] { return std::nullopt; }};

// Base for every test that needs the server. A test that fails prints the server's request log
// after it has run.
class WithServer : public testing::Test {
 protected:
  void SetUp() override {
    if (Server::dir().empty()) GTEST_SKIP() << "run through tests/tools/with_update_server.sh";
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "what the server saw:\n" << Server::requests();
  }
};

// --- the client itself -----------------------------------------------------------------

class HttpClientTest : public WithServer {
 protected:
  // Default HttpLimits unless a test passes its own, and never a proxy.
  HttpClient client(HttpLimits limits = {}) {
    auto built = build_http_client(HttpClientSettings{ProxyLookup{kNoProxy}, limits});
    EXPECT_TRUE(built);
    return *built;
  }
};

// A body of 300000 bytes must arrive unchanged. The query "q=1+2%2B" must reach the server exactly
// as written, with its plus sign and escape kept. The request log must show no user-agent header.
TEST_F(HttpClientTest, BodyArrivesByteForByteWithoutHeadersOfOurOwn) {
  const std::string body = all_byte_values(300000);
  Server::answer("status 200", body);
  auto response = http_get(client(), L"https://localhost/any/path?q=1+2%2B");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200u);
  const auto read = read_body(*response);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, body);
  const std::string seen = Server::requests();
  EXPECT_NE(seen.find(R"("method":"GET","url":"/any/path?q=1+2%2B")"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("user-agent"), std::string::npos) << seen;
}

// With default limits, ten redirects in a row still end in the 200 body, but an eleventh makes the
// request fail with the system error code in the message.
TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  Server::answer("redirect 10", "after ten");
  auto ten = http_get(client(), L"https://localhost/start");
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status, 200u);
  EXPECT_EQ(read_body(*ten).value_or(""), "after ten");

  Server::answer("redirect 11", "after eleven");
  const auto eleven = http_get(client(), L"https://localhost/start");
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().find("(os error 12156)"), std::string::npos) << eleven.error();
}

// The first HttpLimits value bounds the wait for the response head. A stalled head must fail with
// that deadline in milliseconds in the message. The 1400 ms lower bound leaves 100 ms of slack for
// the clock.
TEST_F(HttpClientTest, SilentServerEndsAtTheResponseDeadline) {
  Server::answer("stall-head");
  const auto start = std::chrono::steady_clock::now();
  const auto response = http_get(client(HttpLimits{1500ms, 30s, 10}), L"https://localhost/");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "no response from the server within 1500 ms");
  EXPECT_GE(took, 1400ms);
}

// Here the head arrives within the 10 s response limit, and the second value, 1500 ms, bounds the
// body read.
TEST_F(HttpClientTest, StalledBodyEndsAtTheBodyDeadlineCountedFromTheRead) {
  Server::answer("stall-body");
  // The head comes at once, but a loaded machine may take seconds to get it through TLS.
  auto response = http_get(client(HttpLimits{10s, 1500ms, 10}), L"https://localhost/");
  ASSERT_TRUE(response) << response.error();
  // By sleeping 10.2 s, longer than the response limit, the test shows that the body deadline
  // starts at read_body. The read must still take at least about 1500 ms before it fails.
  std::this_thread::sleep_for(10200ms);  // longer than the response limit: the body's own limit counts
  const auto start = std::chrono::steady_clock::now();
  const auto body = read_body(*response);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "the body was not read within 1500 ms");
  EXPECT_GE(took, 1400ms);
}

// --- the update request with its seams ---------------------------------------------------

struct RecordingSystem : UpdaterSystem {
  std::wstring exe;
  std::vector<ProcessLaunch> started;
  std::optional<std::string> start_error;
  std::expected<std::wstring, std::string> running_exe_path() override { return exe; }
  std::expected<void, std::string> start_process(const ProcessLaunch& launch) override {
    if (start_error) return std::unexpected(*start_error);
    started.push_back(launch);
    return {};
  }
};

class RunUpdate : public WithServer {
 protected:
  // temp receives the downloaded package and app plays the running program's folder, so the two
  // are kept apart.
  TempDir temp, app;
  RecordingSystem recorder;
  UpdateRequestSystem sys;
  void SetUp() override {
    WithServer::SetUp();
    recorder.exe = app.file(L"desktop-client.exe");
    // Marks the fake running program with known content, so a test can tell a copy of it from any
    // older updater.exe.
    write_file(recorder.exe, "MZ the running program");
    sys.system = &recorder;
    sys.user_proxy_text = [] { return std::nullopt; };
    sys.proxy_lookup = kNoProxy;
    // The trailing backslash is part of the value, since the package path is built from it.
    sys.temp_dir = [this] { return temp.path() + L"\\"; };
    // A fixed UUID makes the package name predictable, so package() can name the file before the
    // run.
    sys.new_uuid = [] { return std::wstring(L"0f8fad5b-d9cb-469f-a165-70867728950e"); };
  }
  std::wstring package() const { return temp.file(L"0f8fad5b-d9cb-469f-a165-70867728950e.msi"); }
  // The installed version has a blank and a plus sign, and the request log must show them as
  // "1.0+beta%2B".
  ContextResult<void> run() { return run_update("localhost", "1.0 beta+", sys); }
};

// Status 304 means no update is needed: run() succeeds without writing a package, copying
// updater.exe or starting anything.
TEST_F(RunUpdate, NotModifiedEndsWithSuccessAndTouchesNothing) {
  Server::answer("status 304");
  EXPECT_TRUE(run());
  EXPECT_NE(Server::requests().find(R"("url":"/api/desktop-client/v1/update.msi?installed-version=1.0+beta%2B")"),
            std::string::npos)
      << Server::requests();
  EXPECT_FALSE(path_exists(package()));
  EXPECT_FALSE(path_exists(app.file(L"updater.exe")));
  EXPECT_TRUE(recorder.started.empty());
}

// An old updater.exe is already present and must end up replaced by a byte copy of the running
// program. The started launch must name that copy, the package and the running exe. It must use
// the app folder as working directory and start detached.
TEST_F(RunUpdate, PackageIsSavedCopiedAndHandedToTheStartedUpdater) {
  const std::string body = all_byte_values(70000);
  Server::answer("status 200", body);
  write_file(app.file(L"updater.exe"), "left from an earlier update");
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(package()), body);
  EXPECT_EQ(read_file(app.file(L"updater.exe")), std::optional<std::string>("MZ the running program"));
  ASSERT_EQ(recorder.started.size(), 1u);
  const ProcessLaunch& l = recorder.started[0];
  EXPECT_EQ(l.program, app.file(L"updater.exe"));
  EXPECT_EQ(l.command_line, updater_command_line(app.file(L"updater.exe"), package(), recorder.exe));
  EXPECT_EQ(l.working_dir, app.path());
  EXPECT_EQ(l.creation_flags, static_cast<DWORD>(DETACHED_PROCESS));
}

// A 204 with an empty body is treated like a package: an empty file is saved and the updater is
// still started.
TEST_F(RunUpdate, EmptyNoContentBodyIsHandedOverToo) {
  Server::answer("status 204");
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(package()), std::optional<std::string>(""));
  EXPECT_EQ(recorder.started.size(), 1u);
}

// One failing server answer. chain counts the messages the error carries, so 1 means the outermost
// message stands alone and 2 means it wraps one cause.
struct FailureCase {
  const char* name;
  std::string mode;
  HttpLimits limits;
  std::string message;  // the outermost message
  size_t chain;         // how many messages the error holds
};
class RunUpdateFailure : public RunUpdate, public testing::WithParamInterface<FailureCase> {};
// A failure of any kind must leave no package file behind and must not start the updater.
TEST_P(RunUpdateFailure, ShowsOneMessageAndLeavesNoPackage) {
  Server::answer(GetParam().mode, "<html>error page</html>");
  sys.limits = GetParam().limits;
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), GetParam().message);
  EXPECT_EQ(result.error().chain.size(), GetParam().chain);
  EXPECT_FALSE(path_exists(package()));
  EXPECT_TRUE(recorder.started.empty());
}
// Status codes 300, 404 and 500 each give a single message with the status text. Too many
// redirects and a silent head are wrapped in one download message. A stalled body gives a single
// read message with the deadline in it.
INSTANTIATE_TEST_SUITE_P(
    Table, RunUpdateFailure,
    testing::Values(
        FailureCase{"multiple_choices", "status 300", {}, "HTTP-Fehler 300 Multiple Choices beim Download!", 1},
        FailureCase{"not_found", "status 404", {}, "HTTP-Fehler 404 Not Found beim Download!", 1},
        FailureCase{"server_error", "status 500", {}, "HTTP-Fehler 500 Internal Server Error beim Download!", 1},
        FailureCase{"too_many_redirects", "redirect 11", {}, "Fehler beim HTTP-Download", 2},
        FailureCase{"silent_server", "stall-head", {1500ms, 30s, 10}, "Fehler beim HTTP-Download", 2},
        FailureCase{"stalled_body", "stall-body", {30s, 1500ms, 10},
                    "Fehler beim Lesen der Bytes: the body was not read within 1500 ms", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The temporary directory points into a folder that does not exist, so creating the package fails.
// The creation message wraps the system's cause.
TEST_F(RunUpdate, PackageFileThatCannotBeCreated) {
  Server::answer("status 200", "package");
  sys.temp_dir = [this] { return temp.file(L"missing-folder") + L"\\"; };
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Konnte die MSI-Datei nicht im Temp-Verzeichnis erstellen");
  EXPECT_EQ(result.error().chain.size(), 2u);
}

// The three blocks share the fixture and run in order, and each changes one thing from the block
// before. All of them fail after the package has been saved.
TEST_F(RunUpdate, HandOverFailuresKeepTheSavedPackage) {
  Server::answer("status 200", "package");
  {
    // A running updater.exe cannot be deleted; an open one without sharing stands in for it.
    write_file(app.file(L"updater.exe"), "running");
    // The handle is held until the end of this block, so the following blocks can delete the file
    // again.
    unique_handle running(CreateFileW(app.file(L"updater.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().outermost().starts_with("failed to delete old updater.exe: ")) << result.error().outermost();
    EXPECT_TRUE(result.error().outermost().ends_with(")")) << "with the system's error text";
    EXPECT_EQ(read_file(package()), std::optional<std::string>("package"));
  }
  {
    // The reported running program does not exist, so copying it to updater.exe fails. rfind(...,
    // 0) == 0 is a starts-with test on the message.
    recorder.exe = app.file(L"gone.exe");
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outermost().rfind("failed to copy '" + utf16_to_utf8_lossy(recorder.exe) + "' to 'updater.exe': ", 0),
              0u)
        << result.error().outermost();
  }
  {
    recorder.exe = app.file(L"desktop-client.exe");
    // The copy now succeeds and only the start fails. The message is the start error with its
    // prefix, and the copied updater.exe is left in place.
    recorder.start_error = "The system cannot find the file specified. (os error 2)";
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outermost(), "failed to spawn update: The system cannot find the file specified. (os error 2)");
    EXPECT_TRUE(path_exists(app.file(L"updater.exe"))) << "the copy made before the failed start stays";
  }
}

// --- the runtime installation with its seams ---------------------------------------------

const std::wregex kUuid(LR"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

// Runs install_webview on the real system except for the runtime check, the temporary directory,
// the signature check and the process start. Folder creation is still real but its path is
// recorded.
class InstallWebview : public WithServer {
 protected:
  TempDir temp;
  WebviewInstallSystem sys = real_webview_install_system();
  int runtime_queries = 0;
  bool installed_after_run = true;
  std::vector<ProcessLaunch> launched;
  std::function<void(const ProcessLaunch&)> while_running = [](const ProcessLaunch&) {};
  std::vector<std::wstring> folders;  // made by the real folder maker
  // The bootstrapper's path in the one folder made for it.
  std::wstring setup() const { return folders.empty() ? std::wstring() : folders[0] + L"\\webview2_runtime_setup.exe"; }

  void SetUp() override {
    WithServer::SetUp();
    // The post-increment makes the first query report the runtime as missing, so an install
    // happens. Every later query returns installed_after_run: call 0 gives 0 > 0, which is false,
    // and call 1 gives installed_after_run.
    sys.runtime_installed = [this] { return runtime_queries++ > 0 && installed_after_run; };
    sys.temp_dir = [this] { return std::expected<std::wstring, std::string>(temp.path() + L"\\"); };
    sys.create_folder = [this](const std::wstring& path) {
      folders.push_back(path);
      return create_admin_only_folder(path);
    };
    // Every file is accepted by default, so most tests get past the check. The first test puts the
    // real check back.
    sys.verify_signature = [](const std::wstring&, HANDLE) -> std::expected<void, std::string> { return {}; };
    // Nothing is started. The launch is recorded, and while_running lets a test act while the
    // bootstrapper would be running.
    sys.run_and_wait = [this](const ProcessLaunch& l) -> std::expected<void, std::string> {
      launched.push_back(l);
      while_running(l);
      return {};
    };
    sys.http = HttpClientSettings{ProxyLookup{kNoProxy}, {}};
  }
  ContextResult<void> run() { return install_webview("https://localhost/webview2/setup.exe", sys); }
};

// A 404 error page fails the real signature check. The run must stop with a single message, start
// nothing, and remove both the file and its one folder.
TEST_F(InstallWebview, ErrorPageFailsTheRealSignatureCheckAndIsDeleted) {
  Server::answer("status 404", "<html>Not Found</html>");
  sys.verify_signature = real_webview_install_system().verify_signature;
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), BOOTSTRAPPER_SIGNATURE_ERROR);
  EXPECT_EQ(result.error().chain.size(), 1u);
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folder_entries(temp.path()).empty()) << "the file and its folder are gone";
}

// During the run the hook reads the file, tries to delete it, and lists its folder. The test then
// checks the folder name, the launch, the content, the held file and the two runtime queries.
TEST_F(InstallWebview, VerifiedBootstrapperRunsSilentlyHeldAndIsDeleted) {
  const std::string body = all_byte_values(50000);
  Server::answer("status 200", body);
  std::optional<std::string> seen;
  bool replaceable = true;
  std::vector<std::wstring> beside;
  while_running = [&](const ProcessLaunch& l) {
    seen = read_file(l.program);
    replaceable = DeleteFileW(l.program.c_str()) != FALSE;
    beside = folder_entries(folders.at(0));
  };
  ASSERT_TRUE(run());
  ASSERT_EQ(launched.size(), 1u);
  ASSERT_EQ(folders.size(), 1u);
  const std::wstring prefix = temp.path() + L"\\norvane-webview2-";
  ASSERT_TRUE(folders[0].starts_with(prefix)) << utf16_to_utf8_lossy(folders[0]);
  EXPECT_TRUE(std::regex_match(folders[0].substr(prefix.size()), kUuid)) << "a name nobody can make in advance";
  EXPECT_EQ(beside, std::vector<std::wstring>{L"webview2_runtime_setup.exe"}) << "alone in its folder";
  EXPECT_EQ(launched[0].program, setup());
  EXPECT_EQ(launched[0].command_line, bootstrapper_command_line(setup()));
  EXPECT_EQ(launched[0].working_dir, L"");
  EXPECT_EQ(launched[0].creation_flags, static_cast<DWORD>(CREATE_NO_WINDOW));
  EXPECT_EQ(seen, body);
  // The delete tried during the run must fail, because the checked file is still held open.
  EXPECT_FALSE(replaceable) << "the checked file is held against deletion while it runs";
  // Two queries: one before, which starts the install, and one after the run, which confirms it.
  EXPECT_EQ(runtime_queries, 2);
  EXPECT_TRUE(folder_entries(temp.path()).empty()) << "the file and its folder are gone";
}

// The bootstrapper runs, but the second runtime query still reports it missing. The run must fail,
// and the temporary folder must still be cleaned up.
TEST_F(InstallWebview, RuntimeStillMissingAfterTheRunIsAnError) {
  Server::answer("status 200", "bootstrapper");
  installed_after_run = false;
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), RUNTIME_STILL_MISSING);
  EXPECT_TRUE(folder_entries(temp.path()).empty());
}

// The start error text becomes the outermost message unchanged, and cleanup still runs after the
// failure.
TEST_F(InstallWebview, StartFailureIsTheSystemErrorAndTheFileIsStillDeleted) {
  Server::answer("status 200", "bootstrapper");
  sys.run_and_wait = [](const ProcessLaunch&) -> std::expected<void, std::string> {
    return std::unexpected("%1 is not a valid Win32 application. (os error 193)");
  };
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "%1 is not a valid Win32 application. (os error 193)");
  EXPECT_TRUE(folder_entries(temp.path()).empty());
}

TEST_F(InstallWebview, FileThatCannotBeDeletedAfterASuccessfulRun) {
  Server::answer("status 200", "bootstrapper");
  unique_handle kept;
  while_running = [&](const ProcessLaunch& l) {
    // Shares reading only, so the cleanup after the run cannot delete the file. The handle is
    // released at the end so the TempDir can be removed.
    kept.reset(CreateFileW(l.program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  };
  const auto result = run();
  ASSERT_TRUE(kept);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Konnte temporäre Datei nicht löschen: " + utf16_to_utf8_lossy(setup()));
  kept.reset();
}

TEST_F(InstallWebview, FolderThatCannotBeRemovedAfterASuccessfulRun) {
  Server::answer("status 200", "bootstrapper");
  // A file left beside the bootstrapper means its folder is no longer empty. The bootstrapper
  // itself is deleted, but removing the folder fails.
  while_running = [&](const ProcessLaunch&) { write_file(folders.at(0) + L"\\left-by-the-bootstrapper.log", "log"); };
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Konnte temporären Ordner nicht löschen: " + utf16_to_utf8_lossy(folders.at(0)));
  EXPECT_FALSE(path_exists(setup())) << "the bootstrapper itself is deleted";
}

TEST_F(InstallWebview, StalledDownloadIsAReadError) {
  Server::answer("stall-body");
  // The body limit is 1500 ms against a stalled body, so the download fails while reading and
  // nothing is started.
  sys.http.limits = HttpLimits{30s, 1500ms, 10};
  const auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Fehler beim Lesen des Downloads");
  EXPECT_TRUE(launched.empty());
}

// --- the real client --------------------------------------------------------------------

// A copy of the client in a folder of its own, with a temporary directory of its own and no
// proxy from the environment.
class Client : public WithServer {
 protected:
  TempDir app, temp;
  std::wstring exe;
  // Stops if the base SetUp has skipped, since GTEST_SKIP there returns only from
  // WithServer::SetUp.
  void SetUp() override {
    WithServer::SetUp();
    if (IsSkipped()) return;
    if (std::string_view(NORVANE_SERVICE_HOST) != "localhost") GTEST_SKIP() << "the client is built for a service off this machine";
    exe = app.file(L"desktop-client.exe");
    ASSERT_TRUE(CopyFileW(client_exe().c_str(), exe.c_str(), FALSE));
  }
  ProcessResult run(const std::wstring& subcommand, DWORD timeout_ms = 60000,
                    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> extra = {}) {
    ProcessOptions o;
    o.timeout_ms = timeout_ms;
    // TMP and TEMP point the child at this test's own temporary directory, so the tests can list
    // what it leaves there. The nullopt entries leave the proxy variables and the browser host out
    // of the child's environment.
    o.env = {{L"TMP", temp.path()}, {L"TEMP", temp.path()}, {L"HTTPS_PROXY", std::nullopt}, {L"https_proxy", std::nullopt},
             {L"ALL_PROXY", std::nullopt}, {L"all_proxy", std::nullopt}, {L"NORVANE_BROWSER_HOST", std::nullopt}};
    o.env.insert(o.env.end(), extra.begin(), extra.end());
    return run_process(exe, {subcommand}, o);
  }
};

// The log time prefix, to be concatenated in front of each expected line.
const std::string kTime = R"(\d\d:\d\d:\d\d )";

TEST_F(Client, UpdateNotModifiedWritesTheRequestLinesAndExitsWithZero) {
  Server::answer("status 304");
  const ProcessResult r = run(L"update");
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.err, "");
  std::smatch m;
  // Standard output must be exactly these three lines. The first group captures the path and query
  // that were sent, and the next check finds them in the server's log.
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex(
      kTime + R"(\[INFO\] System-Proxy für Update: None\n)" +
      kTime + R"(\[INFO\] Sende Anfrage an https://localhost(/api/desktop-client/v1/update\.msi\?installed-version=[A-Za-z0-9*._%+-]+)\.\.\.\n)" +
      kTime + R"(\[INFO\] No update required\n)")))
      << r.out;
  EXPECT_NE(Server::requests().find("\"url\":\"" + m[1].str() + "\""), std::string::npos) << Server::requests();
  EXPECT_FALSE(path_exists(app.file(L"updater.exe")));
}

TEST_F(Client, UpdateWithAPackageSavesItAndStartsTheUpdaterCopy) {
  const std::string body = all_byte_values(40000);
  Server::answer("status 200", body);
  // The started updater inherits the output pipes, so this returns once it has ended too.
  const ProcessResult r = run(L"update", 120000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
  std::smatch m;
  // The saved path must end in a UUID file name with the .msi extension. It is captured so the
  // file itself can be read back.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(
      R"(\[INFO\] Download abgeschlossen und in '([^'\n]+\\[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.msi)' gespeichert\n)")))
      << r.out;
  const std::wstring package = utf8_to_utf16_lossy(m[1].str());
  EXPECT_EQ(read_file(package), body);
  // The package must lie inside the TMP folder set by run().
  EXPECT_EQ(package.substr(0, temp.path().size()), temp.path());
  const std::string updater = utf16_to_utf8_lossy(app.file(L"updater.exe"));
  EXPECT_NE(r.out.find("[INFO] '" + updater + " do-update-background-task' spaned successfully\n"), std::string::npos) << r.out;
  // The copy is the program itself, byte for byte (unless the updater already removed itself).
  if (const auto copy = read_file(app.file(L"updater.exe"))) EXPECT_EQ(copy, read_file(exe));
}

struct ClientFailure {
  const char* name;
  std::string mode;
  std::string line;  // the one error line, without its time
};
class ClientUpdateFailure : public Client, public testing::WithParamInterface<ClientFailure> {};
// Each failure must leave exactly one timed error line on standard error and exit with 1, and no
// updater.exe may be copied.
TEST_P(ClientUpdateFailure, OneErrorLineWithTheOutermostMessage) {
  Server::answer(GetParam().mode, "<html>error page</html>");
  const ProcessResult r = run(L"update");
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(kTime + R"(\[ERROR\] )" + GetParam().line + "\n"))) << r.err;
  EXPECT_FALSE(path_exists(app.file(L"updater.exe")));
}
INSTANTIATE_TEST_SUITE_P(
    Table, ClientUpdateFailure,
    testing::Values(ClientFailure{"server_error", "status 500",
                                  R"(Failed to update: HTTP-Fehler 500 Internal Server Error beim Download!)"},
                    ClientFailure{"eleven_redirects", "redirect 11", R"(Failed to update: Fehler beim HTTP-Download)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The link built into the client must be the test server's, or the test would reach out.
bool bootstrapper_link_is_local() { return std::string_view(NORVANE_TEST_BOOTSTRAPPER_URL).starts_with("https://localhost/"); }

// A 404 page goes to the real signature check in the client, which must fail with the same message
// install_webview uses. Nothing may be left in the temporary directory.
TEST_F(Client, InstallWebViewRefusesAnUnsignedDownload) {
  if (!bootstrapper_link_is_local()) GTEST_SKIP() << "the client is built with a link off this machine";
  Server::answer("status 404", "<html>Not Found</html>");
  const ProcessResult r = run(L"install-web-view");
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(kTime + R"(\[ERROR\] Failed to install WebView: )" +
                                                 BOOTSTRAPPER_SIGNATURE_ERROR + "\n")))
      << r.err;
  EXPECT_TRUE(folder_entries(temp.path()).empty());
}

// Eleven redirects make the download fail. The one error line must name the built-in link,
// standard output must stay empty, and the temporary directory must be left empty.
TEST_F(Client, InstallWebViewDownloadFailureLeavesNothingBehind) {
  if (!bootstrapper_link_is_local()) GTEST_SKIP() << "the client is built with a link off this machine";
  Server::answer("redirect 11");
  const ProcessResult r = run(L"install-web-view");
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(kTime + R"(\[ERROR\] [^\n]*\n)"))) << r.err;
  EXPECT_TRUE(r.err.ends_with(std::string("[ERROR] Failed to install WebView: Fehler beim Download von ") +
                              NORVANE_TEST_BOOTSTRAPPER_URL + "\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(folder_entries(temp.path()).empty());
}

TEST_F(Client, InstallWebViewStartsASignedBootstrapperSilently) {
  if (!bootstrapper_link_is_local()) GTEST_SKIP() << "the client is built with a link off this machine";
  wchar_t signed_path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"NORVANE_SIGNED_BOOTSTRAPPER", signed_path, MAX_PATH);
  // The signed file is found through NORVANE_SIGNED_BOOTSTRAPPER. The test skips when the variable
  // is unset or does not fit in MAX_PATH.
  if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "no signed test bootstrapper (osslsigncode missing?)";
  Server::answer("status 200", read_file(host_path_to_windows(utf16_to_utf8_lossy(signed_path))).value_or(""));
  const std::wstring log = app.file(L"bootstrapper.log");
  // Passes NORVANE_FAKE_BOOTSTRAPPER_LOG to the child as the file where the fake bootstrapper
  // records its command line.
  const ProcessResult r = run(L"install-web-view", 60000, {{L"NORVANE_FAKE_BOOTSTRAPPER_LOG", log}});
  // Wine takes any well-formed signature; the fake installs nothing, so the runtime stays missing.
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(kTime + R"(\[ERROR\] Failed to install WebView: WebView2 Runtime wurde nicht installiert\n)")))
      << r.err;
  const auto line = read_file(log);
  ASSERT_TRUE(line) << "the bootstrapper did not run";
  // The log holds UTF-16 text, so its byte count divided by sizeof(wchar_t) gives the number of
  // characters.
  const std::wstring command(reinterpret_cast<const wchar_t*>(line->data()), line->size() / sizeof(wchar_t));
  // Started from a folder of its own under the temporary directory, never from the directory itself.
  std::wsmatch m;
  // The command must be the bootstrapper inside a folder whose name is the prefix followed by a
  // 36-character UUID, run with /silent /install. The folder is captured so that its parent and
  // its UUID form can be checked below.
  ASSERT_TRUE(std::regex_match(command, m, std::wregex(LR"(([^ ]+\\norvane-webview2-[0-9a-f-]{36})\\webview2_runtime_setup\.exe /silent /install)")))
      << utf16_to_utf8_lossy(command);
  const std::wstring prefix = temp.path() + L"\\norvane-webview2-";
  EXPECT_TRUE(m[1].str().starts_with(prefix)) << utf16_to_utf8_lossy(m[1].str());
  EXPECT_TRUE(std::regex_match(m[1].str().substr(prefix.size()), kUuid)) << utf16_to_utf8_lossy(m[1].str());
  EXPECT_TRUE(folder_entries(temp.path()).empty()) << "the file and its folder are gone";
}

}  // namespace
