#include "create_window/local_api_handler.h"

#include "base/log.h"
#include "base/settings.h"
#include "function_call/local_api_calls.h"
#include "system/system_error.h"
#include "webview2/webview2.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::create_window";

}  // namespace

HRESULT handle_web_message(PageMessage& message, WindowOps& windows, SharedDb connection) {
  windows.record_activity();
  const auto text = message.text();
  if (!text) return text.error();

  Request request = read_request(*text);
  const std::string received = "Received message: " + request.log_text;
  if (!request.call || !request.call_id) {
    log_debug(kTarget, received);
    log_error(kTarget, !request.call ? "Failed to parse call: " + request.call.error()
                                     : "Failed to parse call_id: " + request.call_id.error());
    return S_OK;
  }
  const FunctionCall& call = *request.call;
  const std::int64_t call_id = request.call_id->call_id;
  // One write for both lines: each write is a system call that the page's reply waits for.
  log_records(LogLevel::Debug, kTarget,
              {received, "Parsed call(" + std::to_string(call_id) + "): " + fmt_function_call_debug(call)});
  if (!connection) {  // the reference is held until the reply is posted
    log_error(kTarget, "No sqlite connection available");
    return S_OK;
  }

  // Judged by the document that posted the message, not by whatever the browser shows now.
  const std::wstring posted_from = message.posted_from();
  ReplyOutcome outcome = execute_function_call(call, posted_from, connection.get(), windows);
  if (!outcome) log_error(kTarget, "Failed to execute call: " + outcome.error());
  const bool succeeded = outcome.has_value();
  std::string reply = write_reply(call_id, std::move(outcome));
  if (succeeded) {
    const bool secret = std::holds_alternative<GetEncryptedValue>(call);
    log_debug(kTarget, "Sending result: " + (secret ? "{\"callId\":" + std::to_string(call_id) + "}" : reply));
  }

  // The reply goes only to a document that may have it: not to one the sender navigated to.
  if (is_allowed_origin(posted_from, SERVICE_HOST_W) && !is_allowed_origin(message.current_source(), SERVICE_HOST_W)) {
    log_error(kTarget, "Reply dropped: sender navigated away");
    return S_OK;
  }
  // Into the very document that asked, or nowhere: another document of the same window
  // (one that committed meanwhile, of any origin) never sees it.
  const auto sent = [](HRESULT hr) {
    if (hr == kDocumentGone)
      log_error(kTarget, "Reply dropped: the document that asked is gone");
    else if (FAILED(hr))
      log_error(kTarget, "Failed to send result: " + hresult_text(hr));
  };
  if (const HRESULT hr = message.post_reply(reply, sent); FAILED(hr)) sent(hr);
  keep_reply_buffer(std::move(reply));  // sent by now: the layer writes it out within the call
  return S_OK;
}
