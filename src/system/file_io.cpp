/*
 * Writes bytes to an open handle in chunks of at most 1 GiB, which fits the DWORD count, and loops
 * on partial writes. A write of zero bytes is an error, so the loop cannot spin.
 */
#include "system/file_io.h"

#include <algorithm>

#include "system/system_error.h"

std::expected<void, std::string> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error_text());
    if (written == 0) return std::unexpected(system_error_text(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}
