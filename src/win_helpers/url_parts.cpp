/*
 * Splits an absolute URL into scheme, host, port and path, normalised the way a browser does it.
 * Tabs and line breaks are removed everywhere, and blanks and controls are trimmed from both ends.
 * The scheme is read up to the first colon. Special schemes have backslashes turned into slashes
 * and always go through authority parsing; other schemes do so only when the rest starts with
 * exactly two slashes. Query and fragment are cut off and never stored.
 */
#include "win_helpers/url_parts.h"

#include <cwctype>

namespace {

bool is_special(const std::wstring& scheme) {
  return scheme == L"http" || scheme == L"https" || scheme == L"ws" || scheme == L"wss" || scheme == L"ftp" ||
         scheme == L"file";
}

std::optional<unsigned> default_port(const std::wstring& scheme) {
  if (scheme == L"http" || scheme == L"ws") return 80;
  if (scheme == L"https" || scheme == L"wss") return 443;
  if (scheme == L"ftp") return 21;
  return std::nullopt;
}

wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

std::optional<UrlParts> parse_url(std::wstring_view input) {
  // Browsers drop surrounding blanks and controls, and tabs and line ends anywhere.
  std::wstring url;
  for (wchar_t c : input)
    if (c != L'\t' && c != L'\n' && c != L'\r') url += c;
  while (!url.empty() && url.front() <= L' ') url.erase(url.begin());
  while (!url.empty() && url.back() <= L' ') url.pop_back();

  const size_t colon = url.find(L':');
  // The scheme needs at least one character before the colon, and the first must be a letter, so
  // "1http:x" and ":x" give nullopt.
  if (colon == std::wstring::npos || colon == 0 || !std::iswalpha(url[0])) return std::nullopt;
  UrlParts parts;
  for (size_t i = 0; i < colon; ++i) {
    const wchar_t c = url[i];
    // iswalnum can accept non-ASCII letters under some locales, so the > 0x7F test keeps the
    // scheme ASCII.
    if (!(std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.') || c > 0x7F) return std::nullopt;
    parts.scheme += lower(c);
  }
  const bool special = is_special(parts.scheme);
  std::wstring rest = url.substr(colon + 1);
  if (special)
    for (auto& c : rest)
      if (c == L'\\') c = L'/';

  const size_t end_of_path = rest.find_first_of(L"?#");
  std::wstring before_query = rest.substr(0, end_of_path);
  // Special schemes take an authority even with zero or one slash: "http:example.com" gives host
  // example.com and path "/", because all leading slashes are skipped.
  if (before_query.rfind(L"//", 0) == 0 || special) {
    size_t start = 0;
    while (start < before_query.size() && before_query[start] == L'/') ++start;
    if (!special && start != 2) {
      parts.path = before_query;
      return parts;
    }
    const size_t slash = before_query.find(L'/', start);
    std::wstring authority = before_query.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
    parts.path = slash == std::wstring::npos ? L"/" : before_query.substr(slash);
    // User information ends at the last @, so an authority of "a@b@host" keeps only "host".
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos) authority.erase(0, at + 1);
    std::wstring host = authority;
    const size_t port_colon = authority.rfind(L':');
    const size_t bracket = authority.rfind(L']');
    // A colon counts as the port separator only after the last "]". For example, "[::1]:8080"
    // gives host "[::1]" and port 8080, while "[::1]" has no port.
    if (port_colon != std::wstring::npos && (bracket == std::wstring::npos || port_colon > bracket)) {
      host = authority.substr(0, port_colon);
      const std::wstring port_text = authority.substr(port_colon + 1);
      // An empty port, as in "host:", leaves the port absent.
      if (!port_text.empty()) {
        unsigned long port = 0;
        for (wchar_t c : port_text) {
          if (c < L'0' || c > L'9') return std::nullopt;
          port = port * 10 + static_cast<unsigned long>(c - L'0');
          // The limit is checked after each digit, so a long run of digits is refused before it
          // can overflow.
          if (port > 65535) return std::nullopt;
        }
        if (default_port(parts.scheme) != port) parts.port = static_cast<unsigned>(port);
      }
    }
    if (host.empty() && parts.scheme != L"file") return std::nullopt;
    for (auto& c : host) c = lower(c);
    // The check runs after lower-casing. A host that contains any of these characters is refused,
    // not cleaned.
    if (host.find_first_of(L" <>^|%/\\?#@") != std::wstring::npos) return std::nullopt;
    parts.host = host;
    return parts;
  }
  parts.path = before_query;
  return parts;
}
