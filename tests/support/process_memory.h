#pragma once
// How much memory another process holds, for the tests and benchmarks that check it returns.
#include <windows.h>

#include <cstdint>
#include <optional>

// The process's private bytes (committed memory no other process shares); none when the
// process cannot be opened or asked.
std::optional<std::uint64_t> process_private_bytes(DWORD pid);
