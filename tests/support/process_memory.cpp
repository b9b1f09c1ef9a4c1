#include "process_memory.h"

#include <psapi.h>

#include "base/handles.h"

std::optional<std::uint64_t> process_private_bytes(DWORD pid) {
  const unique_handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid)};
  if (!process) return std::nullopt;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    return std::nullopt;
  return counters.PrivateUsage;
}
