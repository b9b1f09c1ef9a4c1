#pragma once
// The hardware-bound key of the user-interface process: the hardware hash that our own
// executable prints as its `hardware-hash` child, fetched once and kept, key or error, for the
// rest of the process's life.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hardware_protector/fallback_key.h"
#include "hardware_protector/hash_command.h"

// The last line of the child's output, as 32 bytes from its first 64 hexadecimal digits.
std::expected<HardwareKey, std::string> parse_hardware_key_output(std::string_view child_output);

// "Hardware hash command failed with exit code Some(N): " + the child's standard error.
std::string hash_command_failure_message(std::int32_t exit_code, std::string_view child_error_output);

// What one child run gives: the key from its output, or for a non-zero exit code the fallback
// key when there is one, else the failure message (which is also logged).
std::expected<HardwareKey, std::string> key_from_hash_command(
    const HashCommandOutput& child, const std::function<std::optional<HardwareKey>()>& fallback);

struct HardwareKeyCache {
  std::mutex lock;  // held only to read or write `outcome`, never while a child runs
  std::optional<std::expected<HardwareKey, std::string>> outcome;
};

struct HardwareKeySources {
  std::function<std::expected<HashCommandOutput, std::string>()> run_command = run_own_hardware_hash_command;
  std::function<std::optional<HardwareKey>()> fallback = fallback_key;
};

std::expected<HardwareKey, std::string> get_hardware_key(HardwareKeyCache& cache, const HardwareKeySources& sources);
// The process's key, through HARDWARE_KEY_CACHE, the real child and FALLBACK_KEY.
std::expected<HardwareKey, std::string> get_hardware_key();
