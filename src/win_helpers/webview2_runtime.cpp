/*
 * Checks whether the browser runtime answers its version query. If it does not, the code feeds the
 * embedded prompt script to PowerShell's standard input through a pipe and waits for PowerShell to
 * end before start-up continues. The runner is a parameter so tests can record the call instead;
 * the overload without arguments uses run_with_input.
 */
#include "win_helpers/webview2_runtime.h"

#include <windows.h>

#include "base/handles.h"
#include "system/process_runner.h"
#include "webview2/webview2.h"

extern const std::string_view WEBVIEW2_PROMPT_SCRIPT;

namespace {

std::wstring quoted_command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& a : args) line += L" " + a;  // the prompt's arguments hold no blanks
  return line;
}

void run_with_input(const std::wstring& program, const std::vector<std::wstring>& args, std::string_view input) {
  // The pipe is created inheritable because the child needs the read end as its standard input.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return;
  unique_handle child_input(read_end), our_end(write_end);
  // Only the read end may reach the child. If the write end were inherited too, the child would
  // hold its own input open and never see end of input.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  const auto started = start_process({.program = program,
                                      .command_line = quoted_command_line(program, args),
                                      .creation_flags = CREATE_NEW_CONSOLE,
                                      .std_input = read_end});
  if (!started) return;
  // Our copy of the read end is closed once the child holds it. If the child exits early, the pipe
  // then breaks and WriteFile fails instead of blocking.
  child_input.reset();
  for (size_t done = 0; done < input.size();) {
    DWORD written = 0;
    // WriteFile may write fewer bytes than asked, so the loop resumes at done until everything is
    // written or a write fails.
    if (!WriteFile(our_end.get(), input.data() + done, static_cast<DWORD>(input.size() - done), &written, nullptr)) break;
    done += written;
  }
  our_end.reset();  // the end of input lets PowerShell run the script's last line
  (void)wait_for_exit_code(started->process.get());  // read, not used: start-up goes on either way
}

}  // namespace

PromptRunner real_prompt_runner() { return run_with_input; }

bool webview2_runtime_installed() {
  std::wstring version;
  return SUCCEEDED(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version));
}

std::wstring powershell_path() {
  // By its full path: the working directory, the program's own, must not supply it.
  return system_program_path(L"WindowsPowerShell\\v1.0\\powershell.exe");
}

void ensure_webview2_runtime(const PromptRunner& runner) {
  if (webview2_runtime_installed()) return;
  // "-Command -" makes PowerShell read its commands from standard input, which the runner fills
  // with the script.
  runner(powershell_path(), {L"-Command", L"-"}, WEBVIEW2_PROMPT_SCRIPT);
}

void ensure_webview2_runtime() { ensure_webview2_runtime(real_prompt_runner()); }
