/*
 * Turns a slice of a larger text into a flat run of JsonEvent values for a JsonEventSink, using
 * the RapidJSON SAX reader in iterative mode. Adapter receives the reader's callbacks, gives each
 * event its offset in the whole text (the slice's begin plus the stream position), and keeps the
 * first error it meets so that the reader stops there. read_json_events then chooses which failure
 * to report: a sink or surrogate error first, then a NUL byte, then the reader's own syntax error,
 * each followed by a line and column from at_position. The other helpers describe values and find
 * member values for the request readers.
 */
#include "function_call/json_events.h"

#include <utility>

// The reader reports numbers beyond the range of a double as errors even though they are valid
// JSON; numbers are taken only as raw texts here, so that error is dropped and reading goes on.
// (This file is compiled with -fwrapv: the reader's unused exponent counter may then wrap.)
#define RAPIDJSON_PARSE_ERROR_NORETURN(parseErrorCode, offset)       \
  RAPIDJSON_MULTILINEMACRO_BEGIN                                     \
  if ((parseErrorCode) != ::rapidjson::kParseErrorNumberTooBig) {    \
    SetParseError(parseErrorCode, offset);                           \
  }                                                                  \
  RAPIDJSON_MULTILINEMACRO_END

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace {

// Used both for a surrogate found after unescaping and for the reader's own invalid-surrogate
// code, so the two cases read the same.
constexpr std::string_view UNPAIRED_SURROGATE = "unpaired UTF-16 surrogate in a \\u escape of a string";

// Unescaping gives a lone low surrogate as its three-byte form (ED B0..BF ..); valid input text
// never holds such bytes, so they can only come from an escape.
bool has_encoded_surrogate(std::string_view text) {
  // Bytes are checked in pairs, so the loop stops one byte before the end, and a text shorter than
  // two bytes is never flagged.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    // The mask keeps the top three bits of the second byte, so any byte from A0 to BF after ED
    // matches; this covers the B0..BF form named above.
    if (static_cast<unsigned char>(text[i]) == 0xED && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0) {
      return true;
    }
  }
  return false;
}

// The handler the reader calls; a callback that returns false stops the reader at once.
class Adapter {
 public:
  Adapter(std::string_view whole, size_t base, const rapidjson::MemoryStream& stream, JsonEventSink& sink)
      : whole_(whole), base_(base), stream_(stream), sink_(sink) {}

  // Set by emit or emit_text when reading must stop; stays empty when the reader ends on its own,
  // whether with success or with a syntax error.
  std::optional<std::string> error;

  bool Null() { return emit(JsonEventKind::Null); }
  bool Bool(bool value) { return emit(JsonEventKind::Boolean, {}, value); }
  // With raw number texts the reader calls none of these.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  // With kParseNumbersAsStringsFlag every number comes here as its source text, so digits beyond
  // the range of a double keep their exact form.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return emit(JsonEventKind::Number, {text, length});
  }
  // Strings and keys pass the surrogate check before the sink sees them.
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return emit_text(JsonEventKind::String, {text, length});
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) { return emit_text(JsonEventKind::Key, {text, length}); }
  bool StartObject() { return emit(JsonEventKind::StartObject); }
  bool EndObject(rapidjson::SizeType) { return emit(JsonEventKind::EndObject); }
  bool StartArray() { return emit(JsonEventKind::StartArray); }
  bool EndArray(rapidjson::SizeType) { return emit(JsonEventKind::EndArray); }

 private:
  // The stream counts from the start of the slice; adding base_ (the slice's begin) makes the
  // offset refer to the whole text, as at_position expects.
  size_t offset() const { return base_ + stream_.Tell(); }

  // Any message from the sink is kept in error; the reader continues only when the sink answered
  // nothing.
  bool emit(JsonEventKind kind, std::string_view text = {}, bool boolean = false) {
    error = sink_.on_event(JsonEvent{kind, text, boolean, offset()});
    return !error;
  }

  bool emit_text(JsonEventKind kind, std::string_view text) {
    // The position given is where the reader has got to, not the escape itself.
    if (has_encoded_surrogate(text)) {
      error = "JSON syntax error: " + std::string(UNPAIRED_SURROGATE) + at_position(whole_, offset());
      return false;
    }
    return emit(kind, text);
  }

  std::string_view whole_;
  size_t base_;
  // stream_ and sink_ are references, so an Adapter must not outlive them; in read_json_events all
  // three are locals of the same call.
  const rapidjson::MemoryStream& stream_;
  JsonEventSink& sink_;
};

// RapidJSON's English text loses its final full stop, so the position can follow directly after
// it.
std::string syntax_message(rapidjson::ParseErrorCode code) {
  if (code == rapidjson::kParseErrorStringUnicodeSurrogateInvalid) return std::string(UNPAIRED_SURROGATE);
  std::string text = rapidjson::GetParseError_En(code);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::expected<void, std::string> read_json_events(std::string_view whole_text, size_t begin, size_t end,
                                                  JsonEventSink& sink) {
  const std::string_view part = whole_text.substr(begin, end - begin);
  // The reader takes a NUL character for the end of the text; no JSON text can hold one.
  const size_t nul = part.find('\0');

  // With the iterative flag the reader keeps nesting on a heap stack instead of recursing; the
  // validate flag rejects strings that are not valid UTF-8.
  rapidjson::MemoryStream stream(part.data(), part.size());
  Adapter adapter(whole_text, begin, stream, sink);
  rapidjson::Reader reader;
  constexpr unsigned flags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  const rapidjson::ParseResult result = reader.Parse<flags>(stream, adapter);

  // When the adapter stopped the reader, the reader reports only a termination code; the adapter's
  // own message is the one that counts.
  if (adapter.error) return std::unexpected(std::move(*adapter.error));
  // The reader takes the NUL for the end of the text and never sees what follows. The NUL is
  // blamed when parsing succeeded or failed at or past it. For example, "1\0" parses as 1, and the
  // NUL is reported at column 2. An error that comes before the NUL is reported as itself.
  if (nul != std::string_view::npos && (result || result.Offset() >= nul)) {
    return std::unexpected("JSON syntax error: NUL character in the text" + at_position(whole_text, begin + nul));
  }
  if (!result) {
    return std::unexpected("JSON syntax error: " + syntax_message(result.Code()) +
                           at_position(whole_text, begin + result.Offset()));
  }
  return {};
}

std::string at_position(std::string_view whole_text, size_t offset) {
  // An offset past the end, for example one past a closing bracket at the very end, is reported as
  // the end of the text.
  if (offset > whole_text.size()) offset = whole_text.size();
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(whole_text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

size_t member_value_start(std::string_view whole_text, size_t after_name) {
  constexpr std::string_view skipped = " \t\n\r:";
  // Skips any run of these characters, not exactly one colon. This relies on the text being valid
  // JSON around the member. Example: after `"args"` in `"args" : {`, the result is the offset of
  // `{`.
  const size_t start = whole_text.find_first_not_of(skipped, after_name);
  return start == std::string_view::npos ? whole_text.size() : start;
}

std::string describe_json_value(const JsonEvent& event) {
  switch (event.kind) {
    case JsonEventKind::Null: return "null";
    case JsonEventKind::Boolean: return event.boolean ? "boolean `true`" : "boolean `false`";
    case JsonEventKind::Number: return "number `" + std::string(event.text) + "`";
    case JsonEventKind::String: return "string";
    case JsonEventKind::StartObject: return "object";
    case JsonEventKind::StartArray: return "array";
    // Key and the end events fall here.
    default: return "end of a value";
  }
}
