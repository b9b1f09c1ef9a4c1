#pragma once
// A JSON text as a flat sequence of events (SAX), read without recursion so that nesting depth
// costs heap memory only. Internal to the request readers.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

enum class JsonEventKind { Null, Boolean, Number, String, StartObject, Key, EndObject, StartArray, EndArray };

struct JsonEvent {
  JsonEventKind kind;
  // String and Key: the unescaped text; Number: the number exactly as written. Valid only
  // during the call that delivers the event.
  std::string_view text;
  bool boolean = false;
  // Position in the whole text: of the bracket for Start/End events, just after the token
  // for the others.
  size_t offset = 0;
};

class JsonEventSink {
 public:
  virtual ~JsonEventSink() = default;
  // Answers an error message (with its position, see at_position) to stop reading.
  virtual std::optional<std::string> on_event(const JsonEvent& event) = 0;
};

// Reads whole_text[begin, end) as exactly one JSON value with optional white space around it,
// feeding every event to sink. Fails with the sink's message or a syntax error. Strings must
// be valid UTF-8 and hold no unpaired surrogate escape.
std::expected<void, std::string> read_json_events(std::string_view whole_text, size_t begin, size_t end,
                                                  JsonEventSink& sink);

// " at line L column C" for a byte offset of the text (both counted from 1, columns in characters).
std::string at_position(std::string_view whole_text, size_t offset);

// Where the value of a member starts, given the offset just after its name: past white space,
// the colon and white space again.
size_t member_value_start(std::string_view whole_text, size_t after_name);

// Where the value that this event completes ends (one past its last character).
inline size_t value_end(const JsonEvent& event) {
  return event.kind == JsonEventKind::EndObject || event.kind == JsonEventKind::EndArray ? event.offset + 1
                                                                                          : event.offset;
}

// Follows one value through its events: step() is true for the event that completes it.
struct JsonValueTracker {
  size_t depth = 0;
  bool step(const JsonEvent& event) {
    switch (event.kind) {
      case JsonEventKind::StartObject:
      case JsonEventKind::StartArray: ++depth; return false;
      case JsonEventKind::EndObject:
      case JsonEventKind::EndArray: return --depth == 0;
      case JsonEventKind::Key: return false;
      default: return depth == 0;
    }
  }
};

// The kind of a value for a message: "null", "boolean `true`", "number `1.5`", "string",
// "object", "array". Strings are not quoted, since they may be secrets.
std::string describe_json_value(const JsonEvent& event);
