// The reload of a page nobody has used for a while, against a fake page: when it is due, and
// what it does to a page that stayed on its start page or left it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "create_window/inactivity_reload.h"

namespace {

// The start page that reload_inactive_page goes back to.
constexpr const wchar_t* kStart = L"https://localhost/doctors";

// source() returns address, which is std::nullopt when it is unknown. navigate and reload are
// recorded in order, so tests check both the calls and their sequence.
class FakePage : public InactivePage {
 public:
  std::optional<std::wstring> address;
  std::vector<std::wstring> done;

  std::optional<std::wstring> source() const override { return address; }
  void navigate(const std::wstring& to) override { done.push_back(L"navigate " + to); }
  void reload() override { done.push_back(L"reload"); }
};

struct DueCase {
  const char* name;
  std::uint64_t last_ms, now_ms;
  bool due;
};

class InactivityDue : public testing::TestWithParam<DueCase> {};

// Due when more than 300000 ms have passed since last use: exactly 300000 ms is not due, and
// 300001 ms is. A last-use time later than now, as when the clock goes back, also counts as due.
TEST_P(InactivityDue, AfterFiveMinutesAndWhenTheClockWentBack) {
  EXPECT_EQ(inactivity_due(GetParam().last_ms, GetParam().now_ms), GetParam().due);
}

constexpr std::uint64_t kNow = 1'800'000'000'000;  // a time in 2027, ms since 1970

INSTANTIATE_TEST_SUITE_P(
    Table, InactivityDue,
    testing::Values(DueCase{"just_used", kNow, kNow, false}, DueCase{"five_minutes_to_the_ms", kNow - 300000, kNow, false},
                    DueCase{"one_ms_more", kNow - 300001, kNow, true}, DueCase{"an_hour", kNow - 3600000, kNow, true},
                    DueCase{"clock_set_back", kNow + 1000, kNow, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReloadCase {
  const char* name;
  std::optional<std::wstring> address;
  std::vector<std::wstring> done;
};

class InactiveReload : public testing::TestWithParam<ReloadCase> {};

// The page only reloads if it is on the start page by scheme, host and path (query and fragment
// ignored) or its address is unknown. Any other address navigates to the start page first.
TEST_P(InactiveReload, GoesBackToTheStartPageOnlyWhenItWasLeft) {
  FakePage page;
  page.address = GetParam().address;
  reload_inactive_page(page, kStart);
  EXPECT_EQ(page.done, GetParam().done);
}

const std::vector<std::wstring> kReloadOnly{L"reload"};
// Navigating comes before reloading, so the reload acts on the start page.
const std::vector<std::wstring> kBackAndReload{std::wstring(L"navigate ") + kStart, L"reload"};

INSTANTIATE_TEST_SUITE_P(
    Table, InactiveReload,
    testing::Values(ReloadCase{"on_the_start_page", kStart, kReloadOnly},
                    ReloadCase{"same_page_with_a_query_and_fragment", L"https://localhost/doctors?tab=2#list", kReloadOnly},
                    ReloadCase{"address_not_known", std::nullopt, kReloadOnly},
                    ReloadCase{"other_path", L"https://localhost/doctors/settings", kBackAndReload},
                    ReloadCase{"other_host", L"https://elsewhere.example/doctors", kBackAndReload},
                    ReloadCase{"other_scheme", L"http://localhost/doctors", kBackAndReload},
                    ReloadCase{"not_an_address", L"about:blank", kBackAndReload}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
