#pragma once
// The parts of an absolute URL that the client compares: scheme, host, port and path, as a
// browser normalises them (scheme and host in lower case, "\" as "/" for web schemes, an
// empty path as "/"). Query and fragment are split off.
#include <optional>
#include <string>
#include <string_view>

struct UrlParts {
  std::wstring scheme;                 // lower case, without ":"
  std::optional<std::wstring> host;    // absent for URLs without an authority (about:blank)
  std::optional<unsigned> port;        // absent when not written or the scheme's default
  std::wstring path;
};

std::optional<UrlParts> parse_url(std::wstring_view url);
