// The update request's texts and decisions, and the failures that need no server.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <map>
#include <regex>

#include "base/utf.h"
#include "http_client/proxy_address.h"
#include "http_client/reason_phrase.h"
#include "test_support.h"
#include "updater/update_request.h"

namespace {

struct EncodeCase {
  const char* name;
  std::string value;
  std::string encoded;
};
class FormUrlencoded : public testing::TestWithParam<EncodeCase> {};
TEST_P(FormUrlencoded, EncodesEveryByteByTheRule) { EXPECT_EQ(form_urlencoded(GetParam().value), GetParam().encoded); }
INSTANTIATE_TEST_SUITE_P(
    Table, FormUrlencoded,
    testing::Values(EncodeCase{"empty", "", ""}, EncodeCase{"local_build", "local-build", "local-build"},
                    EncodeCase{"kept_as_they_are", "AZaz09*-._", "AZaz09*-._"},
                    EncodeCase{"blank_becomes_plus", "1.2 beta", "1.2+beta"},
                    EncodeCase{"plus_is_encoded", "1.2+beta", "1.2%2Bbeta"},
                    EncodeCase{"reserved_characters", "/?&=#%~!'()", "%2F%3F%26%3D%23%25%7E%21%27%28%29"},
                    EncodeCase{"controls", std::string("\t\n\0x", 4), "%09%0A%00x"},
                    EncodeCase{"non_ascii_by_utf8_bytes", "\xC3\xA4\xE2\x82\xAC", "%C3%A4%E2%82%AC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateAddress, HostPathAndTheOneQueryPair) {
  EXPECT_EQ(update_address("app.norvane.example", "2024-05-01 +x"),
            "https://app.norvane.example/api/desktop-client/v1/update.msi?installed-version=2024-05-01+%2Bx");
  EXPECT_EQ(update_address("localhost", "local-build"),
            "https://localhost/api/desktop-client/v1/update.msi?installed-version=local-build");
}

TEST(ProxyLogLine, NoneOrSomeWithTheQuotedText) {
  EXPECT_EQ(proxy_log_line(std::nullopt), "System-Proxy für Update: None");
  EXPECT_EQ(proxy_log_line(std::string("proxy:8080")), "System-Proxy für Update: Some(\"proxy:8080\")");
  EXPECT_EQ(proxy_log_line(std::string("a\\b\"c\n")), "System-Proxy für Update: Some(\"a\\\\b\\\"c\\n\")");
}

struct ProxyTextCase {
  const char* name;
  std::string text;
  std::optional<std::wstring> proxy;  // none: no proxy address
};
class ProxyText : public testing::TestWithParam<ProxyTextCase> {};
TEST_P(ProxyText, GivesHostAndPortOrNoAddress) {
  const auto parsed = parse_proxy_text(GetParam().text);
  if (GetParam().proxy) {
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, *GetParam().proxy);
  } else {
    EXPECT_FALSE(parsed);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Table, ProxyText,
    testing::Values(ProxyTextCase{"host_and_port_taken_as_http", "proxy.corp:8080", L"proxy.corp:8080"},
                    ProxyTextCase{"http_scheme", "http://proxy.corp:3128", L"proxy.corp:3128"},
                    ProxyTextCase{"scheme_in_capitals_and_slash", "HTTP://Proxy:3128/", L"Proxy:3128"},
                    ProxyTextCase{"default_port", "proxy", L"proxy:80"},
                    ProxyTextCase{"ipv4", "10.0.0.1:1", L"10.0.0.1:1"},
                    ProxyTextCase{"ipv6", "http://[::1]:8080", L"[::1]:8080"},
                    ProxyTextCase{"empty", "", std::nullopt},
                    ProxyTextCase{"other_scheme", "socks5://proxy:1080", std::nullopt},
                    ProxyTextCase{"user_name", "http://user:secret@proxy:8080", std::nullopt},
                    ProxyTextCase{"port_zero", "proxy:0", std::nullopt},
                    ProxyTextCase{"port_too_big", "proxy:65536", std::nullopt},
                    ProxyTextCase{"port_not_a_number", "proxy:http", std::nullopt},
                    ProxyTextCase{"empty_port", "proxy:", std::nullopt},
                    ProxyTextCase{"per_scheme_list", "http=a:1;https=b:2", std::nullopt},
                    ProxyTextCase{"blank_in_host", "pro xy:80", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct LookupCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::optional<std::string> internet_settings;
  const char* scheme;
  const char* host;
  std::optional<std::wstring> proxy;
};
class ProxyLookupTable : public testing::TestWithParam<LookupCase> {};
TEST_P(ProxyLookupTable, EnvironmentFirstThenTheUsersSetting) {
  const LookupCase& c = GetParam();
  ProxySources sources;
  sources.environment = [&](const char* name) -> std::optional<std::string> {
    const auto it = c.environment.find(name);
    return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  sources.internet_settings = [&] { return c.internet_settings; };
  EXPECT_EQ(looked_up_proxy(sources, c.scheme, c.host), c.proxy);
}
INSTANTIATE_TEST_SUITE_P(
    Table, ProxyLookupTable,
    testing::Values(
        LookupCase{"nothing_set", {}, std::nullopt, "https", "localhost", std::nullopt},
        LookupCase{"https_variable", {{"HTTPS_PROXY", "http://p:1"}}, std::nullopt, "https", "h", L"p:1"},
        LookupCase{"lower_case_variable", {{"https_proxy", "p:2"}}, std::nullopt, "https", "h", L"p:2"},
        LookupCase{"upper_case_first", {{"HTTPS_PROXY", "u:1"}, {"https_proxy", "l:1"}}, std::nullopt, "https", "h", L"u:1"},
        LookupCase{"http_variable_not_for_https", {{"HTTP_PROXY", "p:3"}}, std::nullopt, "https", "h", std::nullopt},
        LookupCase{"http_variable_for_http", {{"HTTP_PROXY", "p:3"}}, std::nullopt, "http", "h", L"p:3"},
        LookupCase{"all_proxy_after_scheme", {{"ALL_PROXY", "a:4"}}, std::nullopt, "https", "h", L"a:4"},
        LookupCase{"empty_value_passed_over", {{"HTTPS_PROXY", " "}, {"ALL_PROXY", "a:4"}}, std::nullopt, "https", "h", L"a:4"},
        LookupCase{"malformed_value_passed_over", {{"HTTPS_PROXY", "socks5://s:1"}, {"all_proxy", "a:5"}}, std::nullopt,
                   "https", "h", L"a:5"},
        LookupCase{"no_proxy_exact_host", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "other, localhost"}}, std::nullopt, "https",
                   "LocalHost", std::nullopt},
        LookupCase{"no_proxy_subdomain", {{"HTTPS_PROXY", "p:1"}, {"no_proxy", ".example.com"}}, std::nullopt, "https",
                   "app.example.com", std::nullopt},
        LookupCase{"no_proxy_not_a_suffix_match", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, std::nullopt,
                   "https", "badexample.com", L"p:1"},
        LookupCase{"no_proxy_star", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, std::nullopt, "https", "h", std::nullopt},
        LookupCase{"setting_for_every_scheme", {}, "corp:8080", "https", "h", L"corp:8080"},
        LookupCase{"setting_by_scheme", {}, "http=a:1;https=b:2", "https", "h", L"b:2"},
        LookupCase{"setting_without_that_scheme", {}, "http=a:1 ftp=c:3", "https", "h", std::nullopt},
        LookupCase{"environment_before_setting", {{"HTTPS_PROXY", "e:1"}}, "corp:8080", "https", "h", L"e:1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* name;
  unsigned status;
  const char* message;
};
class StatusError : public testing::TestWithParam<StatusCase> {};
TEST_P(StatusError, NamesNumberAndStandardPhrase) { EXPECT_EQ(http_status_error(GetParam().status), GetParam().message); }
INSTANTIATE_TEST_SUITE_P(
    Table, StatusError,
    testing::Values(StatusCase{"multiple_choices", 300, "HTTP-Fehler 300 Multiple Choices beim Download!"},
                    StatusCase{"not_found", 404, "HTTP-Fehler 404 Not Found beim Download!"},
                    StatusCase{"server_error", 500, "HTTP-Fehler 500 Internal Server Error beim Download!"},
                    StatusCase{"informational", 101, "HTTP-Fehler 101 Switching Protocols beim Download!"},
                    StatusCase{"unknown", 599, "HTTP-Fehler 599 <unknown status code> beim Download!"},
                    StatusCase{"unassigned_4xx", 499, "HTTP-Fehler 499 <unknown status code> beim Download!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpLimits, TheProductWaitsThirtySecondsTwiceAndFollowsTenRedirects) {
  const HttpLimits limits = UpdateRequestSystem{}.limits;
  EXPECT_EQ(limits.response, std::chrono::seconds(30));
  EXPECT_EQ(limits.body, std::chrono::seconds(30));
  EXPECT_EQ(limits.max_redirects, 10u);
}

TEST(UpdaterCommandLine, SubcommandThenPackageThenExecutableQuotedWhereNeeded) {
  EXPECT_EQ(updater_command_line(L"C:\\app\\updater.exe", L"C:\\Temp\\x.msi", L"C:\\app\\desktop-client.exe"),
            L"C:\\app\\updater.exe do-update-background-task C:\\Temp\\x.msi C:\\app\\desktop-client.exe");
  EXPECT_EQ(updater_command_line(L"C:\\Program Files\\N\\updater.exe", L"C:\\Users\\A B\\Temp\\x.msi",
                                 L"C:\\Program Files\\N\\desktop-client.exe"),
            L"\"C:\\Program Files\\N\\updater.exe\" do-update-background-task \"C:\\Users\\A B\\Temp\\x.msi\" "
            L"\"C:\\Program Files\\N\\desktop-client.exe\"");
}

TEST(UpdaterCommandLine, SplitsBackIntoTheSameWords) {
  const std::wstring updater = L"C:\\A B\\updater.exe", package = L"C:\\T\\a \"q\" b\\\\", exe = L"C:\\A B\\c.exe";
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(updater_command_line(updater, package, exe).c_str(), &count);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(std::wstring(words[0]), updater);
  EXPECT_EQ(std::wstring(words[1]), L"do-update-background-task");
  EXPECT_EQ(std::wstring(words[2]), package);
  EXPECT_EQ(std::wstring(words[3]), exe);
  LocalFree(words);
}

TEST(PackageFileName, FreshVersion4UuidInLowerCaseWithMsi) {
  const std::wregex form(L"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.msi");
  const std::wstring first = package_file_name(new_uuid_v4_text()), second = package_file_name(new_uuid_v4_text());
  EXPECT_TRUE(std::regex_match(first, form)) << utf16_to_utf8_lossy(first);
  EXPECT_TRUE(std::regex_match(second, form)) << utf16_to_utf8_lossy(second);
  EXPECT_NE(first, second);
}

// A system whose every part a test sees: nothing reaches the user's proxy settings or starts
// a process.
struct RecordingSystem : UpdaterSystem {
  std::vector<ProcessLaunch> started;
  std::expected<void, std::string> start_process(const ProcessLaunch& launch) override {
    started.push_back(launch);
    return {};
  }
};

class RunUpdateWithoutServer : public testing::Test {
 protected:
  RecordingSystem recorder;
  TempDir temp;
  UpdateRequestSystem sys;
  void SetUp() override {
    sys.system = &recorder;
    sys.user_proxy_text = [] { return std::nullopt; };
    sys.proxy_lookup.environment = [](const char*) { return std::nullopt; };
    sys.proxy_lookup.internet_settings = [] { return std::nullopt; };
    sys.temp_dir = [this] { return temp.path() + L"\\"; };
  }
};

TEST_F(RunUpdateWithoutServer, InvalidProxyTextIsTheProxyObjectError) {
  sys.user_proxy_text = [] { return std::optional<std::string>("http=a:1;https=b:2"); };
  const auto result = run_update("localhost", "local-build", sys);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Fehler beim Erstellen des Proxy-Objekts");
  EXPECT_EQ(result.error().chain.size(), 2u) << "the client's error stays underneath";
}

TEST_F(RunUpdateWithoutServer, NoServerIsTheDownloadErrorAndLeavesNothing) {
  // Port 1 on the loopback interface: nothing listens, the connection is refused at once.
  const auto result = run_update("localhost:1", "1.0 beta", sys);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "Fehler beim HTTP-Download");
  EXPECT_EQ(result.error().chain.size(), 2u) << "the client's error stays underneath";
  EXPECT_TRUE(recorder.started.empty());
  WIN32_FIND_DATAW found;
  EXPECT_EQ(FindFirstFileW((temp.path() + L"\\*.msi").c_str(), &found), INVALID_HANDLE_VALUE);
}

}  // namespace
