// The client's private bytes with both of its windows open and idle. Starts the real client
// from APP_FOLDER (its exe and INI are put there), waits for the main window's demo page,
// opens the overlay through the page's own "Open overlay" button (a click on the page, two
// Tabs, Enter: no coordinates of the page's layout needed), waits until both windows show
// their pages on the screen and the figure has settled, prints it, then keeps the client
// running until DONE_FILE exists, so the caller can look at the Linux side meanwhile.
//
//   bench_client_memory.exe CLIENT_EXE APP_FOLDER DONE_FILE
//
// Runs under the e2e rig on port 443 (tests/e2e/run_with_services.sh --port 443), which
// serves the demo pages; bench/table.sh does all of it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <psapi.h>

#include "base/handles.h"
#include "base/utf.h"
#include "process_memory.h"
#include "test_support.h"
#include "ui_probe.h"

namespace {

constexpr const wchar_t* kClass = L"B2E8557A-B737-4502-BEEB-C9B0BD874D41";
constexpr const wchar_t* kMainTitle = L"Norvane Kalvendo";
constexpr const wchar_t* kOverlayTitle = L"Norvane Terovix";
// The demo pages' backgrounds (doctors.html, win-client-overlay.html), as COLORREF.
constexpr COLORREF kMainBackground = RGB(0xf4, 0xf7, 0xf6);
constexpr COLORREF kOverlayBackground = RGB(0x22, 0x55, 0x50);
// Settled: this many samples in a row, 500 ms apart, within this many bytes of each other.
constexpr int kSteadySamples = 8;
constexpr std::uint64_t kSteadyBytes = 512 * 1024;
constexpr DWORD kSettleLimitMs = 40000;
constexpr DWORD kDoneLimitMs = 120000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_client_memory: %s\n", what.c_str());
  std::fflush(stderr);
  std::exit(1);
}

std::string service_log() {
  return read_file(host_path_to_windows(utf16_to_utf8_lossy(env_text(L"NORVANE_TEST_SERVICE_LOG")))).value_or("");
}

bool reported(const std::string& path_start) { return service_log().find("\"path\":\"" + path_start) != std::string::npos; }

// Close enough for a decoded frame's flat colour, not for the window's white background.
bool near_colour(COLORREF a, COLORREF b) {
  const auto d = [](int x, int y) { return std::abs(x - y); };
  return d(GetRValue(a), GetRValue(b)) <= 5 && d(GetGValue(a), GetGValue(b)) <= 5 && d(GetBValue(a), GetBValue(b)) <= 5;
}

// The screen's pixel at a point of the window's client area, or nothing when another window
// covers that point (all Wine processes draw on the one virtual desktop).
std::optional<COLORREF> screen_pixel(HWND window, POINT client) {
  POINT screen = client;
  ClientToScreen(window, &screen);
  if (GetAncestor(WindowFromPoint(screen), GA_ROOT) != window) return std::nullopt;
  HDC dc = GetDC(nullptr);
  const COLORREF c = GetPixel(dc, screen.x, screen.y);
  ReleaseDC(nullptr, dc);
  return c;
}

bool shows_page(HWND window, COLORREF background) {
  RECT r{};
  GetClientRect(window, &r);
  // Near the bottom left corner: the page's background there, on both pages.
  const auto c = screen_pixel(window, POINT{r.left + 8, r.bottom - 8});
  return c && near_colour(*c, background);
}

void post_key(HWND window, WPARAM key) {
  PostMessageW(window, WM_KEYDOWN, key, 1);
  PostMessageW(window, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
}

// A click on the page's margin sets where Tab starts; "Run SQL" comes first, then "Open overlay".
void press_open_overlay(HWND main) {
  PostMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(6, 6));
  PostMessageW(main, WM_LBUTTONUP, 0, MAKELPARAM(6, 6));
  Sleep(300);
  post_key(main, VK_TAB);
  Sleep(100);
  post_key(main, VK_TAB);
  Sleep(100);
  post_key(main, VK_RETURN);
}

// What the process holds: its private bytes (process_private_bytes: PrivateUsage, or under
// Wine, which leaves that at 0, the sum of its committed private regions), beside the
// counters' commit charge (PagefileUsage; under Wine the Unix process's anonymous resident
// memory plus swap) and working set.
struct MemoryFigures {
  std::uint64_t private_bytes = 0;
  std::uint64_t pagefile_usage = 0;
  std::uint64_t working_set = 0;
};

std::optional<MemoryFigures> memory_figures(DWORD pid) {
  const auto private_bytes = process_private_bytes(pid);
  const unique_handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
  if (!private_bytes || !process) return std::nullopt;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) return std::nullopt;
  return MemoryFigures{.private_bytes = *private_bytes, .pagefile_usage = counters.PagefileUsage,
                       .working_set = counters.WorkingSetSize};
}

std::string mib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || env_text(L"NORVANE_TEST_SERVICE_LOG").empty())
    die("usage, under tests/e2e/run_with_services.sh --port 443: bench_client_memory.exe CLIENT_EXE APP_FOLDER DONE_FILE");
  const std::wstring folder = argv[2];
  const std::wstring done_file = argv[3];
  const std::wstring exe = folder + L"\\desktop-client.exe";
  if (!CopyFileW(argv[1], exe.c_str(), FALSE)) die("cannot copy the client to the app folder");
  write_file(folder + L"\\norvane-win.ini",
             "[norvane-win]\napp-data-directory=" + utf16_to_utf8_lossy(folder + L"\\data") + "\n");

  const DWORD start = GetTickCount();
  const auto elapsed = [&] { return static_cast<unsigned long>(GetTickCount() - start); };
  ChildProcess client(exe, {});
  if (!client.started()) die("the client did not start");
  const DWORD pid = client.pid();
  std::printf("client pid %lu\n", static_cast<unsigned long>(pid));

  HWND main = nullptr;
  if (!wait_until([&] { return (main = find_window_of(pid, kClass, kMainTitle)) && IsWindowVisible(main); }, 30000))
    die("no main window");
  if (!wait_until([&] { return reported("/report/doctors/version/"); }, 40000))
    die("the main window's page did not load:\n" + client.out_so_far());
  // The overlay window is made 5 s after the main window, hidden; its page loads meanwhile.
  HWND overlay = nullptr;
  if (!wait_until([&] { return (overlay = find_window_of(pid, kClass, kOverlayTitle)) != nullptr; }, 30000))
    die("no overlay window");
  if (!wait_until([&] { return reported("/report/overlay/version/"); }, 40000))
    die("the overlay's page did not load:\n" + client.out_so_far());
  std::printf("pages loaded after %lu ms\n", elapsed());

  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    press_open_overlay(main);
    opened = wait_until([&] { return IsWindowVisible(overlay) != FALSE; }, 5000);
  }
  if (!opened) die("the overlay did not open:\n" + client.out_so_far());
  if (!wait_until([&] { return shows_page(main, kMainBackground) && shows_page(overlay, kOverlayBackground); }, 20000))
    die("the windows do not show their pages");
  std::printf("both windows painted after %lu ms\n", elapsed());

  // Settled when the private bytes stay within a small band for a few seconds.
  std::vector<MemoryFigures> samples;
  const DWORD settle_start = GetTickCount();
  bool settled = false;
  while (GetTickCount() - settle_start < kSettleLimitMs) {
    const auto figures = memory_figures(pid);
    if (!figures) die("cannot read the client's memory");
    samples.push_back(*figures);
    if (samples.size() >= kSteadySamples) {
      const auto by_private = [](const MemoryFigures& a, const MemoryFigures& b) {
        return a.private_bytes < b.private_bytes;
      };
      const auto [low, high] = std::minmax_element(samples.end() - kSteadySamples, samples.end(), by_private);
      if (high->private_bytes - low->private_bytes <= kSteadyBytes) {
        settled = true;
        break;
      }
    }
    Sleep(500);
  }
  const MemoryFigures& last = samples.back();
  std::printf("private bytes MiB %s\n", mib(last.private_bytes).c_str());
  std::printf("pagefile usage MiB %s\n", mib(last.pagefile_usage).c_str());
  std::printf("working set MiB %s\n", mib(last.working_set).c_str());
  std::printf("%s after %zu samples, %lu ms from the start\n", settled ? "settled" : "NOT SETTLED", samples.size(),
              elapsed());
  std::printf("MEASURED\n");
  std::fflush(stdout);

  wait_until([&] { return path_exists(done_file); }, kDoneLimitMs);
  client.kill();
  client.wait(10000);
  return settled ? 0 : 3;
}
