#pragma once
// The `hardware-hash` child process: our own executable, run to its end with its output captured.
#include <cstdint>
#include <expected>
#include <string>

struct HashCommandOutput {
  std::int32_t exit_code = 0;  // as the system reports it, read as signed
  std::string out;
  std::string err;
};

// Runs `exe hardware-hash` with standard input at end of file, reads both output pipes at the
// same time until the child has ended and they are empty, and waits for it without a time
// limit. The error is the whole outcome text ("Failed to execute hardware-hash command: " +
// the system's error text).
std::expected<HashCommandOutput, std::string> run_hardware_hash_command(const std::wstring& exe);

// The same with the running executable; adds "Failed to get executable path: " + system text.
std::expected<HashCommandOutput, std::string> run_own_hardware_hash_command();
