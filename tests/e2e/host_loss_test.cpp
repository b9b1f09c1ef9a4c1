// The real client outlives its browser host: a stand-in host on loopback answers every
// request and then drops its connections, in the orders that matter. The client keeps its
// windows and tray, writes one error line naming the lost host, and quits from the tray.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "loopback_listener.h"
#include "test_support.h"
#include "ui_probe.h"

namespace {

constexpr const wchar_t* kClass = L"B2E8557A-B737-4502-BEEB-C9B0BD874D41";
constexpr UINT kTrayCallback = WM_APP + 1;

// Answers every request as the host would (ok, with the fields the client reads) until told
// to die; then every connection ends, and later ones are refused. With `hold_op`, requests of
// that kind are never answered, so they are pending when the host dies.
class StandInHost {
 public:
  explicit StandInHost(std::string hold_op = {}) : hold_op_(std::move(hold_op)) {
    listener_ = listen_on_loopback(8, &port_);
    acceptor_ = std::thread([this] {
      for (SOCKET c; (c = accept(listener_, nullptr, nullptr)) != INVALID_SOCKET;) {
        std::lock_guard lock(mutex_);
        if (dead_) {
          closesocket(c);
          continue;
        }
        clients_.push_back(c);
        serving_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~StandInHost() {
    die();
    closesocket(listener_);
    acceptor_.join();
    for (auto& t : serving_) t.join();
  }
  std::wstring address() const { return L"127.0.0.1:" + std::to_wstring(port_); }
  std::string name() const { return "127.0.0.1:" + std::to_string(port_); }
  int held() const { return held_; }
  int navigations() const { return navigations_; }
  void die() {
    std::lock_guard lock(mutex_);
    dead_ = true;
    for (SOCKET c : clients_) shutdown(c, SD_BOTH);
  }

 private:
  void serve(SOCKET c) {
    std::string in;
    char buf[65536];
    long long controllers = 0;
    for (int n; (n = recv(c, buf, sizeof buf, 0)) > 0;) {
      in.append(buf, n);
      for (size_t nl; (nl = in.find('\n')) != std::string::npos; in.erase(0, nl + 1)) {
        rapidjson::Document req;
        req.Parse(in.data(), nl);
        if (req.HasParseError() || !req.IsObject() || !req.HasMember("id") || !req["id"].IsInt64()) continue;
        const std::string op = req.HasMember("op") && req["op"].IsString() ? req["op"].GetString() : "";
        if (op == "navigate") ++navigations_;
        if (op == hold_op_) {
          ++held_;
          continue;
        }
        std::string fields;
        if (op == "hello") fields = ",\"version\":\"120.0.0.0\"";
        if (op == "createController")
          fields = ",\"controller\":" + std::to_string(++controllers) + ",\"source\":\"about:blank\",\"userAgent\":\"stand-in\"";
        if (op == "addScript") fields = ",\"scriptId\":\"1\"";
        if (op == "executeScript") fields = ",\"json\":\"null\"";
        const std::string line = "{\"id\":" + std::to_string(req["id"].GetInt64()) + ",\"ok\":true" + fields + "}\n";
        send(c, line.data(), static_cast<int>(line.size()), 0);
      }
    }
    closesocket(c);
  }

  std::string hold_op_;
  SOCKET listener_;
  unsigned short port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  bool dead_ = false;
  std::vector<SOCKET> clients_;
  std::vector<std::thread> serving_;
  std::atomic<int> held_{0};
  std::atomic<int> navigations_{0};
};

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

struct Case {
  const char* name;
  std::vector<std::wstring> args;
  const char* hold_op;  // a request left pending when the host dies ("" for none)
};

class HostLoss : public testing::TestWithParam<Case> {};

TEST_P(HostLoss, ClientKeepsItsWindowsAndQuitsFromTheTray) {
  const Case& c = GetParam();
  StandInHost host(c.hold_op);
  TempDir dir;
  CopyFileW(client_exe().c_str(), dir.file(L"desktop-client.exe").c_str(), FALSE);
  write_file(dir.file(L"norvane-win.ini"), "[norvane-win]\napp-data-directory=" + utf16_to_utf8_lossy(dir.file(L"data")) + "\n");
  ProcessOptions options;
  options.env = {{L"NORVANE_BROWSER_HOST", host.address()}, {L"NORVANE_BROWSER_TOKEN", L"stand-in"}};
  options.timeout_ms = 60000;
  expect_no_client_instance_left();
  ChildProcess client(dir.file(L"desktop-client.exe"), c.args, options);

  // Every window has been set up before the host goes: a window whose browser cannot be made
  // ends the client with its error box, as it should.
  HWND overlay = nullptr;
  ASSERT_TRUE(wait_until([&] { return (overlay = find_window_of(client.pid(), kClass, L"Norvane Terovix")) != nullptr; }, 30000))
      << client.out_so_far() << client.err_so_far();
  const int windows = c.args.empty() ? 2 : 1;
  ASSERT_TRUE(wait_until([&] { return host.navigations() >= windows; }, 10000)) << client.err_so_far();
  if (*c.hold_op) ASSERT_TRUE(wait_until([&] { return host.held() > 0; }, 10000)) << "nothing was left pending";
  host.die();
  // The client has seen the end once it says so; what was pending fails right after, in the
  // same turn of its UI thread, before the tray's messages below are handled.
  ASSERT_TRUE(wait_until([&] { return client.err_so_far().find("Lost the browser host " + host.name()) != std::string::npos; }, 30000))
      << client.err_so_far();

  HWND tray = tray_window_of(client.pid());
  ASSERT_NE(tray, nullptr) << "the client did not outlive its host:\n" << client.err_so_far();
  EXPECT_TRUE(IsWindow(overlay));
  if (c.args.empty()) EXPECT_NE(find_window_of(client.pid(), kClass, L"Norvane Kalvendo"), nullptr);
  PostMessageW(tray, kTrayCallback, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(wait_until([&] { return (menu = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(menu); }, 30000));
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  const ProcessResult r = client.wait(15000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(count(r.err, "Lost the browser host " + host.name()), 1u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Orders, HostLoss,
                         testing::Values(Case{"Idle", {}, ""}, Case{"ScriptPending", {}, "addScript"},
                                         Case{"Silent", {L"silent"}, ""}, Case{"SilentScriptPending", {L"silent"}, "addScript"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
