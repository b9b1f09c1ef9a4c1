/*
 * Turns one run of the hardware-hash child into a key and keeps the first outcome, key or error,
 * in HARDWARE_KEY_CACHE. Later calls return that outcome without starting another child.
 */
#include "hardware_protector/hardware_key.h"

#include "base/log.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::hardware_protector";

HardwareKeyCache HARDWARE_KEY_CACHE;

}  // namespace

std::expected<HardwareKey, std::string> key_from_hash_command(
    const HashCommandOutput& child, const std::function<std::optional<HardwareKey>()>& fallback) {
  // A zero exit code returns the parse result as it is, parse errors included. The fallback is
  // tried only for a non-zero exit code.
  if (child.exit_code == 0) return parse_hardware_key_output(child.out);
  std::string message = hash_command_failure_message(child.exit_code, child.err);
  log_error(kTarget, message);
  if (auto key = fallback()) return *key;
  return std::unexpected(std::move(message));
}

std::expected<HardwareKey, std::string> get_hardware_key(HardwareKeyCache& cache, const HardwareKeySources& sources) {
  {
    std::lock_guard held(cache.lock);
    if (cache.outcome) return *cache.outcome;
  }
  // The child runs outside the lock, so two first callers can each start one, and the later store
  // replaces the earlier outcome. A child that cannot be started returns its error without trying
  // the fallback.
  auto child = sources.run_command();
  auto outcome = child ? key_from_hash_command(*child, sources.fallback)
                       : std::expected<HardwareKey, std::string>(std::unexpected(std::move(child.error())));
  std::lock_guard held(cache.lock);
  cache.outcome = outcome;
  return outcome;
}

std::expected<HardwareKey, std::string> get_hardware_key() { return get_hardware_key(HARDWARE_KEY_CACHE, {}); }
