#pragma once
// Proxy addresses as the HTTP client takes them: one explicit proxy text, or its own lookup of
// the proxy environment variables and then the user's Internet settings.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The proxy's "host:port" as WinHTTP names it, from a proxy text: "http://host[:port]" (a path
// after it plays no part), or host and port alone, which are taken as "http://" + text. Port 80
// where none is written. Other schemes, user names and malformed hosts or ports are no proxy
// address.
std::expected<std::wstring, std::string> parse_proxy_text(std::string_view text);

// Where the client's own lookup reads from; tests give fixed values.
struct ProxySources {
  // The value of an environment variable, absent when it is not set.
  std::function<std::optional<std::string>(const char* name)> environment;
  // The user's proxy server setting (ProxyServer while ProxyEnable is set), absent otherwise.
  std::function<std::optional<std::string>()> internet_settings;
};
ProxySources real_proxy_sources();

// The proxy for a request to `scheme`://`host`, or none:
// 1. the environment: HTTPS_PROXY / https_proxy for https, HTTP_PROXY / http_proxy for http,
//    then ALL_PROXY / all_proxy; empty and malformed values are passed over; a host that
//    NO_PROXY / no_proxy names ("*", "name", ".name": the name and its subdomains) gets none;
// 2. else the user's setting: "host:port" for every scheme, or "http=a:1;https=b:2" by scheme.
std::optional<std::wstring> looked_up_proxy(const ProxySources& sources, std::string_view scheme, std::string_view host);
