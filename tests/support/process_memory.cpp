/*
 * Measures how much private memory another process holds. It first takes the private-usage counter
 * from GetProcessMemoryInfo. Where that counter reads zero, it walks the process's address space
 * with VirtualQueryEx and adds up the committed private regions. A process that cannot be opened
 * or queried, or a walk that sums to zero, gives nullopt.
 */
#include "process_memory.h"

#include <psapi.h>

#include "base/handles.h"

std::optional<std::uint64_t> process_private_bytes(DWORD pid) {
  const unique_handle process{OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid)};
  if (!process) return std::nullopt;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    return std::nullopt;
  if (counters.PrivateUsage != 0) return counters.PrivateUsage;
  // Wine leaves PrivateUsage at 0 (and puts the Unix process's resident memory in
  // PagefileUsage): count the committed private regions themselves.
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  std::uint64_t committed = 0;
  const auto* at = static_cast<const char*>(system.lpMinimumApplicationAddress);
  MEMORY_BASIC_INFORMATION region{};
  // Each step moves to the end of the region just returned, so the range up to the maximum
  // application address is covered once; a failed query stops the walk with what was counted so
  // far.
  while (at < system.lpMaximumApplicationAddress &&
         VirtualQueryEx(process.get(), at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) committed += region.RegionSize;
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  // A total of zero is reported as no answer rather than as a measurement.
  if (committed == 0) return std::nullopt;
  return committed;
}
