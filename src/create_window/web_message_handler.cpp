#include "create_window/web_message_handler.h"

#include <variant>

#include "base/log.h"
#include "base/settings.h"
#include "base/utf.h"
#include "create_window/browser_window.h"
#include "create_window/local_api_dispatch.h"
#include "create_window/webview_setup.h"
#include "function_call/local_api_calls.h"

namespace {

constexpr std::string_view kTarget = "desktop_client::create_window";

}  // namespace

HRESULT on_web_message_received(HWND window, std::shared_ptr<CoreWebView2> sender,
                                std::shared_ptr<CoreWebView2WebMessageReceivedEventArgs> args) {
  record_activity(window);
  std::wstring wide;
  if (const HRESULT hr = args->TryGetWebMessageAsString(&wide); FAILED(hr)) return hr;
  const auto text = utf16_to_utf8(wide);
  if (!text) return E_FAIL;

  log_debug(kTarget, "Received message: " + message_text_for_log(*text));
  const auto call = read_function_call(*text);
  if (!call) {
    log_error(kTarget, "Failed to parse call: " + call.error());
    return S_OK;
  }
  const auto call_id = read_call_id(*text);
  if (!call_id) {
    log_error(kTarget, "Failed to parse call_id: " + call_id.error());
    return S_OK;
  }
  log_debug(kTarget, "Parsed call(" + std::to_string(call_id->call_id) + "): " + fmt_function_call_debug(*call));
  const SharedDb connection = db_connection();  // held until the reply is posted
  if (!connection) {
    log_error(kTarget, "No sqlite connection available");
    return S_OK;
  }

  // Judged by the document that posted the message, not by whatever the browser shows now.
  std::wstring posted_from;
  if (FAILED(args->get_Source(&posted_from))) posted_from.clear();
  const ReplyOutcome outcome = execute_function_call(*call, posted_from, connection.get());
  const std::string reply = write_reply(call_id->call_id, outcome);
  if (outcome) {
    const bool secret = std::holds_alternative<GetEncryptedValue>(*call);
    log_debug(kTarget, "Sending result: " + (secret ? "{\"callId\":" + std::to_string(call_id->call_id) + "}" : reply));
  } else {
    log_error(kTarget, "Failed to execute call: " + outcome.error());
  }

  // The reply goes only to a document that may have it: not to one the sender navigated to.
  std::wstring current;
  if (FAILED(sender->get_Source(&current))) current.clear();
  if (is_allowed_origin(posted_from, SERVICE_HOST_W) && !is_allowed_origin(current, SERVICE_HOST_W)) {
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
  if (const HRESULT hr = sender->PostWebMessageUtf8ToDocument(*args, reply, sent); FAILED(hr))
    sent(hr);
  return S_OK;
}
