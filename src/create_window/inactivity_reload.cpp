/*
 * Decides when an idle window is due, then takes its page back to the start page and reloads it.
 */
#include "create_window/inactivity_reload.h"

#include "base/log.h"
#include "base/utf.h"
#include "win_helpers/url_parts.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::create_window";

// Only scheme, host and path are compared; an address that does not parse, or that has no host,
// counts as having left.
bool left_start_page(const std::wstring& current, const std::wstring& target) {
  const auto a = parse_url(current);
  const auto b = parse_url(target);
  return !a || !b || a->scheme != b->scheme || !a->host || !b->host || *a->host != *b->host || a->path != b->path;
}

}  // namespace

bool inactivity_due(std::uint64_t last_ms, std::uint64_t now_ms) {
  const std::uint64_t idle = now_ms - last_ms;  // wraps when the clock was set back
  // Idle time must be more than INACTIVITY_TIMEOUT_MS: from 1000, a now of 301000 is not due and
  // 301001 is.
  return idle >= INACTIVITY_TIMEOUT_MS + 1;
}

void reload_inactive_page(InactivePage& page, const std::wstring& start_page) {
  if (const auto current = page.source(); current && left_start_page(*current, start_page)) {
    page.navigate(start_page);
    log_info(kTarget, "Redirecting to correct URL due to inactivity. Current: " + utf16_to_utf8_lossy(*current) +
                          ", Target: " + utf16_to_utf8_lossy(start_page));
  }
  page.reload();
  log_info(kTarget, "Forcing complete reload of window content due to inactivity: " + utf16_to_utf8_lossy(start_page));
}
