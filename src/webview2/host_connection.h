#pragma once
// One loopback TCP connection to the browser host: line-delimited JSON requests with
// replies, and events. A reader thread parses lines and posts them to a message-only window of
// the thread that opened the connection, so every reply and event is handled there, from its
// message loop (modal loops included).
#include <winsock2.h>
#include <windows.h>

#include <rapidjson/document.h>

#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/native_thread.h"
#include "base/unique_socket.h"

class CoreWebView2;
struct DecodedFrame;

struct HostReply {
  bool ok = false;
  std::string error;
  rapidjson::Document body;
};

// Where the host listens and the token it wants, from the environment.
struct HostAddress {
  std::string host;
  unsigned short port = 0;
  std::string token;
};
std::expected<HostAddress, HRESULT> host_address_from_environment();

// A connected socket (TCP_NODELAY), or the failure; waits at most timeout_ms for the connect.
std::expected<unique_socket, HRESULT> open_host_socket(const HostAddress& address, DWORD timeout_ms);

// One request and its reply on the calling thread, without the dispatcher (version query).
// What the host wrote after the reply line goes to after_reply, when given.
std::expected<HostReply, HRESULT> host_request_blocking(SOCKET s, const std::string& line, DWORD timeout_ms,
                                                        std::string* after_reply = nullptr);

// A request line builder: {"id":..,"op":"..", fields...}.
class HostRequest {
 public:
  explicit HostRequest(const char* op);
  HostRequest& field(const char* name, std::string_view utf8);
  HostRequest& field(const char* name, const std::wstring& text);
  HostRequest& field(const char* name, long long value);
  HostRequest& field(const char* name, bool value);
  HostRequest& field(const char* name, const std::vector<std::string>& utf8_texts);  // a list of texts
  HostRequest& number_field(const char* name, double value);  // a non-finite value is sent as 0
  // The "message" text as it is, after the line (which says "bytes": its length), not
  // escaped into it: a large message goes out straight from its own buffer. Only viewed:
  // it must stay until the request is sent.
  HostRequest& message_bytes(std::string_view utf8);
  std::string line(long long id) const;  // with the trailing line feed
  std::string line_without_id() const;   // for a request whose reply nobody reads
  std::string_view bytes_after_line() const { return bytes_after_line_; }

 private:
  std::string line_with_id(const std::string& id) const;
  std::string op_;
  std::vector<std::pair<std::string, std::string>> fields_;  // name → JSON value text
  std::string_view bytes_after_line_;
};

struct Inbox;

struct HostConnection : std::enable_shared_from_this<HostConnection> {
  // `name` says which host this is, in the one error line written when it is lost.
  HostConnection(unique_socket s, std::string token, std::string name = {});
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // Starts the reader; call once, on the thread that will receive replies and events.
  void start();
  // Opens the frame connection with the key of the hello reply: the host's frames then come
  // on a socket and a reader of their own, and never hold up a reply or a message. Without
  // it (it failed: logged) they come on the main connection, as before.
  void attach_frames(const HostAddress& address, const std::string& key);
  // Sends a request; on_reply runs later on the owning thread (failed when the host is gone).
  HRESULT request(const HostRequest& request, std::function<void(HostReply&)> on_reply);
  bool alive() const { return alive_; }
  const std::string& token() const { return token_; }

  // Browser bookkeeping for events: controller id → browser, current document address.
  void register_browser(long long controller, const std::shared_ptr<CoreWebView2>& browser);
  std::wstring source_of(long long controller) const;
  // Drops everything kept for a closed controller: its browser, address, user agent, handlers.
  void forget_browser(long long controller);
  // How many controllers something is kept for (the open ones only, once closed ones are gone).
  size_t controllers_kept() const;
  // The browser's own user agent, as the host reported it when the controller was made.
  std::map<long long, std::wstring> default_user_agents;

  // Handlers registered by browsers for web messages, per controller.
  struct MessageHandler {
    long long token;
    std::function<HRESULT(std::shared_ptr<CoreWebView2>, std::shared_ptr<class CoreWebView2WebMessageReceivedEventArgs>)> fn;
  };
  std::map<long long, std::vector<MessageHandler>> message_handlers;
  // Page frames, per controller, decoded by the reader. Only the newest frame of a
  // controller reaches its handler.
  std::map<long long, std::function<void(DecodedFrame&& frame)>> frame_handlers;
  std::map<long long, std::function<void(std::string_view keyword)>> cursor_handlers;
  // Every other event of a controller (its dialogs, its copies): the event's name and fields.
  std::map<long long, std::function<void(const std::string& event, const rapidjson::Value& fields)>> page_event_handlers;
  long long next_handler_token = 1;

  // Runs on the owning thread when the dispatcher wakes.
  void drain();

 private:
  void handle_line(rapidjson::Document& doc);
  void handle_event(const std::string& name, rapidjson::Document& doc);
  void fail_pending();

  void lose_host();

  unique_socket socket_;
  std::string token_;
  std::string name_;
  std::shared_ptr<Inbox> inbox_;
  NativeThread reader_;
  unique_socket frame_socket_;
  NativeThread frame_reader_;
  NativeThread decoder_;
  bool alive_ = true;  // requests can be sent
  bool lost_ = false;  // the end was seen, and what waited has failed
  long long next_id_ = 1;
  std::map<long long, std::function<void(HostReply&)>> pending_;
  std::map<long long, std::weak_ptr<CoreWebView2>> browsers_;
  std::map<long long, std::wstring> sources_;
  long long serial_ = 0;
};

// The error for calls after the host has gone.
inline constexpr HRESULT kHostGone = HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
