// Reading the call number of a request: the member "callId", an integer in the signed 64-bit
// range; every other member is skipped.
#include <charconv>
#include <optional>
#include <utility>

#include "function_call/function_call.h"
#include "function_call/json_events.h"
#include "function_call/request_sinks.h"

namespace {

// Part of every type and range message about callId.
constexpr std::string_view EXPECTED = "a signed 64-bit integer (i64)";

// A state machine over the top-level object. mode_ goes from Start to Member, then to Value or
// Skip for each member and back, and to Done at the object's closing brace.
class CallIdSink : public CallIdReading {
 public:
  explicit CallIdSink(std::string_view text) : text_(text) {}

  std::optional<std::string> on_event(const JsonEvent& event) override {
    switch (mode_) {
      case Mode::Start:
        // The request itself must be an object; any other value fails at its first event.
        if (event.kind != JsonEventKind::StartObject) {
          return fail("invalid type: " + describe_json_value(event) + ", expected struct HasCallId", event);
        }
        mode_ = Mode::Member;
        return std::nullopt;
      case Mode::Member:
        if (event.kind == JsonEventKind::EndObject) {
          if (!call_id) return fail("missing field `callId` in struct HasCallId", event);
          mode_ = Mode::Done;
        } else if (event.text == "callId") {
          // A second "callId" fails once the first has been taken.
          if (call_id) return fail("duplicate field `callId` in struct HasCallId", event);
          mode_ = Mode::Value;
        } else {
          // A fresh tracker starts at depth 0, so step() reports the end of exactly this member's
          // value.
          skipped_ = {};
          mode_ = Mode::Skip;
        }
        return std::nullopt;
      case Mode::Value:
        mode_ = Mode::Member;
        // The mode goes back to Member before the value is checked; an error stops the reading in
        // any case.
        return value(event);
      case Mode::Skip:
        if (skipped_.step(event)) mode_ = Mode::Member;
        return std::nullopt;
      case Mode::Done: break;
    }
    return fail("unexpected value after the request", event);
  }

 private:
  enum class Mode { Start, Member, Value, Skip, Done };

  std::optional<std::string> fail(const std::string& message, const JsonEvent& event) const {
    return message + at_position(text_, event.offset);
  }

  // Only an integer text is an integer; -0 and integers below the range count as floating point
  // numbers, and those are refused like any number with a fraction or an exponent.
  std::optional<std::string> value(const JsonEvent& event) {
    if (event.kind != JsonEventKind::Number) {
      return fail("invalid type: " + describe_json_value(event) + ", expected " + std::string(EXPECTED), event);
    }
    const std::string_view number = event.text;
    const std::string floating = "invalid type: floating point `" + std::string(number) + "`, expected " +
                                 std::string(EXPECTED);
    // Examples: "1.0", "1e3" and "-0" all get the floating point message.
    if (number.find_first_of(".eE") != std::string_view::npos || number == "-0") return fail(floating, event);
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    // A positive text above the int64 maximum gets the out-of-range message. A negative one below
    // the minimum, such as -9223372036854775809, gets the floating point message instead.
    if (error == std::errc::result_out_of_range) {
      if (number.front() == '-') return fail(floating, event);
      return fail("invalid value: integer `" + std::string(number) + "`, out of the range of " + std::string(EXPECTED),
                  event);
    }
    if (error != std::errc() || end != number.data() + number.size()) {
      return fail("invalid number `" + std::string(number) + "`", event);
    }
    call_id = HasCallId{parsed};
    return std::nullopt;
  }

  std::string_view text_;
  Mode mode_ = Mode::Start;
  JsonValueTracker skipped_;
};

}  // namespace

// The same sink, for a caller that feeds it events itself.
std::unique_ptr<CallIdReading> call_id_reading(std::string_view text) { return std::make_unique<CallIdSink>(text); }

std::expected<HasCallId, std::string> read_call_id(std::string_view utf8_text) {
  CallIdSink sink(utf8_text);
  // Errors from the sink come back through read_json_events, already carrying their positions.
  if (auto read = read_json_events(utf8_text, 0, utf8_text.size(), sink); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (!sink.call_id) return std::unexpected(std::string("the request was not read to its end"));
  return *sink.call_id;
}
