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

namespace {

constexpr std::string_view CALL_DESCRIPTION = "adjacently tagged enum FunctionCall";
constexpr std::string_view NAME_DESCRIPTION = "variant identifier";

enum class FieldKind { Text, Boolean, TextList };

struct FieldShape {
  std::string_view name;
  FieldKind kind;
  bool required;
  bool secret = false;  // the reading errors, which are logged, never quote its value
};

struct VariantShape {
  std::string_view name;
  size_t field_count;
  std::array<FieldShape, 2> fields;
};

// In variant order; fields in declaration order, which is also the order of the missing-field test.
constexpr std::array<VariantShape, std::variant_size_v<FunctionCall>> VARIANTS = {{
    {"ExecDbQuery", 2, {{{"sql", FieldKind::Text, true}, {"params", FieldKind::TextList, false}}}},
    {"Version", 0, {}},
    {"SetOverlayOpen", 1, {{{"open", FieldKind::Boolean, true}}}},
    {"SetClipboardString", 1, {{{"data", FieldKind::Text, true, true}}}},
    {"BeginOverlayWindowDrag", 0, {}},
    {"SetOverlayMinimized", 1, {{{"minimized", FieldKind::Boolean, true}}}},
    {"OpenConfiguration", 1, {{{"configuration", FieldKind::Text, true}}}},
    {"StartFlashing", 0, {}},
    {"StopFlashing", 0, {}},
    {"SetEncryptedValue", 2, {{{"key", FieldKind::Text, true}, {"value", FieldKind::Text, true, true}}}},
    {"GetEncryptedValue", 1, {{{"key", FieldKind::Text, true}}}},
    {"Keepalive", 0, {}},
}};

std::optional<size_t> variant_of_wire_name(std::string_view name) {
  for (size_t i = 0; i < FUNCTION_WIRE_NAMES.size(); ++i) {
    if (FUNCTION_WIRE_NAMES[i] == name) return i;
  }
  return std::nullopt;
}

std::string unknown_variant_message(std::string_view name) {
  std::string message = "unknown variant `";
  message += json_escaped(name);
  message += "`, expected one of ";
  for (size_t i = 0; i < FUNCTION_WIRE_NAMES.size(); ++i) {
    if (i > 0) message += ", ";
    message += '`';
    message += FUNCTION_WIRE_NAMES[i];
    message += '`';
  }
  return message;
}

std::string args_description(size_t variant) {
  return "struct variant FunctionCall::" + std::string(VARIANTS[variant].name);
}

std::string_view expected_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "a string";
    case FieldKind::Boolean: return "a boolean";
    case FieldKind::TextList: return "a list of strings";
  }
  return "";
}

using FieldValue = std::variant<std::string, bool, std::vector<std::string>>;
using FieldSlots = std::array<std::optional<FieldValue>, 2>;

FunctionCall build_call(size_t variant, FieldSlots& slots) {
  const auto text = [&](size_t i) { return std::get<std::string>(std::move(*slots[i])); };
  const auto boolean = [&](size_t i) { return std::get<bool>(*slots[i]); };
  switch (variant) {
    case 0:
      return ExecDbQuery{text(0), slots[1] ? std::get<std::vector<std::string>>(std::move(*slots[1]))
                                           : std::vector<std::string>{}};
    case 1: return Version{};
    case 2: return SetOverlayOpen{boolean(0)};
    case 3: return SetClipboardString{text(0)};
    case 4: return BeginOverlayWindowDrag{};
    case 5: return SetOverlayMinimized{boolean(0)};
    case 6: return OpenConfiguration{text(0)};
    case 7: return StartFlashing{};
    case 8: return StopFlashing{};
    case 9: return SetEncryptedValue{text(0), text(1)};
    case 10: return GetEncryptedValue{text(0)};
    default: return Keepalive{};
  }
}

// Reads the value of "args" for a known variant.
class ArgsSink : public JsonEventSink {
 public:
  ArgsSink(std::string_view text, size_t variant) : text_(text), variant_(variant), shape_(VARIANTS[variant]) {}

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
        for (size_t i = 0; i < shape_.field_count; ++i) {
          if (shape_.fields[i].name != event.text) continue;
          if (slots_[i]) return fail("duplicate field `" + std::string(event.text) + "` in " + args_description(variant_), event);
          field_ = i;
          mode_ = Mode::FieldValue;
          return std::nullopt;
        }
        skipped_ = {};
        mode_ = Mode::Skip;
        return std::nullopt;
      case Mode::FieldValue: return field_value(event);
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
      if (shape_.fields[field_].secret) found.erase(std::min(found.find(" `"), found.size()));  // "number", not the number
      return fail("invalid type: " + found + ", expected " + std::string(expected_of(kind)) + " for " + field_context(),
                  event);
    }
    mode_ = Mode::Member;
    return std::nullopt;
  }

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
  const VariantShape& shape_;
  Mode mode_ = Mode::Start;
  FieldSlots slots_;
  size_t field_ = 0;
  JsonValueTracker skipped_;
};

// Reads the whole request. The value of "args" is only followed here and its place in the text
// kept; once the variant is known as well, that part of the text is read by ArgsSink.
class CallSink : public JsonEventSink {
 public:
  explicit CallSink(std::string_view text) : text_(text) {}

  std::optional<FunctionCall> call;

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
                          std::string(FUNCTION_WIRE_NAMES[named_variant_]) + "` in the " +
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
        return name_known(named_variant_);
      case Mode::Args:
        if (tracker_.step(event)) {
          args_end_ = value_end(event);
          mode_ = Mode::Member;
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
      args_begin_ = member_value_start(text_, event.offset);
      tracker_ = {};
      mode_ = Mode::Args;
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

  std::optional<std::string> name_known(size_t variant) {
    variant_ = variant;
    mode_ = Mode::Member;
    return read_args();
  }

  // Runs once both the variant and the complete "args" value are known.
  std::optional<std::string> read_args() {
    if (!variant_ || !args_end_ || call) return std::nullopt;
    ArgsSink args(text_, *variant_);
    if (auto read = read_json_events(text_, args_begin_, *args_end_, args); !read) return std::move(read.error());
    call = std::move(args.call);
    return std::nullopt;
  }

  std::string_view text_;
  Mode mode_ = Mode::Start;
  bool function_seen_ = false;
  bool args_seen_ = false;
  std::optional<size_t> variant_;
  size_t named_variant_ = 0;
  size_t args_begin_ = 0;
  std::optional<size_t> args_end_;
  JsonValueTracker tracker_;
};

}  // namespace

std::expected<FunctionCall, std::string> read_function_call(std::string_view utf8_text) {
  CallSink sink(utf8_text);
  if (auto read = read_json_events(utf8_text, 0, utf8_text.size(), sink); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (!sink.call) return std::unexpected(std::string("the request was not read to its end"));
  return std::move(*sink.call);
}
