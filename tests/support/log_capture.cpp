/*
 * Routes the process logger's writes into a message-mode named pipe that the test owns, so a test
 * can read each logger write back as one message. The constructor creates the pipe, named after
 * the process id, and opens its write end. It points standard output and error at that end only
 * while init_logging runs, then restores them. writes() later drains whatever messages are
 * waiting, without blocking.
 */
#include "log_capture.h"

#include <windows.h>

#include "base/log.h"

LogCapture::LogCapture() {
  const std::wstring name = L"\\\\.\\pipe\\norvane-log-capture-" + std::to_wstring(GetCurrentProcessId());
  // One instance, inbound only, with a 1 MiB input buffer; message mode keeps the boundary of each
  // logger write for the reads in writes().
  pipe_ = unique_handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                         1, 0, 1 << 20, 0, nullptr));
  if (!pipe_) return;
  // Kept open by the logger for the rest of the process.
  const HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Without a write end there is nothing to capture, so pipe_ is emptied and operator bool reports
  // false.
  if (writer == INVALID_HANDLE_VALUE) {
    pipe_ = unique_handle();
    return;
  }
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, writer);
  SetStdHandle(STD_ERROR_HANDLE, writer);
  init_logging();  // the logger keeps the handles it finds now
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
}

std::vector<std::string> LogCapture::writes() {
  std::vector<std::string> writes;
  // PeekNamedPipe gives the size of the next waiting message; the loop ends as soon as none is
  // waiting, so it never blocks on an idle pipe.
  for (DWORD waiting = 0; pipe_ && PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0;) {
    std::string message(waiting, '\0');
    DWORD got = 0;
    if (!ReadFile(pipe_.get(), message.data(), waiting, &got, nullptr)) break;
    message.resize(got);
    std::string lines;
    for (size_t at = 0, end; (end = message.find('\n', at)) != std::string::npos; at = end + 1)
      lines += message.substr(at + 9, end + 1 - (at + 9));  // without "hh:mm:ss "
    writes.push_back(lines);
  }
  return writes;
}
