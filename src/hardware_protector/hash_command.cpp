#include "hardware_protector/hash_command.h"

#include <windows.h>

#include "base/handles.h"
#include "system/exe_path.h"
#include "system/process_runner.h"
#include "system/system_error.h"

namespace {

std::unexpected<std::string> failed(const std::string& system_text) {
  return std::unexpected("Failed to execute hardware-hash command: " + system_text);
}

struct Captured {
  HANDLE pipe;
  std::string data;
  bool open = true;
};

// Takes what the pipe holds now, without blocking; true when something was read.
std::expected<bool, std::string> take_available(Captured& stream) {
  DWORD available = 0;
  char buffer[16384];
  DWORD got = 0;
  const bool ok = PeekNamedPipe(stream.pipe, nullptr, 0, nullptr, &available, nullptr) &&
                  (available == 0 || ReadFile(stream.pipe, buffer, available < sizeof buffer ? available : sizeof buffer,
                                              &got, nullptr));
  if (!ok) {
    const DWORD error = GetLastError();
    if (error != ERROR_BROKEN_PIPE) return std::unexpected(system_error_text(error));
    stream.open = false;  // every writer has closed its end
    return false;
  }
  stream.data.append(buffer, got);
  return got > 0;
}

struct Pipe {
  unique_handle read, write;
};

// The write end is inherited by the child; the read end stays ours alone.
std::expected<Pipe, std::string> output_pipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &inheritable, 65536)) return std::unexpected(last_error_text());
  Pipe pipe{unique_handle(r), unique_handle(w)};
  if (!SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) return std::unexpected(last_error_text());
  return pipe;
}

}  // namespace

std::expected<HashCommandOutput, std::string> run_hardware_hash_command(const std::wstring& exe) {
  auto out = output_pipe();
  if (!out) return failed(out.error());
  auto err = output_pipe();
  if (!err) return failed(err.error());
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  unique_handle no_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
  if (!no_input) return failed(last_error_text());

  // A Windows path holds no double quote and an executable's path does not end in a backslash,
  // so plain quotes keep blanks in it from splitting the program name.
  auto started = start_process({.program = exe,
                                .command_line = L"\"" + exe + L"\" hardware-hash",
                                .std_input = no_input.get(),
                                .std_output = out->write.get(),
                                .std_error = err->write.get()});
  if (!started) return failed(started.error());
  const unique_handle& process = started->process;
  // Only the child holds the write ends now.
  out->write.reset();
  err->write.reset();
  no_input.reset();

  // Both pipes at once: a child that fills one while we wait on the other would never end.
  // Reading stops once the child has ended and its pipes are empty, even if a write end is
  // still open elsewhere: a process started on the child's behalf can hold a copy (Wine starts
  // its desktop process with the standard error of the first process that needs the desktop).
  Captured streams[] = {{out->read.get(), {}, true}, {err->read.get(), {}, true}};
  bool ended = false;
  while (streams[0].open || streams[1].open) {
    bool progressed = false;
    for (auto& stream : streams) {
      if (!stream.open) continue;
      auto taken = take_available(stream);
      if (!taken) return failed(taken.error());
      progressed = progressed || *taken;
    }
    if (progressed) continue;
    if (ended) break;
    const DWORD waited = WaitForSingleObject(process.get(), 10);
    if (waited == WAIT_OBJECT_0) ended = true;  // one more round takes what it wrote last
    else if (waited != WAIT_TIMEOUT) return failed(last_error_text());
  }
  const auto code = wait_for_exit_code(process.get());
  if (!code) return failed(code.error());
  return HashCommandOutput{static_cast<std::int32_t>(*code), std::move(streams[0].data), std::move(streams[1].data)};
}

std::expected<HashCommandOutput, std::string> run_own_hardware_hash_command() {
  const auto exe = current_exe_path();
  if (!exe) return std::unexpected("Failed to get executable path: " + exe.error());
  return run_hardware_hash_command(*exe);
}
