#pragma once
// Whether two Windows paths name the same executable, compared the way the process table is
// matched: component by component, without touching the file system.
#include <string_view>

// Both paths are split at "\" and "/"; empty components and "." after the first are dropped,
// ".." is kept as it is. A drive prefix compares its letter without regard to case; other
// prefixes (UNC server and share, the "\\?\" and "\\.\" forms) compare as text and must be of
// the same kind. Every other component compares unit for unit, so letter case counts.
bool exe_paths_equal(std::wstring_view a, std::wstring_view b);
