// One pass over a request text that feeds every reader at once: the call, the call number
// and, while it may be needed, the copy that the log shows.
#include <array>

#include "function_call/function_call.h"
#include "function_call/request_sinks.h"

namespace {

constexpr std::string_view STOP = "all readers have failed";

class EveryReader : public JsonEventSink {
 public:
  explicit EveryReader(std::string_view text)
      : call_(call_reading(text)), call_id_(call_id_reading(text)), copy_(log_copy()) {}

  std::optional<std::string> on_event(const JsonEvent& event) override {
    if (copying_) copy_->on_event(event);
    feed(*call_, call_error_, event);
    feed(*call_id_, call_id_error_, event);
    if (call_error_) copying_ = false;
    if (!copy_decided_ && !call_error_ && call_->variant()) decide_copy(*call_->variant());
    if (call_error_ && call_id_error_) {
      stopped_ = true;
      return std::string(STOP);
    }
    return std::nullopt;
  }

  Request finish(std::string_view text, std::expected<void, std::string> read) {
    if (!read && !stopped_) {
      if (!call_error_) call_error_ = read.error();
      if (!call_id_error_) call_id_error_ = std::move(read.error());
    }
    const std::string unread = "the request was not read to its end";
    Request out{std::unexpected(unread), std::unexpected(unread), {}};
    if (call_error_) out.call = std::unexpected(std::move(*call_error_));
    else if (call_->call) out.call = std::move(*call_->call);
    if (call_id_error_) out.call_id = std::unexpected(std::move(*call_id_error_));
    else if (call_id_->call_id) out.call_id = *call_id_->call_id;
    if (!out.call) out.log_text = blank_secret_members(text);
    else if (secret_fields(out.call->index()).empty()) out.log_text = std::string(text);
    else if (copying_) out.log_text = copy_->text();
    else out.log_text = without_secret_fields(text, out.call->index());  // "args" came before "function"
    return out;
  }

 private:
  static void feed(JsonEventSink& reader, std::optional<std::string>& error, const JsonEvent& event) {
    if (!error) error = reader.on_event(event);
  }

  // The copy is needed only for a call with secret fields, and can leave them out only when
  // it knows them before "args" begins.
  void decide_copy(std::size_t variant) {
    copy_decided_ = true;
    const auto secrets = secret_fields(variant);
    if (secrets.empty() || call_->args_begun()) {
      copying_ = false;
      return;
    }
    copy_->leave_out(secrets);
  }

  std::unique_ptr<CallReading> call_;
  std::unique_ptr<CallIdReading> call_id_;
  std::unique_ptr<LogCopy> copy_;
  std::optional<std::string> call_error_, call_id_error_;
  bool copying_ = true;
  bool copy_decided_ = false;
  bool stopped_ = false;
};

}  // namespace

Request read_request(std::string_view utf8_text) {
  EveryReader readers(utf8_text);
  auto read = read_json_events(utf8_text, 0, utf8_text.size(), readers);
  return readers.finish(utf8_text, std::move(read));
}
