/*
 * Formats records as timestamped lines and writes them to standard output, or to standard error
 * for errors, under one process-wide mutex. init_logging must run first: it opens both streams
 * once, and until then every record is dropped. Trace records are always dropped. Console handles
 * get escape processing and UTF-16 text through WriteConsoleW; pipes and files get the UTF-8 bytes
 * through WriteFile.
 */
#include "base/log.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "base/utf.h"

namespace {

// A function-local static is built on first use, safely across threads, without depending on the
// order other files are initialized in.
std::mutex& output_lock() {
  static std::mutex m;
  return m;
}

std::atomic<bool> g_installed{false};

struct Stream {
  HANDLE handle;
  bool console;
  bool colour;
};

std::optional<std::wstring> env_var(const wchar_t* name) {
  // Size query first: a set variable, even an empty one, needs at least the NUL.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  // The second call returns the length without the NUL, so resizing drops it; "xterm" needs 6,
  // then is resized to 5.
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

Stream open_stream(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  // GetConsoleMode fails on redirected handles, so console is true only for a real console.
  const bool console = h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
  if (console) SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  const auto term = env_var(L"TERM");
  const auto no_color = env_var(L"NO_COLOR");
  return {h, console, log_colour_wanted(console, term, no_color)};
}

struct Sinks {
  Stream out = open_stream(STD_OUTPUT_HANDLE);
  Stream err = open_stream(STD_ERROR_HANDLE);
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

void write_all(const Stream& s, std::string_view bytes) {
  if (!s.handle || s.handle == INVALID_HANDLE_VALUE || bytes.empty()) return;
  if (s.console) {
    const std::wstring wide = utf8_to_utf16_lossy(bytes);
    DWORD written = 0;
    WriteConsoleW(s.handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    // Writes at most 0x10000000 bytes per call to stay within WriteFile's DWORD count, and
    // continues after partial writes.
    const DWORD chunk = static_cast<DWORD>(bytes.size() > 0x10000000 ? 0x10000000 : bytes.size());
    // On an error or a zero-byte write, the rest of the text is dropped.
    if (!WriteFile(s.handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
  // Nothing more: the handle has no buffer of ours, so the line has reached the system once
  // WriteFile returns. FlushFileBuffers would wait, for every record, until whoever reads the
  // pipe has read it (or the disk has it), and a page posting fast would hold the UI thread.
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "";
}

std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "\x1b[31m";
    case LogLevel::Warn: return "\x1b[33m";
    case LogLevel::Info: return "\x1b[34m";
    // Debug and Trace share cyan.
    default: return "\x1b[36m";
  }
}

// Keeps the last two decimal digits: 7 gives "07" and 123 gives "23".
void two_digits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

bool log_colour_wanted(bool console, std::optional<std::wstring_view> term, std::optional<std::wstring_view> no_color) {
  // TERM unset does not equal "dumb", so it keeps colour. NO_COLOR set to anything, even empty,
  // turns colour off.
  return console && term != L"dumb" && !no_color;
}

// Produces lines such as "09:05:03 [INFO] text\n". Debug adds "(thread) target: " before the
// message, and colour codes wrap only the level name.
std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            LogClock t, unsigned long thread_id, bool colour) {
  std::string line;
  line.reserve(32 + target.size() + message.size());
  two_digits(line, t.hour);
  line += ':';
  two_digits(line, t.minute);
  line += ':';
  two_digits(line, t.second);
  line += " [";
  if (colour) line += level_colour(level);
  line += level_name(level);
  if (colour) line += "\x1b[0m";
  line += "] ";
  if (level == LogLevel::Debug) {
    line += '(';
    line += std::to_string(thread_id);
    line += ") ";
    line += target;
    line += ": ";
  }
  line += message;
  line += '\n';
  return line;
}

void init_logging() {
  if (g_installed.exchange(true)) fatal_exit("the logger is already installed");
  sinks();
}

void log_records(LogLevel level, std::string_view target, std::initializer_list<std::string_view> messages) {
  if (level == LogLevel::Trace || !g_installed.load()) return;
  SYSTEMTIME now;
  // GetSystemTime gives UTC, and this one reading stamps every message in the call.
  GetSystemTime(&now);
  Sinks& s = sinks();
  // Only Error goes to standard error; Warn, Info and Debug go to standard output.
  const Stream& stream = level == LogLevel::Error ? s.err : s.out;
  std::string lines;
  for (const std::string_view message : messages) {
    std::string line = format_log_line(level, target, message, {now.wHour, now.wMinute, now.wSecond},
                                       GetCurrentThreadId(), stream.colour);
    if (lines.empty()) lines = std::move(line);  // a long message is not copied once more
    else lines += line;
  }
  // Lines are formatted outside the lock, so it is held only while writing. All lines of one call
  // are written together, so other threads cannot interleave with them.
  std::lock_guard lock(output_lock());
  write_all(stream, lines);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  log_records(level, target, {message});
}

void write_stdout_raw(std::string_view bytes) {
  std::lock_guard lock(output_lock());
  write_all(sinks().out, bytes);
}

void write_stderr_raw(std::string_view bytes) {
  std::lock_guard lock(output_lock());
  write_all(sinks().err, bytes);
}

void fatal_exit(std::string_view message) {
  const std::string line = "fatal: " + std::string(message) + "\n";
  {
    std::lock_guard lock(output_lock());
    write_all(sinks().err, line);
  }
  // Exit code 3. The block above has already released the lock, so no lock is held at exit.
  ExitProcess(3);
}
