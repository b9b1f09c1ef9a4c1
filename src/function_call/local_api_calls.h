#pragma once
// The calls of the local API that need no window: SQL for the page, the clipboard, the
// origin check, and the texts that the handler logs.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "function_call/reply.h"

// Runs the first statement of sql with params bound as TEXT; the rows as texts.
std::expected<SqlRows, std::string> exec_db_query(sqlite3* connection, const std::string& sql,
                                                  const std::vector<std::string>& params);
std::vector<std::pair<int, std::string>> to_text_sql_params(const std::vector<std::string>& params);

// Puts data, trimmed of white space, on the clipboard as Unicode text.
std::expected<void, std::string> set_clipboard_string(std::string_view data);

// The bridge's own version, whatever the build.
inline constexpr const char* bridge_version() { return "2.0.0"; }

// True when the address is https on exactly the service host (any port, path, query).
bool is_allowed_origin(std::wstring_view address, std::wstring_view service_host);
std::string unauthorized_domain_error(std::string_view address);

// The message text as the log may show it: the "value" of a setEncryptedValue request and the
// "data" of a setClipboardString request left out; for a text that cannot be read, the string
// value of every member named "value" or "data" blanked.
std::string message_text_for_log(std::string_view message);
