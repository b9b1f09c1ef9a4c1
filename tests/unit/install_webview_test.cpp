// The runtime installation's early steps, and the real signature check and process runner.
#include <gtest/gtest.h>

#include "base/handles.h"
#include "base/log.h"
#include "base/utf.h"
#include "installwebview/install_webview.h"
#include "test_support.h"

namespace {

class InstallWebviewWithoutServer : public testing::Test {
 protected:
  TempDir temp;
  WebviewInstallSystem sys = real_webview_install_system();
  int temp_dir_calls = 0, verified = 0, ran = 0;
  std::wstring setup() const { return temp.file(L"webview2_runtime_setup.exe"); }

  void SetUp() override {
    sys.runtime_installed = [] { return false; };
    sys.temp_dir = [this] {
      ++temp_dir_calls;
      return std::expected<std::wstring, std::string>(temp.path() + L"\\");
    };
    sys.verify_signature = [this](const std::wstring&, HANDLE) -> std::expected<void, std::string> {
      ++verified;
      return {};
    };
    sys.run_and_wait = [this](const ProcessLaunch&) -> std::expected<void, std::string> {
      ++ran;
      return {};
    };
    sys.http.proxy = ProxyLookup{ProxySources{[](const char*) { return std::nullopt; }, [] { return std::nullopt; }}};
  }
};

TEST_F(InstallWebviewWithoutServer, InstalledRuntimeEndsAtOnceWithSuccess) {
  sys.runtime_installed = [] { return true; };
  const auto result = install_webview("https://localhost:1/setup.exe", sys);
  EXPECT_TRUE(result);
  EXPECT_EQ(temp_dir_calls, 0) << "no file is formed, created or deleted";
  EXPECT_FALSE(path_exists(setup()));
  EXPECT_EQ(verified + ran, 0);
}

TEST_F(InstallWebviewWithoutServer, FailedDownloadLeavesAnEmptyFileInPlaceOfTheOldOne) {
  write_file(setup(), "left by an earlier run");
  const auto result = install_webview("https://localhost:1/setup.exe", sys);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Fehler beim Download von https://localhost:1/setup.exe");
  EXPECT_EQ(result.error().chain.size(), 2u);
  EXPECT_EQ(read_file(setup()), std::optional<std::string>(""));
  EXPECT_EQ(verified + ran, 0);
}

TEST_F(InstallWebviewWithoutServer, LockedLeftoverCannotBeCreated) {
  write_file(setup(), "locked");
  unique_handle lock(CreateFileW(setup().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock);
  const auto result = install_webview("https://localhost:1/setup.exe", sys);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Konnte temporäre Datei nicht anlegen: " + utf16_to_utf8_lossy(setup()));
}

TEST_F(InstallWebviewWithoutServer, UnparsableLinkIsADownloadError) {
  const auto result = install_webview("not a link", sys);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Fehler beim Download von not a link");
}

std::wstring this_exe() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

TEST(RealSignatureCheck, RefusesUnsignedProgramsAndOtherFiles) {
  TempDir dir;
  const std::wstring program = dir.file(L"unsigned.exe"), text = dir.file(L"page.html");
  ASSERT_TRUE(CopyFileW(this_exe().c_str(), program.c_str(), FALSE));
  write_file(text, "<html>Not Found</html>");
  const WebviewInstallSystem sys = real_webview_install_system();
  for (const auto& path : {program, text}) {
    unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    const auto checked = sys.verify_signature(path, file.get());
    EXPECT_FALSE(checked) << utf16_to_utf8_lossy(path);
  }
}

TEST(RealProcessRunner, RunsAHeldProgramThatOthersCannotReplaceMeanwhile) {
  TempDir dir;
  const std::wstring program = dir.file(L"webview2_runtime_setup.exe");
  ASSERT_TRUE(CopyFileW(this_exe().c_str(), program.c_str(), FALSE));
  unique_handle held(CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  EXPECT_FALSE(DeleteFileW(program.c_str()));
  EXPECT_FALSE(unique_handle(CreateFileW(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr)));

  const WebviewInstallSystem sys = real_webview_install_system();
  const std::wstring line = L"\"" + program + L"\" --gtest_list_tests --gtest_filter=NoSuchTest";
  EXPECT_TRUE(sys.run_and_wait(ProcessLaunch{program, line, L"", CREATE_NO_WINDOW}));

  const auto missing = sys.run_and_wait(ProcessLaunch{dir.file(L"missing.exe"), L"missing.exe", L"", CREATE_NO_WINDOW});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(RealInstallSystem, DownloadsWithTheClientsOwnProxyLookupAndTheProductLimits) {
  const WebviewInstallSystem sys = real_webview_install_system();
  EXPECT_TRUE(std::holds_alternative<ProxyLookup>(sys.http.proxy));
  EXPECT_EQ(sys.http.limits.response, std::chrono::seconds(30));
  EXPECT_EQ(sys.http.limits.body, std::chrono::seconds(30));
  EXPECT_EQ(sys.http.limits.max_redirects, 10u);
}

TEST(BootstrapperCommandLine, QuotedPathThenSilentInstall) {
  EXPECT_EQ(bootstrapper_command_line(L"C:\\Temp\\webview2_runtime_setup.exe"),
            L"C:\\Temp\\webview2_runtime_setup.exe /silent /install");
  EXPECT_EQ(bootstrapper_command_line(L"C:\\Users\\A B\\Temp\\webview2_runtime_setup.exe"),
            L"\"C:\\Users\\A B\\Temp\\webview2_runtime_setup.exe\" /silent /install");
}

}  // namespace
