// Round trip of a web message through the browser layer, set up as the client does it: the
// page posts, the host passes the message to this program, whose handler (on the UI thread,
// from the message loop) answers with PostWebMessageAsString; the page times each trip with
// performance.now() and sends the times back in a final message. Then the page starts to
// move (a ring turning over a picture of noise) and the same is measured again, with the
// frames shown per second and this process's CPU while the animation is visible and while
// the window is hidden. The window is 1280×800.
//
//   bench_layer_roundtrip.exe USER_DATA_FOLDER [count]    (default 1000, after 50 warm-up trips)
//
// The caller removes the user-data folder afterwards: the browser leaves symbolic links in it
// that the Windows side would have to step around.
//
// Runs under the e2e rig (tests/e2e/run_with_services.sh), which gives the host's address
// and the test service's origin; bench/layer_roundtrip.sh does all of it.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "webview2/webview2.h"

namespace {

// Number of warm-up trips posted before the measured run. Their "result:" message only starts the
// measured run and is never parsed, so these samples are dropped.
constexpr int kWarmup = 50;
// A 120000 ms ceiling for each pump_until wait, counted from that wait's own start. The
// environment, the controller, the page load and the animated trips each get the full two minutes.
constexpr DWORD kLimitMs = 120000;

// GetEnvironmentVariableW returns 0 when the variable is unset and the needed size when 4096
// characters are too few, so both cases give an empty string. main treats an empty origin as a
// usage error.
std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

// Prints the step and the HRESULT in hex and returns exit code 1, so a failing step in main can
// end with `return fail(...)`.
int fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "bench_layer_roundtrip: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// The class procedure is DefWindowProcW, so the window handles nothing itself. AdjustWindowRect
// grows the rectangle by the frame so that the client area, which later becomes the controller's
// bounds, is 1280×800.
HWND make_window() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"NorvaneBenchRoundTrip";
  RegisterClassW(&wc);
  RECT r{0, 0, 1280, 800};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"round trip bench", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  if (w) ShowWindow(w, SW_SHOW);
  return w;
}

// The message loop until `done` holds; false when the time is up.
template <class Done>
bool pump_until(Done done) {
  // The deadline is checked before each wait. Because the subtraction is done in unsigned DWORD,
  // it stays right when GetTickCount wraps.
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > kLimitMs) return false;
    // With no handles this sleeps until input arrives or 100 ms pass, so done() and the clock are
    // checked at least about ten times a second even when no messages come.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    // Drains every queued message. The WebView2 completion callbacks and the WebMessageReceived
    // handler run from this dispatch, which is the only way done() ever changes.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// "[1.5,2.25,...]" as numbers.
std::vector<double> parse_samples(const std::wstring& json) {
  std::vector<double> out;
  const wchar_t* p = json.c_str();
  while (*p && *p != L'[') ++p;
  // Each step moves past the '[' or ',' and reads one number. For "result:[1.5,2.25]" it reads
  // 1.5, then 2.25, then stops at ']'. "[]" and text with no '[' both give an empty vector, and
  // wcstod failing ends the loop early.
  while (*p && *p != L']') {
    ++p;
    wchar_t* end = nullptr;
    const double v = std::wcstod(p, &end);
    if (end == p) break;
    out.push_back(v);
    p = end;
  }
  return out;
}

// Nearest rank on an ascending vector: rank ceil(q·n)−1, clamped to [0, n−1]. With n = 1000, q =
// 0.95 gives index 949 and q = 0.5 gives index 499.
double quantile(const std::vector<double>& sorted, double q) {
  const double rank = std::ceil(q * static_cast<double>(sorted.size())) - 1;
  const size_t i = static_cast<size_t>(std::clamp(rank, 0.0, static_cast<double>(sorted.size() - 1)));
  return sorted[i];
}

std::string ms(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

// Transitions: loading → warmup on "ready" → measured on the warm-up result → animating once the
// samples are parsed and "animate" is posted → animated when the page says "animating" → done on
// the second result. Any failed post sets failed.
enum class Phase { loading, warmup, measured, animating, animated, done, failed };

// FILETIME counts 100 ns units, so high·2^32+low divided by 1e7 gives seconds. Kernel and user
// time of this process only are summed, so the browser's own processes are not counted.
double cpu_seconds() {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto seconds = [](FILETIME t) { return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7; };
  return seconds(kernel) + seconds(user);
}

// Divides 100 ns units by 1e4 to get milliseconds since 1601, then subtracts 11644473600000 ms
// (1601 to 1970) to get Unix-epoch milliseconds.
double epoch_ms() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<double>(now.dwHighDateTime) * 4294967296.0 + now.dwLowDateTime) / 1e4 - 11644473600000.0;
}

// The message loop for `ms`.
void pump_for(DWORD ms) {
  // pump_until's result is dropped here. The waits used (1000 to 5000 ms) are far below kLimitMs,
  // so these calls do not time out.
  const DWORD start = GetTickCount();
  pump_until([&] { return GetTickCount() - start >= ms; });
}

// Rates over one measuring window, plus that window's wall-clock start and end in epoch
// milliseconds.
struct Load {
  double frames_per_second, cpu_percent, start_ms, end_ms;
};
// Rates are divided by the nominal `ms`, not the measured elapsed time. For example, 300 frames
// and 0.5 s of CPU over 5000 ms give 60 frames/s and 10 %. CPU percent is relative to one core, so
// several busy threads can push it past 100.
Load measure_load(const CoreWebView2Controller& controller, DWORD ms) {
  const unsigned long long frames = controller.frames_shown();
  const double cpu = cpu_seconds(), start = epoch_ms();
  pump_for(ms);
  const double seconds = ms / 1000.0;
  return {static_cast<double>(controller.frames_shown() - frames) / seconds, (cpu_seconds() - cpu) / seconds * 100.0, start, epoch_ms()};
}

// samples is taken by value, so sorting leaves the caller's vector untouched. quantile, front and
// back need at least one sample, and main calls this only after the counts match a positive count.
void print_trips(const char* title, const std::string& prefix, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double v : samples) sum += v;
  const std::pair<const char*, std::string> rows[] = {
      {"messages", std::to_string(samples.size())},
      {"median ms", ms(quantile(samples, 0.5))},
      {"p95 ms", ms(quantile(samples, 0.95))},
      {"mean ms", ms(sum / static_cast<double>(samples.size()))},
      {"min ms", ms(samples.front())},
      {"max ms", ms(samples.back())},
  };
  std::printf("%s\n", title);
  // The prefix is prepended to each row name, as in "animated-median ms". Names longer than 9
  // characters are not cut, they just push the value column right.
  for (const auto& [name, value] : rows) std::printf("  %-9s  %10s\n", (prefix + name).c_str(), value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the check below reports as a usage error.
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  const std::wstring origin = env(L"NORVANE_TEST_ORIGIN");
  if (argc < 2 || origin.empty() || count <= 0) {
    std::fprintf(stderr,
                 "usage, under tests/e2e/run_with_services.sh: bench_layer_roundtrip.exe USER_DATA_FOLDER [count]\n");
    return 2;
  }
  std::wstring user_data(MAX_PATH, L'\0');
  // argv is in the ANSI code page. With -1, the returned length counts the terminating NUL, so
  // length−1 is the character count. A path that does not fit in MAX_PATH characters makes the
  // call return 0.
  const int length = MultiByteToWideChar(CP_ACP, 0, argv[1], -1, user_data.data(), MAX_PATH);
  if (length <= 0) return fail("MultiByteToWideChar (user-data folder)", HRESULT_FROM_WIN32(GetLastError()));
  user_data.resize(static_cast<size_t>(length - 1));

  int code = 0;
  HWND window = make_window();
  if (!window) return fail("CreateWindowExW", HRESULT_FROM_WIN32(GetLastError()));

  // E_PENDING marks "not completed yet". The callback overwrites it with the real result, and
  // pump_until waits for that change. The lambdas capture locals by reference, which holds because
  // main pumps until they run.
  HRESULT env_result = E_PENDING;
  std::shared_ptr<CoreWebView2Environment> environment;
  CoreWebView2EnvironmentOptions options;
  HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data.c_str(), &options,
                                                        [&](HRESULT r, std::shared_ptr<CoreWebView2Environment> e) {
                                                          env_result = r;
                                                          environment = std::move(e);
                                                          return S_OK;
                                                        });
  if (FAILED(hr)) return fail("CreateCoreWebView2EnvironmentWithOptions", hr);
  // On a timeout env_result is still E_PENDING, and that value is what gets reported.
  if (!pump_until([&] { return env_result != E_PENDING; }) || FAILED(env_result))
    return fail("environment completion", env_result);

  HRESULT ctl_result = E_PENDING;
  std::shared_ptr<CoreWebView2Controller> controller;
  // environment is non-null here because its completion succeeded.
  hr = environment->CreateCoreWebView2Controller(window, [&](HRESULT r, std::shared_ptr<CoreWebView2Controller> c) {
    ctl_result = r;
    controller = std::move(c);
    return S_OK;
  });
  if (FAILED(hr)) return fail("CreateCoreWebView2Controller", hr);
  if (!pump_until([&] { return ctl_result != E_PENDING; }) || FAILED(ctl_result))
    return fail("controller completion", ctl_result);
  RECT client{};
  GetClientRect(window, &client);
  // Sizes the web view to the window's whole client area, 1280×800.
  if (hr = controller->put_Bounds(client); FAILED(hr)) return fail("put_Bounds", hr);
  std::shared_ptr<CoreWebView2> view;
  if (hr = controller->get_CoreWebView2(&view); FAILED(hr)) return fail("get_CoreWebView2", hr);

  Phase phase = Phase::loading;
  std::vector<double> samples, animated_samples;
  // At least 100 trips, otherwise a fifth of count. The default 1000 gives 200.
  const int animated_count = std::max(100, count / 5);
  // The phase is set before posting. A failed post switches to failed, which every pump_until
  // condition in main checks.
  const auto start = [&](Phase next, int total) {
    phase = next;
    if (FAILED(view->PostWebMessageAsString(L"start:" + std::to_wstring(total)))) phase = Phase::failed;
  };
  EventRegistrationToken token;
  hr = view->add_WebMessageReceived(
      [&](std::shared_ptr<CoreWebView2> sender, std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args) {
        std::wstring text;
        if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
        // Each "rt:" message is posted straight back unchanged. The page times this echo in every
        // phase, so warm-up, measured and animated trips all go through this branch.
        if (text.starts_with(L"rt:")) {
          if (FAILED(sender->PostWebMessageAsString(text))) phase = Phase::failed;
        } else if (text == L"ready" && phase == Phase::loading) {
          start(Phase::warmup, kWarmup);
        } else if (text.starts_with(L"result:")) {
          if (phase == Phase::warmup) {
            start(Phase::measured, count);
          } else if (phase == Phase::measured) {
            samples = parse_samples(text);
            phase = Phase::animating;
            if (FAILED(view->PostWebMessageAsString(L"animate"))) phase = Phase::failed;
          } else if (phase == Phase::animated) {
            animated_samples = parse_samples(text);
            phase = Phase::done;
          }
        } else if (text == L"animating") {
          phase = Phase::animated;  // the trips start once the load has been measured
        }
        return S_OK;
      },
      &token);
  if (FAILED(hr)) return fail("add_WebMessageReceived", hr);
  if (hr = view->Navigate(origin + L"/bench-roundtrip.html"); FAILED(hr)) return fail("Navigate", hr);

  // Waits for the page's "animating" reply or for a failure.
  bool finished = pump_until([&] { return phase == Phase::animated || phase == Phase::failed; });
  Load moving{}, hidden{};
  double trips_fps = 0;  // frames shown while the animated trips ran: frames yield to messages
  if (finished && phase == Phase::animated) {
    pump_for(1500);  // the animation settles
    moving = measure_load(*controller, 5000);
    // Frames shown while the animated trips ran, divided by their elapsed time. max<DWORD>(1, …)
    // keeps the divisor non-zero. For example, 120 frames in 2000 ms give 60 frames/s.
    const unsigned long long frames_before = controller->frames_shown();
    const DWORD trips_from = GetTickCount();
    start(Phase::animated, animated_count);
    finished = pump_until([&] { return phase == Phase::done || phase == Phase::failed; });
    const DWORD trips_ms = std::max<DWORD>(1, GetTickCount() - trips_from);
    trips_fps = static_cast<double>(controller->frames_shown() - frames_before) * 1000.0 / trips_ms;
    // The controller is hidden, then given 1 s before the 3 s hidden measurement starts.
    controller->put_IsVisible(FALSE);
    pump_for(1000);
    hidden = measure_load(*controller, 3000);
  }
  // Complete only if both sample counts match exactly. parse_samples stops at the first unreadable
  // number, so a short list fails here.
  if (!finished || phase != Phase::done || samples.size() != static_cast<size_t>(count) ||
      animated_samples.size() != static_cast<size_t>(animated_count)) {
    // finished is true with a wrong phase only when a post failed, so "a call failed" is reported
    // then, and "timed out" otherwise.
    std::fprintf(stderr, "bench_layer_roundtrip: no complete result (%s, %zu + %zu samples)\n",
                 finished ? "a call failed" : "timed out", samples.size(), animated_samples.size());
    code = 1;
  } else {
    print_trips("page -> host -> layer (UI thread) -> host -> page round trip", "", samples);
    print_trips("the same with the page animated", "animated-", animated_samples);
    std::printf("animated page visible at 1280x800, over 5 s\n");
    std::printf("  shown frames/s   %10.1f\n  client cpu%%   %10.1f\n  window ms  %.0f %.0f\n", moving.frames_per_second,
                moving.cpu_percent, moving.start_ms, moving.end_ms);
    std::printf("  trips frames/s   %10.1f\n", trips_fps);
    std::printf("the same window hidden, over 3 s\n");
    std::printf("  hidden frames/s   %10.1f\n  hidden cpu%%   %10.1f\n", hidden.frames_per_second, hidden.cpu_percent);
    std::fflush(stdout);
  }
  // The handler is removed before Close, so no message can reach the locals it captures while the
  // controller and window are torn down.
  view->remove_WebMessageReceived(token);
  controller->Close();
  DestroyWindow(window);
  return code;
}
