#pragma once
// The process's one terminal logger: error records to standard error, all others to standard
// output, one flushed line per record, lines of different threads never mixed.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// Installs the logger; a second call is a fatal error.
void init_logging();
// Trace records are dropped; records before init_logging are dropped too.
void log_record(LogLevel level, std::string_view target, std::string_view message);

// Several records of one level and target, in order, in one write: each costs a system call
// under Wine, and a thread that logs as it answers keeps its caller waiting for each.
void log_records(LogLevel level, std::string_view target, std::initializer_list<std::string_view> messages);

inline void log_error(std::string_view target, std::string_view m) { log_record(LogLevel::Error, target, m); }
inline void log_warn(std::string_view target, std::string_view m) { log_record(LogLevel::Warn, target, m); }
inline void log_info(std::string_view target, std::string_view m) { log_record(LogLevel::Info, target, m); }
inline void log_debug(std::string_view target, std::string_view m) { log_record(LogLevel::Debug, target, m); }

// Writes bytes to standard output or error as they are, bypassing the logger's format but
// not its lock, so plain lines never tear a log line.
void write_stdout_raw(std::string_view bytes);
void write_stderr_raw(std::string_view bytes);

// Ends the process on a broken invariant: a plain line on standard error, exit code 3.
[[noreturn]] void fatal_exit(std::string_view message);

// Whether the logger colours the level name: only on a console (pipes and files never get
// escape codes), and never when TERM is "dumb" or NO_COLOR is set, even to nothing. An unset
// variable is nullopt.
bool log_colour_wanted(bool console, std::optional<std::wstring_view> term, std::optional<std::wstring_view> no_color);

// The line as the logger writes it, without colour; `hms` is the UTC time of day.
struct LogClock { unsigned hour, minute, second; };
std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            LogClock hms, unsigned long thread_id, bool colour);
