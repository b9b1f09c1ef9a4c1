// Carrying out one local-API call for a page of the service.
#include <type_traits>

#include "base/log.h"
#include "base/settings.h"
#include "base/utf.h"
#include "create_window/local_api_handler.h"
#include "function_call/local_api_calls.h"
#include "hardware_protector/encrypted_store.h"

namespace {

// A call on the overlay window does nothing while there is none.
template <class Operation>
ReplyOutcome on_overlay(WindowOps& windows, Operation operation) {
  // The reply is null whether or not the operation ran, so a call made while there is no overlay
  // window still succeeds for the page.
  if (windows.has_overlay()) operation();
  return ReplyValue(nullptr);
}

// Turns a void result into a null reply, and a failure into its error text unchanged.
ReplyOutcome done(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return ReplyValue(nullptr);
}

}  // namespace

ReplyOutcome execute_function_call(const FunctionCall& call, const std::wstring& source, sqlite3* connection,
                                   WindowOps& windows) {
  // The origin is checked before the call is looked at, so a page from another host reaches
  // neither the database nor the windows; the source goes into the error text with invalid UTF-16
  // replaced.
  if (!is_allowed_origin(source, SERVICE_HOST_W)) return std::unexpected(unauthorized_domain_error(utf16_to_utf8_lossy(source)));
  return std::visit(
      [&](const auto& c) -> ReplyOutcome {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ExecDbQuery>) {
          // The query's rows are the reply, and a failed query replies with its error text.
          auto rows = exec_db_query(connection, c.sql, c.params);
          if (!rows) return std::unexpected(rows.error());
          return ReplyValue(std::move(*rows));
        } else if constexpr (std::is_same_v<C, Version>) {
          return ReplyValue(std::string(bridge_version()));
        } else if constexpr (std::is_same_v<C, SetOverlayOpen>) {
          return on_overlay(windows, [&] { windows.set_overlay_open(c.open); });
        } else if constexpr (std::is_same_v<C, SetClipboardString>) {
          return done(set_clipboard_string(c.data));
        } else if constexpr (std::is_same_v<C, BeginOverlayWindowDrag>) {
          return on_overlay(windows, [&] { windows.begin_overlay_drag(); });
        } else if constexpr (std::is_same_v<C, SetOverlayMinimized>) {
          return on_overlay(windows, [&] {
            // Minimising stops any flashing first; a false flag does not restore the window but
            // makes it flash.
            if (c.minimized) {
              windows.stop_overlay_flashing();
              windows.minimize_overlay();
            } else {
              windows.flash_overlay();
            }
          });
        } else if constexpr (std::is_same_v<C, OpenConfiguration>) {
          // This runs whether or not an overlay window exists.
          windows.show_main_window();
          return ReplyValue(nullptr);
        } else if constexpr (std::is_same_v<C, StartFlashing>) {
          return on_overlay(windows, [&] { windows.flash_overlay(); });
        } else if constexpr (std::is_same_v<C, StopFlashing>) {
          return on_overlay(windows, [&] { windows.stop_overlay_flashing(); });
        } else if constexpr (std::is_same_v<C, SetEncryptedValue>) {
          return done(set_encrypted_value(connection, c.key, c.value));
        } else if constexpr (std::is_same_v<C, GetEncryptedValue>) {
          // There are three outcomes: a store failure replies with its error, a missing key with
          // null, and a stored value with that value.
          auto value = get_encrypted_value(connection, c.key);
          if (!value) return std::unexpected(value.error());
          if (!*value) return ReplyValue(nullptr);
          return ReplyValue(std::move(**value));
        } else {
          // A call type that has no branch above fails to compile here instead of getting the
          // keepalive reply.
          static_assert(std::is_same_v<C, Keepalive>);
          log_debug("desktop_client::function_call", "Keepalive");
          return ReplyValue(nullptr);
        }
      },
      call);
}
