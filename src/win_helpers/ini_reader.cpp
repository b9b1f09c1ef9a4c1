/*
 * Parses INI text. The bytes are decoded from UTF-8 into code points, and a Cursor walks them,
 * keeping a 1-based line and column for errors. parse_ini turns headers, comments and key-value
 * lines into sections of trimmed entries. ini_lookup then finds a value by exact section and key.
 * Parsing stops at the first problem and reports the position where the faulty item began.
 */
#include "win_helpers/ini_reader.h"

#include "base/utf.h"
#include "base/white_space.h"

namespace {


bool is_line_end(char32_t c) { return c == '\n' || c == '\r'; }

std::string trimmed(const std::u32string& text) {
  size_t b = 0, e = text.size();
  while (b < e && is_unicode_white_space(text[b])) ++b;
  while (e > b && is_unicode_white_space(text[e - 1])) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) append_utf8(out, text[i]);
  return out;
}

class Cursor {
 public:
  explicit Cursor(std::u32string text) : text_(std::move(text)) {}
  bool at_end() const { return pos_ >= text_.size(); }
  char32_t peek() const { return text_[pos_]; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // Only '\n' starts a new line, so a '\r' before it counts as one more column.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }
  IniError error_here(std::string what) const { return {line_, column_, std::move(what)}; }

 private:
  std::u32string text_;
  std::size_t pos_ = 0, line_ = 1, column_ = 1;
};

// Collects characters until `stop` holds for one (not consumed) or the text ends.
template <class Stop>
std::u32string take_until(Cursor& c, Stop stop) {
  std::u32string out;
  while (!c.at_end() && !stop(c.peek())) {
    out += c.peek();
    c.advance();
  }
  return out;
}

std::expected<std::u32string, IniError> decode(std::string_view bytes) {
  // A leading UTF-8 byte order mark is dropped so it does not become part of the first key.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const long cp = decode_utf8_at(bytes, pos);
    if (cp < 0) return std::unexpected(IniError{0, 0, "the file is not valid UTF-8 (byte " + std::to_string(pos) + ")"});
    out += static_cast<char32_t>(cp);
  }
  return out;
}

}  // namespace

std::string ini_error_text(const IniError& e) {
  if (e.line == 0) return e.what;
  return "line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ": " + e.what;
}

std::expected<IniDocument, IniError> parse_ini(std::string_view bytes) {
  auto text = decode(bytes);
  if (!text) return std::unexpected(text.error());
  Cursor c(std::move(*text));
  IniDocument doc;
  // This first, unnamed section holds the entries that come before any header.
  doc.sections.push_back({});

  while (true) {
    while (!c.at_end() && is_unicode_white_space(c.peek())) c.advance();
    if (c.at_end()) break;
    const char32_t first = c.peek();

    if (first == ';' || first == '#') {
      // Whitespace was skipped just before, so a comment character indented by even one space is
      // an error rather than a comment.
      if (c.column() != 1) return std::unexpected(c.error_here("a comment may only start in the first column"));
      take_until(c, [](char32_t ch) { return ch == '\n'; });
      continue;
    }

    if (first == '[') {
      // The error is built before advancing so that it points at the '[' rather than where the
      // text ran out.
      const IniError open = c.error_here("the section header has no closing \"]\"");
      c.advance();
      const std::u32string name = take_until(c, [](char32_t ch) { return ch == ']'; });
      if (c.at_end()) return std::unexpected(open);
      c.advance();
      doc.sections.push_back({trimmed(name), {}});
      continue;
    }

    if (first == '=' || first == ':') return std::unexpected(c.error_here("\"=\" or \":\" without a key before it"));
    const IniError key_start = c.error_here("the key is not followed by \"=\" or \":\"");
    // The key runs to the first '=' or ':' and does not stop at a line end.
    const std::u32string key = take_until(c, [](char32_t ch) { return ch == '=' || ch == ':'; });
    if (c.at_end()) return std::unexpected(key_start);
    c.advance();

    while (!c.at_end() && is_unicode_white_space(c.peek()) && !is_line_end(c.peek())) c.advance();
    std::u32string value;
    // A quoted value is taken verbatim up to the same quote character, then the rest of the line
    // is appended, e.g. key = 'a=b' c gives "a=b c" after trimming.
    if (!c.at_end() && (c.peek() == '"' || c.peek() == '\'')) {
      const char32_t quote = c.peek();
      const IniError open = c.error_here("the quoted value has no closing quote");
      c.advance();
      value = take_until(c, [quote](char32_t ch) { return ch == quote; });
      if (c.at_end()) return std::unexpected(open);
      c.advance();
    }
    value += take_until(c, is_line_end);
    doc.sections.back().entries.push_back({trimmed(key), trimmed(value)});
  }
  return doc;
}

std::optional<std::string> ini_lookup(const IniDocument& doc, std::string_view section,
                                      std::string_view key) {
  for (const IniSection& s : doc.sections) {
    // Sections without a name never match, and names are compared case-sensitively.
    if (!s.name || *s.name != section) continue;
    for (const IniEntry& e : s.entries)
      if (e.key == key) return e.value;
    return std::nullopt;  // only the first section of that name is looked at
  }
  return std::nullopt;
}
