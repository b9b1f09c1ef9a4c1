/*
 * Splits each path into a prefix kind, prefix text, root flag and components, and compares two
 * splits field by field through the defaulted equality of ParsedPath. The components are views
 * into the caller's text made by take_component, so a ParsedPath lives only as long as the strings
 * it was parsed from; exe_paths_equal parses and compares within one expression.
 */
#include "updater/exe_path_compare.h"

#include <string>
#include <vector>

namespace {

// The kind takes part in the equality, so "\\?\C:\x" and "C:\x" never match, even with equal
// letters and components.
enum class PrefixKind { None, Disk, Unc, Verbatim, VerbatimDisk, VerbatimUnc, Device };

struct ParsedPath {
  PrefixKind kind = PrefixKind::None;
  std::wstring prefix;  // the prefix's text; a drive letter in upper case
  bool has_root = false;
  std::vector<std::wstring_view> components;

  bool operator==(const ParsedPath&) const = default;
};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_ascii_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// The text up to the next separator, and the rest after that separator.
std::wstring_view take_component(std::wstring_view& rest) {
  size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end])) ++end;
  const std::wstring_view part = rest.substr(0, end);
  // The separator is skipped only when one was found. For "a\b" the first call returns "a" and
  // leaves "b"; the next returns "b" and leaves rest empty, which ends the loop in parse.
  rest.remove_prefix(end < rest.size() ? end + 1 : end);
  return part;
}

ParsedPath parse(std::wstring_view path) {
  ParsedPath p;
  std::wstring_view rest = path;
  const auto starts = [&](std::wstring_view s) { return rest.substr(0, s.size()) == s; };
  if (starts(L"\\\\?\\")) {
    rest.remove_prefix(4);
    if (starts(L"UNC\\")) {
      rest.remove_prefix(4);
      p.kind = PrefixKind::VerbatimUnc;
      p.prefix = std::wstring(take_component(rest)) + L'\\' + std::wstring(take_component(rest));
      p.has_root = true;
    } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == L':' && (rest.size() == 2 || rest[2] == L'\\')) {
      p.kind = PrefixKind::VerbatimDisk;
      p.prefix = std::wstring(1, ascii_upper(rest[0]));
      rest.remove_prefix(2);
    } else {
      p.kind = PrefixKind::Verbatim;
      p.prefix = take_component(rest);
      p.has_root = true;
    }
  } else if (starts(L"\\\\.\\")) {
    rest.remove_prefix(4);
    p.kind = PrefixKind::Device;
    p.prefix = take_component(rest);
    p.has_root = true;
  } else if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1]) && (rest.size() == 2 || !is_separator(rest[2]))) {
    rest.remove_prefix(2);
    p.kind = PrefixKind::Unc;
    // take_component splits at either separator, so "//srv/share" and "\\srv\share" give the same
    // prefix text "srv\share".
    p.prefix = std::wstring(take_component(rest)) + L'\\' + std::wstring(take_component(rest));
    p.has_root = true;
  } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == L':') {
    p.kind = PrefixKind::Disk;
    p.prefix = std::wstring(1, ascii_upper(rest[0]));
    rest.remove_prefix(2);
  }
  // Only these kinds can still have a root separator ahead in rest, because the others have
  // already set has_root. "C:x" stays relative to the drive, while "C:\x" is rooted.
  if (p.kind == PrefixKind::None || p.kind == PrefixKind::Disk || p.kind == PrefixKind::VerbatimDisk) {
    if (!rest.empty() && is_separator(rest[0])) {
      p.has_root = true;
      rest.remove_prefix(1);
    }
  }
  bool first = true;
  while (!rest.empty()) {
    const std::wstring_view part = take_component(rest);
    // A leading "." of a relative path is kept; elsewhere "." and empty parts carry nothing.
    const bool keep = !part.empty() && (part != L"." || (first && !p.has_root));
    if (keep) p.components.push_back(part);
    first = false;
  }
  return p;
}

}  // namespace

bool exe_paths_equal(std::wstring_view a, std::wstring_view b) { return parse(a) == parse(b); }
