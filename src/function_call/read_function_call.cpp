// Reading a request text as a FunctionCall: "function" names the variant (a string, or an
// object with that name as its only member and null as its value), "args" holds its fields.
// All other members are skipped; the two may come in either order.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "function_call/function_call.h"
#include "function_call/json_events.h"
#include "function_call/json_text.h"
#include "function_call/request_sinks.h"

namespace {

// Texts used to name the request and its "function" member in error messages.
constexpr std::string_view CALL_DESCRIPTION = "adjacently tagged enum FunctionCall";
constexpr std::string_view NAME_DESCRIPTION = "variant identifier";

const CallRow& row_of(size_t variant) { return CALLS[variant]; }

// A linear search in table order; the first row with this wire name wins. The name is compared
// after unescaping.
std::optional<size_t> variant_of_wire_name(std::string_view name) {
  for (size_t i = 0; i < CALLS.size(); ++i) {
    if (CALLS[i].wire == name) return i;
  }
  return std::nullopt;
}

std::string unknown_variant_message(std::string_view name) {
  std::string message = "unknown variant `";
  // Escaping keeps quotes and control characters in the page's name from breaking the message.
  // Every wire name follows, in table order, e.g. "unknown variant `x`, expected one of `a`, `b`".
  message += json_escaped(name);
  message += "`, expected one of ";
  for (size_t i = 0; i < CALLS.size(); ++i) {
    if (i > 0) message += ", ";
    message += '`';
    message += CALLS[i].wire;
    message += '`';
  }
  return message;
}

std::string args_description(size_t variant) {
  return "struct variant FunctionCall::" + std::string(row_of(variant).name);
}

std::string_view expected_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "a string";
    case FieldKind::Boolean: return "a boolean";
    case FieldKind::TextList: return "a list of strings";
  }
  // Reached only for a value outside the enum.
  return "";
}

using FieldValue = std::variant<std::string, bool, std::vector<std::string>>;
using FieldSlots = std::array<std::optional<FieldValue>, 2>;

// A field's value as its struct holds it; an absent optional list is empty.
template <FieldKind kind>
auto take(std::optional<FieldValue>& slot) {
  // Text and Boolean read the slot as set, so build_call must run only after finish has checked
  // the fields. A list alone tolerates an empty slot.
  if constexpr (kind == FieldKind::Text) {
    return std::get<std::string>(std::move(*slot));
  } else if constexpr (kind == FieldKind::Boolean) {
    return std::get<bool>(*slot);
  } else {
    return slot ? std::get<std::vector<std::string>>(std::move(*slot)) : std::vector<std::string>{};
  }
}

// The struct of the call in row `variant`, its fields taken in the row's order.
template <size_t variant>
FunctionCall build_call(FieldSlots& slots) {
  using Call = std::variant_alternative_t<variant, FunctionCall>;
  constexpr CallRow row = CALLS[variant];
  // Ties the row's field count to the size of the struct's fields() tuple, so the table and the
  // struct cannot disagree on how many fields there are.
  static_assert(std::tuple_size_v<decltype(std::declval<const Call&>().fields())> == row.field_count);
  return [&]<size_t... field>(std::index_sequence<field...>) {
    // Expands each field index into take<kind>(slots[index]). The struct is built from these in
    // the row's order, which must therefore match the struct's member order.
    return FunctionCall(std::in_place_index<variant>, Call{take<row.fields[field].kind>(slots[field])...});
  }(std::make_index_sequence<row.field_count>{});
}

FunctionCall build_call(size_t variant, FieldSlots& slots) {
  // One builder per variant, made at compile time, turns a runtime index into a call of
  // build_call<v>. variant must be below CALLS.size().
  static constexpr auto builders = []<size_t... v>(std::index_sequence<v...>) {
    return std::array<FunctionCall (*)(FieldSlots&), sizeof...(v)>{&build_call<v>...};
  }(std::make_index_sequence<CALLS.size()>{});
  return builders[variant](slots);
}

// Reads the value of "args" for a known variant.
class ArgsSink : public JsonEventSink {
 public:
  // shape_ refers to a row of CALLS, which lives for the whole program.
  ArgsSink(std::string_view text, size_t variant) : text_(text), variant_(variant), shape_(row_of(variant)) {}

  // Set only by finish, at the closing brace of "args".
  std::optional<FunctionCall> call;

  std::optional<std::string> on_event(const JsonEvent& event) override {
    switch (mode_) {
      case Mode::Start:
        if (event.kind != JsonEventKind::StartObject) {
          return fail("invalid type: " + describe_json_value(event) + ", expected " + args_description(variant_), event);
        }
        mode_ = Mode::Member;
        return std::nullopt;
      case Mode::Member:
        if (event.kind == JsonEventKind::EndObject) return finish(event);
        // A key is matched by name against the row's fields. An unknown name is skipped with its
        // whole value.
        for (size_t i = 0; i < shape_.field_count; ++i) {
          if (shape_.fields[i].name != event.text) continue;
          // A slot is set as soon as a value is accepted, and for a list already at its opening
          // bracket, so a second member of the same name fails here.
          if (slots_[i]) return fail("duplicate field `" + std::string(event.text) + "` in " + args_description(variant_), event);
          field_ = i;
          mode_ = Mode::FieldValue;
          return std::nullopt;
        }
        skipped_ = {};
        mode_ = Mode::Skip;
        return std::nullopt;
      case Mode::FieldValue: return field_value(event);
      // Only strings may be items. A nested array or object, or any other value, fails at its
      // first event.
      case Mode::ListItem:
        if (event.kind == JsonEventKind::EndArray) {
          mode_ = Mode::Member;
        } else if (event.kind == JsonEventKind::String) {
          std::get<std::vector<std::string>>(*slots_[field_]).emplace_back(event.text);
        } else {
          return fail("invalid type: " + describe_json_value(event) + ", expected a string as element of " +
                          field_context(),
                      event);
        }
        return std::nullopt;
      case Mode::Skip:
        if (skipped_.step(event)) mode_ = Mode::Member;
        return std::nullopt;
      case Mode::Done: break;
    }
    // Reached only in Done: an event after the closing brace of "args".
    return fail("unexpected value after " + args_description(variant_), event);
  }

 private:
  enum class Mode { Start, Member, FieldValue, ListItem, Skip, Done };

  std::string field_context() const {
    return "field `" + std::string(shape_.fields[field_].name) + "` of " + args_description(variant_);
  }

  std::optional<std::string> fail(const std::string& message, const JsonEvent& event) const {
    return message + at_position(text_, event.offset);
  }

  std::optional<std::string> field_value(const JsonEvent& event) {
    const FieldKind kind = shape_.fields[field_].kind;
    if (kind == FieldKind::Text && event.kind == JsonEventKind::String) {
      slots_[field_] = std::string(event.text);
    } else if (kind == FieldKind::Boolean && event.kind == JsonEventKind::Boolean) {
      slots_[field_] = event.boolean;
    } else if (kind == FieldKind::TextList && event.kind == JsonEventKind::StartArray) {
      slots_[field_] = std::vector<std::string>{};
      mode_ = Mode::ListItem;
      return std::nullopt;
    } else {
      std::string found = describe_json_value(event);
      // For a secret field, "number `123`" becomes "number" and "boolean `true`" becomes
      // "boolean". Texts without " `", such as "string", have npos clamped to their size, so
      // nothing is erased.
      if (shape_.fields[field_].secret) found.erase(std::min(found.find(" `"), found.size()));  // "number", not the number
      return fail("invalid type: " + found + ", expected " + std::string(expected_of(kind)) + " for " + field_context(),
                  event);
    }
    mode_ = Mode::Member;
    return std::nullopt;
  }

  // Required fields are checked in row order; the first one missing is reported at the closing
  // brace's position.
  std::optional<std::string> finish(const JsonEvent& event) {
    for (size_t i = 0; i < shape_.field_count; ++i) {
      if (shape_.fields[i].required && !slots_[i]) {
        return fail("missing field `" + std::string(shape_.fields[i].name) + "` in " + args_description(variant_),
                    event);
      }
    }
    call = build_call(variant_, slots_);
    mode_ = Mode::Done;
    return std::nullopt;
  }

  std::string_view text_;
  size_t variant_;
  const CallRow& shape_;
  Mode mode_ = Mode::Start;
  FieldSlots slots_;
  // The row index of the field whose value is awaited, in FieldValue and ListItem modes.
  size_t field_ = 0;
  JsonValueTracker skipped_;
};

// Reads the whole request. The value of "args" is only followed here and its place in the text
// kept; once the variant is known as well, that part of the text is read by ArgsSink.
class CallSink : public CallReading {
 public:
  explicit CallSink(std::string_view text) : text_(text) {}

  // Known as soon as a valid "function" has been read, whether or not "args" has been read yet.
  std::optional<size_t> variant() const override { return variant_; }
  // True from the "args" key onward, even before its value is complete.
  bool args_begun() const override { return args_seen_; }

  std::optional<std::string> on_event(const JsonEvent& event) override {
    switch (mode_) {
      case Mode::Start:
        if (event.kind != JsonEventKind::StartObject) {
          return fail("invalid type: " + describe_json_value(event) + ", expected " + std::string(CALL_DESCRIPTION),
                      event);
        }
        mode_ = Mode::Member;
        return std::nullopt;
      case Mode::Member: return member(event);
      case Mode::Name: return name(event);
      // The object form `{"name": null}`: its key must be a known wire name, its value null, and
      // nothing may follow.
      case Mode::NameObjectKey:
        if (event.kind == JsonEventKind::EndObject) {
          return fail("invalid value: empty object, expected " + std::string(NAME_DESCRIPTION), event);
        }
        if (const auto variant = variant_of_wire_name(event.text)) {
          named_variant_ = *variant;
          mode_ = Mode::NameObjectValue;
          return std::nullopt;
        }
        return fail(unknown_variant_message(event.text), event);
      case Mode::NameObjectValue:
        if (event.kind != JsonEventKind::Null) {
          return fail("invalid type: " + describe_json_value(event) + ", expected null as the value of `" +
                          std::string(CALLS[named_variant_].wire) + "` in the " +
                          std::string(NAME_DESCRIPTION),
                      event);
        }
        mode_ = Mode::NameObjectEnd;
        return std::nullopt;
      case Mode::NameObjectEnd:
        if (event.kind != JsonEventKind::EndObject) {
          return fail("invalid length: more than one member, expected " + std::string(NAME_DESCRIPTION) +
                          " (an object with exactly one member)",
                      event);
        }
        // The variant is taken only after the closing brace confirms that the object has exactly
        // one member.
        return name_known(named_variant_);
      case Mode::Args:
        // After the first field error, events are no longer passed to args_, but tracker_ still
        // follows them to find the value's end. A syntax error later in "args" therefore still
        // wins.
        if (args_ && !args_error_) args_error_ = args_->on_event(event);
        if (tracker_.step(event)) {
          // One past the closing bracket, or just after a scalar token. For a scalar "args",
          // tracker_ completes on the first event, and ArgsSink then refuses its type.
          args_end_ = value_end(event);
          mode_ = Mode::Member;
          if (args_) return args_done();
          // When "function" has not been read yet, read_args does nothing now; name_known calls it
          // again later.
          return read_args();
        }
        return std::nullopt;
      case Mode::Skip:
        if (tracker_.step(event)) mode_ = Mode::Member;
        return std::nullopt;
      case Mode::Done: break;
    }
    return fail("unexpected value after the request", event);
  }

 private:
  enum class Mode { Start, Member, Name, NameObjectKey, NameObjectValue, NameObjectEnd, Args, Skip, Done };

  std::optional<std::string> fail(const std::string& message, const JsonEvent& event) const {
    return message + at_position(text_, event.offset);
  }

  std::optional<std::string> member(const JsonEvent& event) {
    if (event.kind == JsonEventKind::EndObject) {
      // When both are absent, "function" is the one reported.
      if (!variant_) return fail("missing field `function` in " + std::string(CALL_DESCRIPTION), event);
      if (!args_seen_) return fail("missing field `args` in " + std::string(CALL_DESCRIPTION), event);
      mode_ = Mode::Done;
      return std::nullopt;
    }
    if (event.text == "function") {
      if (function_seen_) return fail("duplicate field `function` in " + std::string(CALL_DESCRIPTION), event);
      function_seen_ = true;
      mode_ = Mode::Name;
    } else if (event.text == "args") {
      if (args_seen_) return fail("duplicate field `args` in " + std::string(CALL_DESCRIPTION), event);
      args_seen_ = true;
      // The key's offset lies just after its name; skipping white space and the colon gives the
      // first byte of the value, where the later reading of the slice starts.
      args_begin_ = member_value_start(text_, event.offset);
      tracker_ = {};
      mode_ = Mode::Args;
      // With the call known, its fields are read as they come; else the text is read again
      // once it is.
      if (variant_) args_.emplace(text_, *variant_);
    } else {
      tracker_ = {};
      mode_ = Mode::Skip;
    }
    return std::nullopt;
  }

  std::optional<std::string> name(const JsonEvent& event) {
    if (event.kind == JsonEventKind::StartObject) {
      mode_ = Mode::NameObjectKey;
      return std::nullopt;
    }
    if (event.kind != JsonEventKind::String) {
      return fail("invalid type: " + describe_json_value(event) + ", expected " + std::string(NAME_DESCRIPTION), event);
    }
    if (const auto variant = variant_of_wire_name(event.text)) return name_known(*variant);
    return fail(unknown_variant_message(event.text), event);
  }

  // The name may come after "args"; in that case read_args now reads the kept slice.
  std::optional<std::string> name_known(size_t variant) {
    variant_ = variant;
    mode_ = Mode::Member;
    return read_args();
  }

  // An error of the fields counts only once "args" has been read whole: a fault of the JSON
  // inside it comes first, as it would for a value read after the call's name.
  std::optional<std::string> args_done() {
    // The error is moved out, leaving call unset.
    if (args_error_) return std::move(args_error_);
    call = std::move(args_->call);
    return std::nullopt;
  }

  // Runs once both the variant and the complete "args" value are known.
  std::optional<std::string> read_args() {
    // Acts only when the variant and the end of "args" are both known and no call has been built
    // yet.
    if (!variant_ || !args_end_ || call) return std::nullopt;
    ArgsSink args(text_, *variant_);
    // read_json_events adds args_begin_ to its positions, so messages from this second pass still
    // point into the whole text. A failure here is returned as this sink's error, which stops the
    // outer reading. Example: `{"args":{"a":"x"},"function":"f"}` reads args here.
    if (auto read = read_json_events(text_, args_begin_, *args_end_, args); !read) return std::move(read.error());
    call = std::move(args.call);
    return std::nullopt;
  }

  std::string_view text_;
  Mode mode_ = Mode::Start;
  bool function_seen_ = false;
  bool args_seen_ = false;
  std::optional<size_t> variant_;
  // Holds the variant from the object form until its closing brace is confirmed.
  size_t named_variant_ = 0;
  size_t args_begin_ = 0;
  // Empty until the value of "args" is complete.
  std::optional<size_t> args_end_;
  // Present only when "function" came before "args"; its fields are then read as the events pass.
  std::optional<ArgsSink> args_;
  std::optional<std::string> args_error_;
  JsonValueTracker tracker_;
};

}  // namespace

// The same sink, for a caller that feeds it events itself.
std::unique_ptr<CallReading> call_reading(std::string_view text) { return std::make_unique<CallSink>(text); }

std::expected<FunctionCall, std::string> read_function_call(std::string_view utf8_text) {
  CallSink sink(utf8_text);
  if (auto read = read_json_events(utf8_text, 0, utf8_text.size(), sink); !read) {
    return std::unexpected(std::move(read.error()));
  }
  // call is set either by args_done or by read_args. Reading can succeed without it only if the
  // request's end was never reached.
  if (!sink.call) return std::unexpected(std::string("the request was not read to its end"));
  return std::move(*sink.call);
}
