// The inactivity reload of a real browser window, with the window module's clock replaced so
// a window can be idle for 300001 ms at once. The service counts the start page's loads.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/utf.h"
#include "create_window/browser_window.h"
#include "create_window/ui_state.h"
#include "test_support.h"

namespace {

size_t loads_of(const std::string& path) {
  const auto log = read_file(host_path_to_windows(utf16_to_utf8_lossy(env_text(L"NORVANE_TEST_SERVICE_LOG"))));
  const std::string needle = "\"path\":\"" + path + "\"";
  size_t n = 0;
  for (size_t at = 0; log && (at = log->find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

void pump_for(DWORD ms) {
  pump_messages_until([] { return false; }, ms);
}

std::wstring source_of(HWND window) {
  std::shared_ptr<CoreWebView2> browser;
  std::wstring source;
  if (auto c = controller_of(window); c && SUCCEEDED(c->get_CoreWebView2(&browser))) browser->get_Source(&source);
  return source;
}

void navigate(HWND window, const std::wstring& url) {
  std::shared_ptr<CoreWebView2> browser;
  ASSERT_EQ(controller_of(window)->get_CoreWebView2(&browser), S_OK);
  ASSERT_EQ(browser->Navigate(url), S_OK);
  ASSERT_TRUE(pump_messages_until([&] { return source_of(window) == url; }));
}

TEST(InactivityReload, ReloadsIdleWindowsAndSendsThemBackToTheirStartPage) {
  std::uint64_t clock = 1'800'000'000'000ull;
  ui_state().clock = [&] { return clock; };
  const auto created = create_browser_window(true);
  ASSERT_TRUE(created.has_value());
  const HWND window = *created;
  ASSERT_TRUE(pump_messages_until([&] { return loads_of("/doctors") == 1 && source_of(window) == L"https://localhost/doctors"; }, 40000));
  ASSERT_EQ(ui_state().last_activity.at(window), clock);
  EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0) << "the application icon, big and small";
  EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);

  const auto idle_check = [&](std::uint64_t idle_ms) {
    ui_state().last_activity[window] = clock - idle_ms;
    check_inactivity(window);
  };

  // Exactly 300000 ms idle is not yet too long.
  idle_check(300000);
  pump_for(1500);
  EXPECT_EQ(loads_of("/doctors"), 1u);
  EXPECT_EQ(ui_state().last_activity.at(window), clock - 300000) << "no reload, no new activity";

  // 300001 ms: reloaded in place, and the reload counts as activity.
  idle_check(300001);
  EXPECT_TRUE(pump_messages_until([&] { return loads_of("/doctors") == 2; }));
  EXPECT_EQ(ui_state().last_activity.at(window), clock);
  EXPECT_EQ(source_of(window), L"https://localhost/doctors");

  // Query and fragment are not compared: reloaded where it is.
  navigate(window, L"https://localhost/doctors?tab=2#top");
  const size_t before = loads_of("/doctors");
  idle_check(400000);
  EXPECT_TRUE(pump_messages_until([&] { return loads_of("/doctors") == before + 1; }));
  pump_for(500);
  EXPECT_EQ(source_of(window), L"https://localhost/doctors?tab=2#top");

  // Elsewhere: sent back to the start page, and that page is reloaded, not the one it left.
  navigate(window, L"https://localhost/plain.html");
  const size_t plain_loads = loads_of("/plain.html");
  const size_t start_loads = loads_of("/doctors");
  idle_check(1'000'000);
  EXPECT_TRUE(pump_messages_until([&] { return loads_of("/doctors") == start_loads + 2; })) << loads_of("/doctors");
  EXPECT_EQ(loads_of("/plain.html"), plain_loads);
  EXPECT_EQ(source_of(window), L"https://localhost/doctors");

  // A clock set back counts as idle.
  ui_state().last_activity[window] = clock + 5000;
  const size_t loads = loads_of("/doctors");
  check_inactivity(window);
  EXPECT_TRUE(pump_messages_until([&] { return loads_of("/doctors") == loads + 1; }));

  // A window the maps do not know is left alone.
  check_inactivity(reinterpret_cast<HWND>(0x1234));
  DestroyWindow(window);
}

}  // namespace
