#pragma once
// A blocking HTTP client over WinHTTP: the response head within one time limit, the body within
// another, redirects followed up to a limit, server certificates checked against the system's
// trusted roots, and no headers of its own (no user agent).
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "http_client/proxy_address.h"

struct HttpLimits {
  std::chrono::milliseconds response{30000};  // connection, TLS, request, redirects, response head
  std::chrono::milliseconds body{30000};      // the whole body, counted from the start of the read
  unsigned max_redirects = 10;
};

struct ExplicitProxy {
  std::string text;  // every request goes through this one proxy (parse_proxy_text)
};
struct ProxyLookup {
  ProxySources sources = real_proxy_sources();  // looked_up_proxy for each request
};

struct HttpClientSettings {
  std::variant<ProxyLookup, ExplicitProxy> proxy;
  HttpLimits limits;
};

struct HttpBuildError {
  enum class Kind { InvalidProxy, ClientFailed };
  Kind kind;
  std::string text;  // the client's description
};

struct HttpSession;
struct HttpExchange;

struct HttpClient {
  std::shared_ptr<HttpSession> session;
};

struct HttpResponse {
  unsigned status = 0;
  std::shared_ptr<HttpExchange> exchange;
};

std::expected<HttpClient, HttpBuildError> build_http_client(const HttpClientSettings& settings);

// Sends a GET without a body and waits for the response head, redirects followed. The error is
// the client's description of why no response arrived.
std::expected<HttpResponse, std::string> http_get(const HttpClient& client, std::wstring_view url);

// Reads the whole body into memory; the error is the client's description.
std::expected<std::string, std::string> read_body(HttpResponse& response);

// The text of a WinHTTP or system error code with its number: "... (os error N)".
std::string winhttp_error_text(unsigned long code);
