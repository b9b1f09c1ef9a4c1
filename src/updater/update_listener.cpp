/*
 * start_update_listener packs the lock path, the restarter text, the executable path and the
 * window into a ListenerContext and hands it to a detached thread running
 * watch_update_notification. That thread polls the lock until an updater holds it, then launches
 * the restarter console from the executable's directory. Next it hides the console by searching
 * for its title, and finally posts WM_QUIT to the window or to the window's thread. All waiting
 * goes through UpdaterSystem::sleep_ms, so a replaced system controls the timing.
 */
#include "updater/update_listener.h"

#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/utf.h"
#include "system/exe_path.h"
#include "system/process_runner.h"
#include "updater/update_command_texts.h"
#include "updater/update_lock.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::updater";
constexpr DWORD kPollInterval = 5000;
constexpr DWORD kPauseAfterFailedStart = 200;
constexpr int kWindowSearchAttempts = 50;
constexpr DWORD kWindowSearchPause = 200;

std::wstring lower_case(std::wstring_view text) {
  if (text.empty()) return std::wstring();
  // The first call, with no output buffer, asks for the needed length in characters and the second
  // call fills the buffer. If the length query fails, n is 0 and the result is empty.
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()),
                              nullptr, 0, nullptr, nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0)
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()), out.data(), n,
                  nullptr, nullptr, 0);
  return out;
}

void wait_for_held_lock(const std::wstring& lock_path, UpdaterSystem& system) {
  bool stale_reported = false;
  while (true) {
    const UpdateLockState state = update_lock_state(lock_path);
    if (state == UpdateLockState::Held) return;
    // stale_reported reflects only the previous poll. The warning is therefore logged once per run
    // of consecutive Stale results, and logged again once the lock has been Absent and turns Stale
    // later.
    if (state == UpdateLockState::Stale && !stale_reported) log_warn(kTarget, "Ignoring stale update lock");
    stale_reported = state == UpdateLockState::Stale;
    system.sleep_ms(kPollInterval);
  }
}

void hide_restarter_window(UpdaterSystem& system) {
  // The search repeats up to 50 times, 200 ms apart, so it takes about 10 seconds at most. If no
  // window with the title shows up, the function returns with only the log lines as trace.
  for (int attempt = 0; attempt < kWindowSearchAttempts; ++attempt) {
    system.sleep_ms(kWindowSearchPause);
    WindowTitleSearch search{std::nullopt, std::wstring(RESTARTER_TITLE)};
    EnumWindows(find_window_by_title_callback, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      log_info(kTarget, "Found restarter window");
      ShowWindow(*search.found, SW_HIDE);
      return;
    }
    log_info(kTarget, "Restarter window not found");
  }
}

}  // namespace

void start_update_listener(HWND window) { start_update_listener(window, real_updater_system()); }

void start_update_listener(HWND window, UpdaterSystem& system) {
  const auto exe = system.running_exe_path();
  if (!exe) {
    log_error(kTarget, "Failed to get current exe path");
    return;
  }
  ListenerContext context{update_lock_path(*exe), restarter_command(), *exe,
                          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window)),
                          GetWindowThreadProcessId(window, nullptr)};
  try {
    // The context is moved into the thread, but system is passed by reference, so the
    // UpdaterSystem must outlive the thread. The real one is a function-local static.
    std::thread(watch_update_notification, std::move(context), std::ref(system)).detach();
  } catch (const std::system_error& e) {
    log_error(kTarget, std::string("Failed to start the update listener: ") + e.what());
  }
}

void watch_update_notification(ListenerContext context, UpdaterSystem& system) {
  wait_for_held_lock(context.lock_path, system);

  const std::wstring cmd = system_program_path(L"cmd.exe");
  const auto started = system.start_process(
      ProcessLaunch{cmd, cmd_command_line(cmd, RESTARTER_CMD_SWITCHES, context.restarter_command),
                    path_directory(context.exe_path), CREATE_NEW_CONSOLE,
                    {{std::wstring(RESTARTER_PROGRAM_VARIABLE), path_file_name(context.exe_path)}}});
  if (!started) {
    system.sleep_ms(kPauseAfterFailedStart);
    log_error(kTarget, "Failed to restart the application: " + started.error());
  } else {
    hide_restarter_window(system);
    log_info(kTarget, "restarter started successfully");
  }

  log_info(kTarget, "Update notification file found. Quitting the application.");
  const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(context.window));
  // A destroyed window loses the message; its thread still gets it, so the client does quit.
  if (!PostMessageW(window, WM_QUIT, 0, 0) && context.window_thread_id != 0)
    PostThreadMessageW(context.window_thread_id, WM_QUIT, 0, 0);
}

BOOL CALLBACK find_window_by_title_callback(HWND window, LPARAM lparam) {
  auto& search = *reinterpret_cast<WindowTitleSearch*>(lparam);
  const int length = GetWindowTextLengthW(window);
  if (length == 0) return TRUE;
  // The buffer has one extra unit for the terminating null that GetWindowTextW writes. The string
  // is then cut to the count actually read, which may be shorter than the earlier length.
  std::wstring title(static_cast<size_t>(length) + 1, L'\0');
  const int read = GetWindowTextW(window, title.data(), length + 1);
  if (read <= 0) return TRUE;
  title.resize(static_cast<size_t>(read));
  if (!window_title_matches(title, search.target)) return TRUE;
  search.found = window;
  return FALSE;
}

bool window_title_matches(std::wstring_view title, std::wstring_view target) {
  // Unpaired surrogates become U+FFFD first, as the title's text form has them.
  const std::wstring clean = utf8_to_utf16_lossy(utf16_to_utf8_lossy(title));
  return lower_case(clean).find(lower_case(target)) != std::wstring::npos;
}
