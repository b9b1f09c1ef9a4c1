// The runtime installation's early steps, and the real signature check and process runner.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <vector>

#include "base/handles.h"
#include "base/log.h"
#include "base/utf.h"
#include "installwebview/admin_only_folder.h"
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

TEST_F(InstallWebviewWithoutServer, FailedDownloadLeavesNothingBehindAndNoLeftoverIsTouched) {
  write_file(setup(), "left by an earlier run");  // where older versions put it: never run, never deleted
  const auto result = install_webview("https://localhost:1/setup.exe", sys);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Fehler beim Download von https://localhost:1/setup.exe");
  EXPECT_EQ(result.error().chain.size(), 2u);
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"webview2_runtime_setup.exe"}) << "its folder is gone";
  EXPECT_EQ(read_file(setup()), std::optional<std::string>("left by an earlier run"));
  EXPECT_EQ(verified + ran, 0);
}

TEST_F(InstallWebviewWithoutServer, FolderThatCannotBeMadeIsACreationError) {
  const std::wstring missing = temp.file(L"missing") + L"\\";
  sys.temp_dir = [&] { return std::expected<std::wstring, std::string>(missing); };
  const auto result = install_webview("https://localhost:1/setup.exe", sys);
  ASSERT_FALSE(result);
  const std::string message = result.error().outermost();
  EXPECT_TRUE(message.starts_with("Konnte temporäre Datei nicht anlegen: " + utf16_to_utf8_lossy(missing) + "norvane-webview2-"))
      << message;
  EXPECT_TRUE(message.ends_with("\\webview2_runtime_setup.exe")) << message;
  EXPECT_EQ(result.error().chain.size(), 2u) << "with the system's error underneath";
}

TEST_F(InstallWebviewWithoutServer, UnparsableLinkIsADownloadError) {
  const auto result = install_webview("not a link", sys);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Fehler beim Download von not a link");
}

TEST(AdminOnlyFolder, SystemAndAdministratorsOnlyAndTheUserWhenItIsNeither) {
  EXPECT_EQ(admin_only_folder_sddl(std::nullopt), L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_EQ(admin_only_folder_sddl(L"S-1-5-21-1-2-3-1001"),
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-21-1-2-3-1001)");
}

// The security the folder is created with, as the system reads it: a protected list that lets
// exactly these accounts do everything, handed down to every file and folder inside.
TEST(AdminOnlyFolder, SecurityGrantsOnlyTheseAccountsAndIsProtected) {
  BYTE system_sid[SECURITY_MAX_SID_SIZE], admins_sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof system_sid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &size));
  size = sizeof admins_sid;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_sid, &size));
  PSID user_sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1001", &user_sid));
  const std::vector<PSID> only_admins{system_sid, admins_sid}, with_user{system_sid, admins_sid, user_sid};
  for (const auto& [user, sids] : {std::pair{std::optional<std::wstring>(), only_admins},
                                   std::pair{std::optional<std::wstring>(L"S-1-5-21-1-2-3-1001"), with_user}}) {
    SCOPED_TRACE(user ? "with the user" : "system and administrators");
    const auto security = admin_only_folder_security(user);
    ASSERT_TRUE(security) << security.error();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(security->get(), &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the temporary directory";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(security->get(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    ASSERT_EQ(dacl->AceCount, sids.size());
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
      EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
      EXPECT_TRUE(EqualSid(&ace->SidStart, sids[i])) << i;
    }
  }
  LocalFree(user_sid);
}

// Wine keeps no security of files (it reports one made from the Unix mode), so only the folder's
// being new is real here; the security it gets is the one above.
TEST(AdminOnlyFolder, RealFolderIsNewAndNeverTakenOver) {
  TempDir temp;
  const std::wstring folder = temp.file(L"bootstrapper");
  ASSERT_TRUE(create_admin_only_folder(folder));
  EXPECT_TRUE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  const auto again = create_admin_only_folder(folder);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("(os error 183)"), std::string::npos) << again.error();
  EXPECT_TRUE(user_sid_needing_own_access()) << "the token is readable";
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
