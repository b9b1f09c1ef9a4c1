#include <windows.h>

#include <gtest/gtest.h>

#include "win_helpers/webview2_runtime.h"

extern const std::string_view WEBVIEW2_PROMPT_SCRIPT;

namespace {

struct Started {
  std::wstring program;
  std::vector<std::wstring> args;
  std::string input;
};

// Without a browser runtime the prompt runs: PowerShell by its full path, reading the script
// from standard input.
TEST(WebView2Runtime, MissingRuntimeRunsThePromptScriptThroughPowerShell) {
  for (const wchar_t* host : {static_cast<const wchar_t*>(nullptr), L"127.0.0.1:1"}) {
    SetEnvironmentVariableW(L"NORVANE_BROWSER_HOST", host);
    std::vector<Started> started;
    ensure_webview2_runtime([&](const std::wstring& program, const std::vector<std::wstring>& args, std::string_view input) {
      started.push_back({program, args, std::string(input)});
    });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, powershell_path());
    EXPECT_NE(started[0].program.find(L"\\WindowsPowerShell\\v1.0\\powershell.exe"), std::wstring::npos);
    EXPECT_EQ(started[0].args, (std::vector<std::wstring>{L"-Command", L"-"}));
    EXPECT_EQ(started[0].input, WEBVIEW2_PROMPT_SCRIPT);
  }
}

TEST(WebView2Runtime, PromptScriptHoldsTheUsersTextsAndTheBootstrapperLink) {
  const std::string script(WEBVIEW2_PROMPT_SCRIPT);
  for (const char* text :
       {"The WebView2 Runtime must be installed to use this program. Install now?", "Install WebView2 Runtime?",
        "Downloading the WebView2 Runtime Bootstrapper to", "Installing...", "Deleting", "Get-AuthenticodeSignature",
        NORVANE_TEST_BOOTSTRAPPER_URL})
    EXPECT_NE(script.find(text), std::string::npos) << text;
  EXPECT_EQ(script.find('\r'), std::string::npos) << "line feeds as line ends";
  EXPECT_TRUE(script.ends_with("}\nInstall-WebView2Runtime\n")) << "the last line calls the function";
}

}  // namespace
