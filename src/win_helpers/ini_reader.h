#pragma once
// The INI reader of the configuration file: a pure function from the file's bytes to its
// sections. Quoted values are recognised, backslashes are ordinary characters, comments start
// only in column 1, repeated sections and keys are all kept.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IniEntry {
  std::string key;
  std::string value;
};

struct IniSection {
  std::optional<std::string> name;  // absent for entries before the first header
  std::vector<IniEntry> entries;
};

struct IniDocument {
  std::vector<IniSection> sections;  // the first one is always the nameless one
};

struct IniError {
  std::size_t line = 0;    // 1-based; 0 when the fault is not at a place (encoding, size)
  std::size_t column = 0;  // 1-based, in characters
  std::string what;
};

std::string ini_error_text(const IniError& error);

// UTF-8 text (one leading byte-order mark skipped) → document, or the first fault.
std::expected<IniDocument, IniError> parse_ini(std::string_view bytes);

// The first entry `key` of the first section named `section`; names compare byte for byte.
std::optional<std::string> ini_lookup(const IniDocument& doc, std::string_view section,
                                      std::string_view key);
