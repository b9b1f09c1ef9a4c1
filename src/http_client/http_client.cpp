/*
 * A small GET client on WinHTTP whose deadlines are enforced by the caller rather than by the
 * stack. build_http_client opens one session, either with a named proxy or with no proxy and a
 * lookup for each request, and sets the stack's time-outs above the deadlines. http_get opens a
 * connection and a request, applies the redirect and proxy options, and waits for the response
 * head on a worker thread. read_body then reads the body the same way. Each response holds its
 * exchange, which holds the session through a shared pointer. When a deadline passes, the exchange
 * is abandoned and its request handle is closed.
 */
#include "http_client/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "base/utf.h"
#include "system/system_error.h"

struct HttpSession {
  HINTERNET handle = nullptr;
  std::optional<ProxySources> lookup;  // set when each request looks its proxy up
  HttpLimits limits;

  // The session handle closes only when the last client, response or left-behind worker that holds
  // this session lets go of it.
  ~HttpSession() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// One request with its connection. A worker thread may still use it after the caller has
// given up, so both share it; the request handle is closed exactly once.
struct HttpExchange {
  std::shared_ptr<HttpSession> session;
  HINTERNET connection = nullptr;
  // This is atomic so that abandon, on the caller's thread, and the destructor can both try to
  // close it; the exchange to null lets only one of them do so.
  std::atomic<HINTERNET> request{nullptr};
  // Read by the worker between calls, so a worker that outlived its caller goes no further.
  std::atomic<bool> abandoned{false};

  // Where the stack supports it, closing the handle also cancels the call that waits on it.
  void abandon() {
    abandoned = true;
    if (HINTERNET r = request.exchange(nullptr)) WinHttpCloseHandle(r);
  }
  ~HttpExchange() {
    if (HINTERNET r = request.exchange(nullptr)) WinHttpCloseHandle(r);
    // Closed after the request, because the request was opened on this connection.
    if (connection) WinHttpCloseHandle(connection);
  }
};

namespace {

std::string call_failed(const char* call) { return std::string(call) + ": " + winhttp_error_text(GetLastError()); }

std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // Whole seconds are shown when the limit is exact: 30000 gives "30 s" and 1500 gives "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

DWORD clamp_ms(std::chrono::milliseconds limit) {
  // Clamped to 1 through 0x7FFF0000 so that adding the 5000 ms margin still fits a positive int. A
  // limit of 0 becomes 1, which gives a stack time-out of 5001 ms.
  return static_cast<DWORD>(std::clamp<long long>(limit.count(), 1, 0x7FFF0000));  // room for the margin
}

// The stack's own time-outs do not cover every wait (under Wine the wait for the response head
// has none, and closing the handle does not end a blocked call), so the wait runs on a worker
// thread and the caller stops waiting at the deadline. A worker left behind ends with its call.
template <class T>
std::optional<T> run_within(std::chrono::milliseconds limit, std::function<T()> work) {
  // The promise is shared so that a detached worker that outlives the caller still has a place to
  // put its value; the value is then simply never read.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  std::thread([promise, work = std::move(work)] { promise->set_value(work()); }).detach();
  // On time-out this returns none while the work keeps running; the caller must make that work
  // stop or harmless.
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

std::expected<unsigned, std::string> receive_head(HttpExchange& x) {
  const HINTERNET request = x.request.load();
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return std::unexpected(call_failed("WinHttpSendRequest"));
  // Checked after each blocking call, because after abandonment the request handle loaded above
  // has been closed.
  if (x.abandoned) return std::unexpected("abandoned");
  if (!WinHttpReceiveResponse(request, nullptr)) return std::unexpected(call_failed("WinHttpReceiveResponse"));
  if (x.abandoned) return std::unexpected("abandoned");
  // With the number flag, the status is written as a DWORD, and size gives its byte count.
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(call_failed("WinHttpQueryHeaders"));
  return status;
}

std::expected<std::string, std::string> receive_body(HttpExchange& x) {
  const HINTERNET request = x.request.load();
  std::string body;
  while (!x.abandoned) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return std::unexpected(call_failed("WinHttpQueryDataAvailable"));
    // Zero bytes available marks the end of the body.
    if (available == 0) return body;
    const size_t at = body.size();
    // The body grows by what is available, then shrinks to what was actually read, so it holds
    // only received bytes.
    body.resize(at + available);
    DWORD got = 0;
    if (!WinHttpReadData(request, body.data() + at, available, &got)) return std::unexpected(call_failed("WinHttpReadData"));
    body.resize(at + got);
  }
  return std::unexpected("abandoned");
}

}  // namespace

std::string winhttp_error_text(unsigned long code) {
  // Codes outside the WinHTTP range use the general system text. Codes inside it use winhttp.dll's
  // message table, or the texts below. For example, ERROR_WINHTTP_TIMEOUT with no table gives "The
  // operation timed out (os error 12002)".
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return system_error_text(code);
  std::string text = system_message(code, GetModuleHandleW(L"winhttp.dll"));
  if (text.empty()) {
    // Wine's winhttp.dll has no message table; these are the failures a download meets.
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT: text = "The operation timed out"; break;
      case ERROR_WINHTTP_INVALID_URL: text = "The URL is invalid"; break;
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: text = "The URL scheme is not supported"; break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "The server name could not be resolved"; break;
      case ERROR_WINHTTP_OPERATION_CANCELLED: text = "The operation was cancelled"; break;
      case ERROR_WINHTTP_CANNOT_CONNECT: text = "A connection with the server could not be established"; break;
      case ERROR_WINHTTP_CONNECTION_ERROR: text = "The connection with the server was reset or ended"; break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "The server response could not be parsed"; break;
      case ERROR_WINHTTP_REDIRECT_FAILED: text = "The redirect failed (too many redirects, or one the policy forbids)"; break;
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: text = "The secure connection could not be set up"; break;
      case ERROR_WINHTTP_SECURE_FAILURE: text = "The server certificate is not valid or not trusted"; break;
      default: text = "WinHTTP error"; break;
    }
  }
  return text + " (os error " + std::to_string(code) + ")";
}

std::expected<HttpClient, HttpBuildError> build_http_client(const HttpClientSettings& settings) {
  auto session = std::make_shared<HttpSession>();
  session->limits = settings.limits;
  // No user agent: the client sends no headers of its own.
  if (const auto* proxy_text = std::get_if<ExplicitProxy>(&settings.proxy)) {
    // An invalid explicit proxy returns InvalidProxy before any handle is opened.
    const auto proxy = parse_proxy_text(proxy_text->text);
    if (!proxy) return std::unexpected(HttpBuildError{HttpBuildError::Kind::InvalidProxy, proxy.error()});
    session->handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
  } else {
    // With a lookup, the session opens with no proxy, and each request gets its own proxy through
    // WINHTTP_OPTION_PROXY.
    session->lookup = std::get<ProxyLookup>(settings.proxy).sources;
    session->handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!session->handle) return std::unexpected(HttpBuildError{HttpBuildError::Kind::ClientFailed, call_failed("WinHttpOpen")});
  // The stack's own time-outs sit a little beyond our deadlines, so the deadline is what ends a
  // wait and the error says which limit it was.
  constexpr DWORD kStackMarginMs = 5000;
  // Example: response 30 s and body 60 s give head 35000 ms, used for resolve, connect and send,
  // and receive 65000 ms. Receive is never below head, because the receive time-out also covers
  // waiting for the response head.
  const DWORD head = clamp_ms(settings.limits.response) + kStackMarginMs;
  const DWORD receive = std::max(head, clamp_ms(settings.limits.body) + kStackMarginMs);
  if (!WinHttpSetTimeouts(session->handle, static_cast<int>(head), static_cast<int>(head), static_cast<int>(head),
                          static_cast<int>(receive)))
    return std::unexpected(HttpBuildError{HttpBuildError::Kind::ClientFailed, call_failed("WinHttpSetTimeouts")});
  return HttpClient{session};
}

std::expected<HttpResponse, std::string> http_get(const HttpClient& client, std::wstring_view url) {
  const std::wstring address(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 make WinHttpCrackUrl point into address instead of copying, so address must
  // outlive parts.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return std::unexpected(call_failed("WinHttpCrackUrl"));
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (!secure && parts.nScheme != INTERNET_SCHEME_HTTP) return std::unexpected("only http and https addresses can be fetched");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) + std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  if (host.empty()) return std::unexpected("the address names no host");

  const HttpSession& session = *client.session;
  auto x = std::make_shared<HttpExchange>();
  x->session = client.session;
  // The port is the one in the URL, or the scheme's default when the URL gives none.
  x->connection = WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0);
  if (!x->connection) return std::unexpected(call_failed("WinHttpConnect"));
  x->request = WinHttpOpenRequest(x->connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (!x->request.load()) return std::unexpected(call_failed("WinHttpOpenRequest"));
  DWORD redirects = session.limits.max_redirects;
  if (!WinHttpSetOption(x->request.load(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects))
    return std::unexpected(call_failed("WinHttpSetOption(WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS)"));
  if (session.lookup) {
    // The proxy is looked up by scheme and host. When none is found, the request goes direct
    // through the session's no-proxy setting.
    if (auto proxy = looked_up_proxy(*session.lookup, secure ? "https" : "http", utf16_to_utf8_lossy(host))) {
      WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->data(), nullptr};
      if (!WinHttpSetOption(x->request.load(), WINHTTP_OPTION_PROXY, &info, sizeof info))
        return std::unexpected(call_failed("WinHttpSetOption(WINHTTP_OPTION_PROXY)"));
    }
  }

  // The lambda holds x by shared pointer, so the exchange outlives this call while the worker is
  // still blocked.
  auto head = run_within<std::expected<unsigned, std::string>>(session.limits.response, [x] { return receive_head(*x); });
  if (!head) {
    x->abandon();
    return std::unexpected("no response from the server within " + duration_text(session.limits.response));
  }
  // Errors from the worker are passed through. Any status the server sends, 404 or 500 included,
  // is returned as a response.
  if (!*head) return std::unexpected(head->error());
  // The response keeps the exchange, so read_body continues on the same request handle.
  return HttpResponse{**head, x};
}

std::expected<std::string, std::string> read_body(HttpResponse& response) {
  const auto limit = response.exchange->session->limits.body;
  auto x = response.exchange;
  // The body deadline starts here, separate from the head deadline: a response read later gets the
  // full body limit from that point.
  auto body = run_within<std::expected<std::string, std::string>>(limit, [x] { return receive_body(*x); });
  if (!body) {
    // Abandoning closes the request, so any further read on this response fails.
    x->abandon();
    return std::unexpected("the body was not read within " + duration_text(limit));
  }
  return std::move(*body);
}
