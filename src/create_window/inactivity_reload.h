#pragma once
// The reload of a window whose page nobody has used for a while, over what it needs of the
// page, so that it runs against a fake page as well as the real one.
#include <cstdint>
#include <optional>
#include <string>

inline constexpr unsigned long long INACTIVITY_TIMEOUT_MS = 300000;

// What the reload needs of a window's page.
class InactivePage {
 public:
  virtual ~InactivePage() = default;
  virtual std::optional<std::wstring> source() const = 0;  // its address; none when not known
  virtual void navigate(const std::wstring& address) = 0;
  virtual void reload() = 0;  // complete, not from the cache
};

// Whether a window last used at `last_ms` is due at `now_ms`; a clock set back counts as idle.
bool inactivity_due(std::uint64_t last_ms, std::uint64_t now_ms);

// Brings a page that has left its start page back to it, then reloads it completely.
void reload_inactive_page(InactivePage& page, const std::wstring& start_page);
