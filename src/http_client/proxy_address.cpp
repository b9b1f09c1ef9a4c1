/*
 * Finds the proxy the HTTP client uses for a request and turns proxy text into WinHTTP's
 * "host:port" form. parse_proxy_text accepts only the http scheme or a bare host and port,
 * checking both character by character. looked_up_proxy tries environment variables in a fixed
 * order, parses each candidate and falls back to the user's registry setting. real_proxy_sources
 * binds both sources to the system, so tests can swap either.
 */
#include "http_client/proxy_address.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/utf.h"

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool is_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
}

bool is_ipv6_literal(std::string_view inner) {
  return !inner.empty() && std::all_of(inner.begin(), inner.end(), [](unsigned char c) {
    return std::isxdigit(c) || c == ':' || c == '.';
  });
}

// Splits on any one of the separator characters and drops pieces that are empty after trimming, so
// "a, ,b" gives "a" and "b" and an empty text gives no parts.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(separators, start);
    const std::string_view part = trimmed(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Returns the first name whose value is set and not blank, trimmed; HTTPS_PROXY set to spaces
// falls through to https_proxy.
std::optional<std::string> first_set(const ProxySources& sources, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto value = sources.environment(name);
    if (value && !trimmed(*value).empty()) return std::string(trimmed(*value));
  }
  return std::nullopt;
}

// Matches without regard to case; a leading dot is dropped, so ".example.com" matches
// "example.com" and "a.example.com" but not "badexample.com", where the character before the
// suffix is not a dot. Entries from split are never empty, so front() always reads a character.
bool no_proxy_names(std::string_view list, std::string_view host) {
  const std::string h = lower(host);
  for (std::string_view entry : split(list, ", ")) {
    if (entry == "*") return true;
    if (entry.front() == '.') entry.remove_prefix(1);
    const std::string e = lower(entry);
    if (e.empty()) continue;
    if (h == e || (h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.')) return true;
  }
  return false;
}

// "host:port" for every scheme, or entries "scheme=host:port" separated by ";" or blanks.
std::optional<std::string> setting_for(std::string_view setting, std::string_view scheme) {
  // Without any "=" the whole setting serves every scheme; for "http=a:1;https=b:2" and scheme
  // "https" the lowercased entry names are compared and "b:2" is returned, and a scheme without an
  // entry gives none.
  if (setting.find('=') == std::string_view::npos) return std::string(trimmed(setting));
  for (const std::string_view entry : split(setting, "; \t")) {
    const size_t eq = entry.find('=');
    if (eq != std::string_view::npos && lower(entry.substr(0, eq)) == scheme) return std::string(entry.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::wstring, std::string> parse_proxy_text(std::string_view text) {
  std::string_view rest = text;
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::string scheme = lower(rest.substr(0, scheme_end));
    if (scheme != "http") return std::unexpected("unsupported proxy scheme '" + scheme + "'");
    rest.remove_prefix(scheme_end + 3);
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::unexpected("proxy user names are not supported");

  std::string_view host = authority;
  std::optional<std::string_view> port;
  // A bracketed IPv6 literal keeps its brackets, and only ":port" may follow the closing bracket:
  // "[::1]" gives "[::1]:80".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || !is_ipv6_literal(authority.substr(1, close - 1)))
      return std::unexpected("invalid proxy host");
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty() && tail.front() != ':') return std::unexpected("invalid proxy host");
    if (!tail.empty()) port = tail.substr(1);
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (!is_host_name(host)) return std::unexpected("invalid proxy host");
  }
  unsigned number = 80;
  if (port) {
    // Five digits at most keeps stoul far from overflow; 70000 passes this test and fails the
    // range check below. "Proxy:8080" yields "Proxy:8080" with the host's case kept.
    if (port->empty() || port->size() > 5 ||
        !std::all_of(port->begin(), port->end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::unexpected("invalid proxy port");
    number = static_cast<unsigned>(std::stoul(std::string(*port)));
    if (number == 0 || number > 65535) return std::unexpected("invalid proxy port");
  }
  return utf8_to_utf16_lossy(std::string(host) + ":" + std::to_string(number));
}

std::optional<std::wstring> looked_up_proxy(const ProxySources& sources, std::string_view scheme, std::string_view host) {
  const std::string s = lower(scheme);
  std::vector<std::string> candidates;
  // Scheme-specific variables come first, then ALL_PROXY; any other scheme consults ALL_PROXY
  // only.
  if (s == "https") {
    if (auto v = first_set(sources, {"HTTPS_PROXY", "https_proxy"})) candidates.push_back(*v);
  } else if (s == "http") {
    if (auto v = first_set(sources, {"HTTP_PROXY", "http_proxy"})) candidates.push_back(*v);
  }
  if (auto v = first_set(sources, {"ALL_PROXY", "all_proxy"})) candidates.push_back(*v);
  // A malformed candidate is skipped; the first one that parses decides, and a NO_PROXY match then
  // returns no proxy at once rather than trying the next candidate or the registry.
  for (const auto& candidate : candidates) {
    auto proxy = parse_proxy_text(candidate);
    if (!proxy) continue;
    if (auto list = first_set(sources, {"NO_PROXY", "no_proxy"}); list && no_proxy_names(*list, host)) return std::nullopt;
    return *proxy;
  }
  // Reached only when no environment candidate parsed; NO_PROXY is not applied to the registry
  // setting.
  if (!sources.internet_settings) return std::nullopt;
  const auto setting = sources.internet_settings();
  if (!setting) return std::nullopt;
  const auto entry = setting_for(*setting, s);
  if (!entry) return std::nullopt;
  auto proxy = parse_proxy_text(*entry);
  if (!proxy) return std::nullopt;
  return *proxy;
}

ProxySources real_proxy_sources() {
  ProxySources sources;
  sources.environment = [](const char* name) -> std::optional<std::string> {
    const std::wstring wide = utf8_to_utf16_lossy(name);
    // The first call gives the size in wide characters with the terminator, 0 when unset; the
    // second returns the length without it, so n < size on success, and any other result leaves an
    // empty string.
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    value.resize(n < size ? n : 0);
    return utf16_to_utf8_lossy(value);
  };
  sources.internet_settings = []() -> std::optional<std::string> {
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    DWORD enabled = 0, size = sizeof enabled;
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size) != ERROR_SUCCESS ||
        !enabled)
      return std::nullopt;
    size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyServer", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    // The size is in bytes including the terminator; one extra wide character is allocated and the
    // length is cut at the first null below.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyServer", RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
      return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (value.empty()) return std::nullopt;
    return utf16_to_utf8_lossy(value);
  };
  return sources;
}
