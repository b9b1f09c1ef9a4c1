/*
 * An origin is allowed only when parse_url succeeds, its scheme is exactly https, and its host
 * equals service_host as exact wide strings.
 */
#include "base/utf.h"
#include "function_call/local_api_calls.h"
#include "win_helpers/url_parts.h"

bool is_allowed_origin(std::wstring_view address, std::wstring_view service_host) {
  const auto url = parse_url(address);
  return url && url->scheme == L"https" && url->host && *url->host == service_host;
}

std::string unauthorized_domain_error(std::string_view address) {
  return "Unauthorized domain '" + std::string(address) + "'. Access denied.";
}
