#include "webview2/host_connection.h"

#include <ws2tcpip.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cmath>
#include <optional>
#include <set>

#include "base/base64.h"
#include "base/log.h"
#include "base/utf.h"
#include "webview2/frame_decoder.h"
#include "webview2/webview2.h"

namespace {

constexpr UINT kWakeMessage = WM_APP + 0x2A1;
constexpr size_t kMaxLineBytes = 512u << 20;
constexpr size_t kKeptBufferBytes = 1u << 20;
constexpr DWORD kFrameConnectTimeoutMs = 5000;

void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string env_text(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got);
  return utf16_to_utf8_lossy(value);
}

HRESULT last_socket_error() { return HRESULT_FROM_WIN32(WSAGetLastError()); }

// The writer's output straight into the string: a large message is escaped into one buffer,
// not into the writer's own and then copied.
struct StringOutput {
  using Ch = char;
  std::string& out;
  void Put(char c) { out.push_back(c); }
  void Flush() {}
};

std::string json_string(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8 + 2);
  StringOutput output{out};
  rapidjson::Writer<StringOutput> writer(output);
  writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
  return out;
}

bool send_all(SOCKET s, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - done, 1 << 20));
    const int n = send(s, bytes.data() + done, chunk, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A line and the bytes after it in one call (one segment for a small message), without
// joining them into a new buffer first.
bool send_all(SOCKET s, std::string_view line, std::string_view after) {
  if (after.empty()) return send_all(s, line);
  if (line.size() > (1u << 20) || after.size() > (1u << 20)) return send_all(s, line) && send_all(s, after);
  WSABUF buffers[2] = {{static_cast<ULONG>(line.size()), const_cast<char*>(line.data())},
                       {static_cast<ULONG>(after.size()), const_cast<char*>(after.data())}};
  DWORD sent = 0;
  if (WSASend(s, buffers, 2, &sent, 0, nullptr, nullptr) != 0) return false;
  // A blocking socket takes all; should it take less, the rest goes the plain way.
  if (sent < line.size()) return send_all(s, line.substr(sent)) && send_all(s, after);
  return send_all(s, after.substr(sent - line.size()));
}

HostReply to_reply(rapidjson::Document& doc) {
  HostReply reply;
  reply.ok = doc.HasMember("ok") && doc["ok"].IsBool() && doc["ok"].GetBool();
  if (doc.HasMember("error") && doc["error"].IsString()) reply.error = doc["error"].GetString();
  reply.body.Swap(doc);
  return reply;
}

}  // namespace

// What the reader thread hands to the owning thread.
struct Inbox {
  std::mutex mutex;
  // Lines as the host wrote them, read again by the owning thread: a parsed document holds a
  // 64 KiB pool of its own, and a page that posts fast can have thousands waiting.
  std::deque<std::string> lines;
  // Controller → the newest document address the host has reported (UTF-8), also while its
  // event still waits in `lines`.
  std::map<long long, std::string> reported_sources;
  // Controller → its newest frame as the host sent it (Base64 JPEG, and the host's number of
  // it), for the decoder thread. A newer one replaces it: the reader never waits for a decode,
  // so messages never wait behind frames.
  struct EncodedFrame {
    std::string jpeg;
    long long number = 0;
  };
  std::map<long long, EncodedFrame> encoded_frames;
  std::condition_variable frame_arrived;
  // Controller → its newest decoded frame (none: it did not decode), for the owning thread,
  // which only paints. Taking one lets the host's browser make the next: see drain().
  std::map<long long, std::optional<DecodedFrame>> frames;
  // Controller → the number of its frame the host still waits to hear was taken: the decoder
  // tells it when it starts on a frame while the owning thread has the one before; else the
  // owning thread does when it takes that one. So the browser makes a frame while the last
  // decodes, and at most one decoded frame ever waits for the owning thread. The number says
  // which frame: those the host has sent since are not taken yet.
  std::map<long long, long long> ack_owed;
  // Whole lines go out one at a time: both threads write to the socket.
  std::mutex send_mutex;
  SOCKET socket = INVALID_SOCKET;
  bool closed = false;
  HWND window = nullptr;
  long long serial = 0;
};

namespace {

// Per UI thread: the layer's message-only window and the connections it serves.
struct Dispatcher {
  HWND window = nullptr;
  std::map<long long, std::weak_ptr<HostConnection>> connections;
  std::set<std::string> lost_hosts;  // each told once, however many windows used it
};
thread_local Dispatcher t_dispatcher;
std::atomic<long long> g_next_serial{1};

LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWakeMessage) {
    const auto it = t_dispatcher.connections.find(static_cast<long long>(lp));
    if (it != t_dispatcher.connections.end())
      if (auto c = it->second.lock()) c->drain();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND dispatcher_window() {
  if (t_dispatcher.window) return t_dispatcher.window;
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = dispatcher_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"NorvaneBrowserLayerDispatch";
    RegisterClassW(&wc);
  });
  t_dispatcher.window = CreateWindowExW(0, L"NorvaneBrowserLayerDispatch", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
  return t_dispatcher.window;
}

void wake_owner(Inbox& inbox) { PostMessageW(inbox.window, kWakeMessage, 0, static_cast<LPARAM>(inbox.serial)); }

// The host's browser may make the controller's next frame. Sent by both threads; nobody
// waits for its reply.
void send_frame_ack(Inbox& inbox, long long controller, long long frame) {
  HostRequest ack("frameAck");
  ack.field("controller", controller);
  if (frame > 0) ack.field("frame", frame);  // else the host takes it for its newest
  const std::string line = ack.line_without_id();
  std::lock_guard lock(inbox.send_mutex);
  send_all(inbox.socket, line);
}

// Decodes the newest frame of each page, one at a time, until the connection has ended.
void decoder_loop(std::shared_ptr<Inbox> inbox) {
  FrameDecoder decoder;
  std::unique_lock lock(inbox->mutex);
  while (true) {
    inbox->frame_arrived.wait(lock, [&] { return inbox->closed || !inbox->encoded_frames.empty(); });
    if (inbox->closed) return;
    auto next = inbox->encoded_frames.begin();
    const long long controller = next->first;
    const std::string encoded = std::move(next->second.jpeg);
    const long long number = next->second.number;
    inbox->encoded_frames.erase(next);
    const bool owner_has_last = inbox->frames.contains(controller);
    if (owner_has_last) inbox->ack_owed[controller] = number;
    lock.unlock();
    if (!owner_has_last) send_frame_ack(*inbox, controller, number);
    std::optional<DecodedFrame> frame;
    if (const auto bytes = base64_decode(encoded))
      if (auto decoded = decoder.decode(*bytes)) frame = std::move(*decoded);
    lock.lock();
    const bool wake = inbox->lines.empty() && inbox->frames.empty();
    inbox->frames[controller] = std::move(frame);
    if (wake) wake_owner(*inbox);
  }
}

// Reads the host's lines until the socket ends. On the main socket its end is the host's;
// a frame socket's end only stops the frames there (the host sends them on the main one).
void reader_loop(SOCKET s, std::shared_ptr<Inbox> inbox, std::string buffer = {}, bool main_socket = true) {
  char chunk[65536];
  const auto deliver_frame = [&](long long controller, const rapidjson::Value& jpeg, long long number) {
    {
      std::lock_guard lock(inbox->mutex);
      auto& frame = inbox->encoded_frames[controller];
      frame.jpeg.assign(jpeg.GetString(), jpeg.GetStringLength());
      frame.number = number;
    }
    inbox->frame_arrived.notify_one();
  };
  // Hands a line to the owning thread; `also` runs under the inbox's lock.
  const auto queue = [&](std::string_view line, const auto& also) {
    bool wake;
    {
      std::lock_guard lock(inbox->mutex);
      also();
      wake = inbox->lines.empty();
      inbox->lines.emplace_back(line);
    }
    if (wake) PostMessageW(inbox->window, kWakeMessage, 0, static_cast<LPARAM>(inbox->serial));
  };
  const auto deliver = [&](const rapidjson::Document& doc, std::string_view line) {
    if (doc.HasMember("event") && doc["event"] == "frame" && doc.HasMember("controller") &&
        doc["controller"].IsInt64() && doc.HasMember("jpeg") && doc["jpeg"].IsString()) {
      deliver_frame(doc["controller"].GetInt64(), doc["jpeg"],
                    doc.HasMember("frame") && doc["frame"].IsInt64() ? doc["frame"].GetInt64() : 0);
      return;
    }
    const bool source_changed = doc.HasMember("event") && doc["event"] == "sourceChanged" &&
                                doc.HasMember("controller") && doc["controller"].IsInt64() &&
                                doc.HasMember("source") && doc["source"].IsString();
    queue(line, [&] {
      if (source_changed)
        inbox->reported_sources[doc["controller"].GetInt64()].assign(doc["source"].GetString(),
                                                                     doc["source"].GetStringLength());
    });
  };
  // What came with the reply before the reader started is read first.
  for (size_t got = buffer.size(); true; got = 0) {
    if (got == 0) {
      const int n = recv(s, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      got = static_cast<size_t>(n);
    }
    size_t scan_from = buffer.size() - got;
    size_t start = 0;
    for (size_t nl; (nl = buffer.find('\n', scan_from)) != std::string::npos; scan_from = start = nl + 1) {
      const std::string_view line(buffer.data() + start, nl - start);
      // A page's message and a reply are read once, by the owning thread: the host writes
      // "event" or "id" first, and only other events concern the reader.
      if (line.starts_with(R"({"event":"message",)") || line.starts_with(R"({"id":)")) {
        queue(line, [] {});
        continue;
      }
      rapidjson::Document doc;
      doc.Parse<rapidjson::kParseIterativeFlag>(line.data(), line.size());
      if (!doc.HasParseError() && doc.IsObject()) deliver(doc, line);
    }
    buffer.erase(0, start);
    // The room a long line needed (a page's 10 MB message) is not kept for the next ones.
    if (buffer.capacity() > kKeptBufferBytes && buffer.size() < kKeptBufferBytes / 2) buffer.shrink_to_fit();
    if (buffer.size() > kMaxLineBytes) break;  // a host that never ends its line is broken
  }
  if (!main_socket) return;
  {
    std::lock_guard lock(inbox->mutex);
    inbox->closed = true;
  }
  inbox->frame_arrived.notify_all();
  wake_owner(*inbox);
}

}  // namespace

std::expected<HostAddress, HRESULT> host_address_from_environment() {
  const std::string value = env_text(L"NORVANE_BROWSER_HOST");
  const size_t colon = value.rfind(':');
  if (value.empty() || colon == std::string::npos || colon == 0) return std::unexpected(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  HostAddress a;
  a.host = value.substr(0, colon);
  unsigned long port = 0;
  for (char c : value.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return std::unexpected(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port == 0 || port > 65535) return std::unexpected(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  a.port = static_cast<unsigned short>(port);
  a.token = env_text(L"NORVANE_BROWSER_TOKEN");
  return a;
}

std::expected<unique_socket, HRESULT> open_host_socket(const HostAddress& address, DWORD timeout_ms) {
  start_winsock();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.port);
  if (inet_pton(AF_INET, address.host.c_str(), &sa.sin_addr) != 1) return std::unexpected(HRESULT_FROM_WIN32(WSAEINVAL));
  unique_socket owned(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!owned) return std::unexpected(last_socket_error());
  const SOCKET s = owned.get();
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    return std::unexpected(last_socket_error());
  }
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv{static_cast<long>(timeout_ms / 1000), static_cast<long>((timeout_ms % 1000) * 1000)};
  int so_error = 0;
  int len = sizeof so_error;
  if (select(0, nullptr, &writable, &failed, &tv) != 1 || FD_ISSET(s, &failed) ||
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0 || so_error != 0) {
    return std::unexpected(HRESULT_FROM_WIN32(so_error ? so_error : WSAETIMEDOUT));
  }
  nonblocking = 0;
  ioctlsocket(s, FIONBIO, &nonblocking);
  BOOL nodelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
  return owned;
}

std::expected<HostReply, HRESULT> host_request_blocking(SOCKET s, const std::string& line, DWORD timeout_ms,
                                                        std::string* after_reply) {
  const DWORD deadline = GetTickCount() + timeout_ms;
  if (!send_all(s, line)) return std::unexpected(last_socket_error());
  std::string buffer;
  char chunk[4096];
  while (buffer.find('\n') == std::string::npos) {
    const DWORD now = GetTickCount();
    if (static_cast<long>(deadline - now) <= 0) return std::unexpected(HRESULT_FROM_WIN32(WSAETIMEDOUT));
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    const DWORD left = deadline - now;
    timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    if (select(0, &readable, nullptr, nullptr, &tv) != 1) return std::unexpected(HRESULT_FROM_WIN32(WSAETIMEDOUT));
    const int n = recv(s, chunk, sizeof chunk, 0);
    if (n <= 0) return std::unexpected(kHostGone);
    buffer.append(chunk, static_cast<size_t>(n));
    if (buffer.size() > (1 << 20)) return std::unexpected(E_UNEXPECTED);
  }
  rapidjson::Document doc;
  const size_t nl = buffer.find('\n');
  doc.Parse<rapidjson::kParseIterativeFlag>(buffer.data(), nl);
  if (doc.HasParseError() || !doc.IsObject()) return std::unexpected(E_UNEXPECTED);
  if (after_reply) after_reply->assign(buffer, nl + 1);
  return to_reply(doc);
}

HostRequest::HostRequest(const char* op) : op_(op) {}

HostRequest& HostRequest::field(const char* name, std::string_view utf8) {
  fields_.emplace_back(name, json_string(utf8));
  return *this;
}
HostRequest& HostRequest::field(const char* name, const std::wstring& text) {
  // Unpaired surrogates cannot cross as JSON text; they become U+FFFD.
  return field(name, utf16_to_utf8_lossy(text));
}
HostRequest& HostRequest::field(const char* name, long long value) {
  fields_.emplace_back(name, std::to_string(value));
  return *this;
}
HostRequest& HostRequest::field(const char* name, bool value) {
  fields_.emplace_back(name, value ? "true" : "false");
  return *this;
}

HostRequest& HostRequest::field(const char* name, const std::vector<std::string>& utf8_texts) {
  std::string list = "[";
  for (const auto& text : utf8_texts) list += (list.size() > 1 ? "," : "") + json_string(text);
  fields_.emplace_back(name, list + "]");
  return *this;
}

HostRequest& HostRequest::number_field(const char* name, double value) {
  char text[32];
  const auto end = std::isfinite(value) ? std::to_chars(text, text + sizeof text, value).ptr : std::copy_n("0", 1, text);
  fields_.emplace_back(name, std::string(text, end));
  return *this;
}

HostRequest& HostRequest::message_bytes(std::string_view utf8) {
  fields_.emplace_back("bytes", std::to_string(utf8.size()));
  bytes_after_line_ = utf8;
  return *this;
}

std::string HostRequest::line_with_id(const std::string& id) const {
  size_t size = 32 + id.size() + op_.size();
  for (const auto& [name, value] : fields_) size += name.size() + value.size() + 8;
  std::string out;
  out.reserve(size);  // one buffer for a large message, without copies on the way
  out += "{\"id\":";
  out += id;
  out += ",\"op\":";
  out += json_string(op_);
  for (const auto& [name, value] : fields_) {
    out += ',';
    out += json_string(name);
    out += ':';
    out += value;
  }
  out += "}\n";
  return out;
}

std::string HostRequest::line(long long id) const { return line_with_id(std::to_string(id)); }
std::string HostRequest::line_without_id() const { return line_with_id("null"); }

HostConnection::HostConnection(unique_socket s, std::string token, std::string name)
    : socket_(std::move(s)), token_(std::move(token)), name_(std::move(name)) {}

HostConnection::~HostConnection() {
  // The decoder sends acknowledgements on the main socket: it ends, and the socket is taken
  // from it, before the handle is closed, so that nothing is sent on a closed handle or on
  // one the system has meanwhile given to someone else.
  if (inbox_) {
    {
      std::lock_guard lock(inbox_->mutex);
      inbox_->closed = true;
    }
    inbox_->frame_arrived.notify_all();
  }
  if (decoder_.joinable()) decoder_.join();
  if (inbox_) {
    std::lock_guard lock(inbox_->send_mutex);
    inbox_->socket = INVALID_SOCKET;
  }
  // Closed before the readers' joins: that ends their blocking receives. They only receive.
  shutdown(socket_.get(), SD_BOTH);
  shutdown(frame_socket_.get(), SD_BOTH);
  socket_.reset();
  frame_socket_.reset();
  if (reader_.joinable()) reader_.join();
  if (frame_reader_.joinable()) frame_reader_.join();
  // Nothing of the thread's dispatcher is touched here: a connection held by another of the
  // thread's cells may outlive it at the thread's end. Its entry expires and is pruned later.
}

void HostConnection::start() {
  serial_ = g_next_serial++;
  inbox_ = std::make_shared<Inbox>();
  inbox_->window = dispatcher_window();
  inbox_->serial = serial_;
  inbox_->socket = socket_.get();
  std::erase_if(t_dispatcher.connections, [](const auto& entry) { return entry.second.expired(); });
  t_dispatcher.connections[serial_] = weak_from_this();
  reader_ = NativeThread([s = socket_.get(), inbox = inbox_] { reader_loop(s, inbox); });
  // The decoder ends when the reader does; without a reader it is not started.
  if (reader_.joinable()) decoder_ = NativeThread([inbox = inbox_] { decoder_loop(inbox); });
  if (!decoder_.joinable()) alive_ = false;  // requests then fail at once
}

void HostConnection::attach_frames(const HostAddress& address, const std::string& key) {
  if (!alive_ || frame_socket_ || key.empty()) return;
  auto s = open_host_socket(address, kFrameConnectTimeoutMs);
  if (!s) {
    log_error("desktop_client::webview2", "No frame connection to the browser host: frames share the main one");
    return;
  }
  frame_socket_ = std::move(*s);
  const std::string line = HostRequest("attachFrames").field("token", token_).field("key", key).line(0);
  // Attached on the frame reader itself, so the owning thread never waits for it.
  frame_reader_ = NativeThread([s = frame_socket_.get(), line, inbox = inbox_] {
    std::string rest;
    const auto reply = host_request_blocking(s, line, kFrameConnectTimeoutMs, &rest);
    if (!reply || !reply->ok) {
      log_error("desktop_client::webview2", "The browser host took no frame connection (" +
                                                (reply ? reply->error : std::string("no reply")) +
                                                "): frames share the main one");
      return;
    }
    reader_loop(s, inbox, std::move(rest), false);
  });
}

HRESULT HostConnection::request(const HostRequest& request, std::function<void(HostReply&)> on_reply) {
  if (!alive_) return kHostGone;
  const long long id = next_id_++;
  bool sent;
  {
    std::lock_guard lock(inbox_->send_mutex);
    sent = send_all(socket_.get(), request.line(id), request.bytes_after_line());
  }
  if (!sent) {
    alive_ = false;  // what waits fails once the reader has seen the end, never inside this call
    return kHostGone;
  }
  if (on_reply) pending_[id] = std::move(on_reply);
  return S_OK;
}

void HostConnection::register_browser(long long controller, const std::shared_ptr<CoreWebView2>& browser) {
  browsers_[controller] = browser;
  sources_.try_emplace(controller, L"about:blank");
}

void HostConnection::forget_browser(long long controller) {
  browsers_.erase(controller);
  sources_.erase(controller);
  default_user_agents.erase(controller);
  message_handlers.erase(controller);
  frame_handlers.erase(controller);
  cursor_handlers.erase(controller);
  page_event_handlers.erase(controller);
  if (inbox_) {
    std::lock_guard lock(inbox_->mutex);
    inbox_->reported_sources.erase(controller);
  }
}

size_t HostConnection::controllers_kept() const {
  std::set<long long> kept;
  const auto add = [&](const auto& map) {
    for (const auto& entry : map) kept.insert(entry.first);
  };
  add(browsers_);
  add(sources_);
  add(default_user_agents);
  add(message_handlers);
  add(frame_handlers);
  add(cursor_handlers);
  add(page_event_handlers);
  if (inbox_) {
    std::lock_guard lock(inbox_->mutex);
    add(inbox_->reported_sources);
  }
  return kept.size();
}

std::wstring HostConnection::source_of(long long controller) const {
  // A call that holds this thread keeps the host's events waiting; the address must still be
  // the one the page has moved to, so that a reply does not follow it to another origin.
  if (inbox_) {
    std::lock_guard lock(inbox_->mutex);
    if (const auto r = inbox_->reported_sources.find(controller); r != inbox_->reported_sources.end())
      return utf8_to_utf16_lossy(r->second);
  }
  const auto it = sources_.find(controller);
  return it == sources_.end() ? L"about:blank" : it->second;
}

void HostConnection::drain() {
  const auto keep_alive = shared_from_this();  // a handler may drop the last outside reference
  std::map<long long, std::optional<DecodedFrame>> frames;
  std::map<long long, long long> acks;  // controller → the number of the frame taken
  // The host's browser makes a page's next frame only once the last is taken (see Inbox):
  // frames come at the pace this thread paints, and none pile up.
  const auto show_frames = [&] {
    for (const auto& [controller, number] : acks)
      if (alive_) send_frame_ack(*inbox_, controller, number);
    acks.clear();
    for (auto& [controller, frame] : frames) {
      const auto handler = frame_handlers.find(controller);
      if (!frame || handler == frame_handlers.end()) continue;
      const auto fn = handler->second;  // the handler may unregister itself
      fn(std::move(*frame));
    }
    frames.clear();
  };
  while (true) {
    std::optional<std::string> line;
    bool closed = false;
    {
      std::lock_guard lock(inbox_->mutex);
      if (inbox_->lines.empty()) {
        closed = inbox_->closed;
        frames.swap(inbox_->frames);
        for (const auto& taken : frames)
          if (const auto owed = inbox_->ack_owed.find(taken.first); owed != inbox_->ack_owed.end()) {
            acks[taken.first] = owed->second;
            inbox_->ack_owed.erase(owed);
          }
      } else {
        line = std::move(inbox_->lines.front());
        inbox_->lines.pop_front();
        // A handler may run a modal loop (a window drag); it must go on handling what is
        // already queued, and the reader only wakes the thread for an empty inbox.
        if (!inbox_->lines.empty()) PostMessageW(inbox_->window, kWakeMessage, 0, static_cast<LPARAM>(inbox_->serial));
      }
    }
    if (line) {
      rapidjson::Document doc;
      doc.Parse<rapidjson::kParseIterativeFlag>(line->data(), line->size());
      line.reset();
      if (!doc.HasParseError() && doc.IsObject()) handle_line(doc);
      continue;
    }
    show_frames();
    if (closed) lose_host();
    return;
  }
}

// Everything waiting fails, and so does everything later; the windows stay as they are.
void HostConnection::lose_host() {
  if (lost_) return;
  lost_ = true;
  alive_ = false;
  if (t_dispatcher.lost_hosts.insert(name_).second)
    log_error("desktop_client::webview2", "Lost the browser host " + (name_.empty() ? std::string("(unnamed)") : name_) +
                                              ": its pages stop, and their calls fail");
  fail_pending();
}

void HostConnection::fail_pending() {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, fn] : pending) {
    HostReply reply;
    reply.error = "the browser host is gone";
    fn(reply);
  }
}

void HostConnection::handle_line(rapidjson::Document& doc) {
  if (doc.HasMember("event") && doc["event"].IsString()) {
    handle_event(doc["event"].GetString(), doc);
    return;
  }
  if (!doc.HasMember("id") || !doc["id"].IsInt64()) return;
  const auto it = pending_.find(doc["id"].GetInt64());
  if (it == pending_.end()) return;
  auto fn = std::move(it->second);
  pending_.erase(it);
  HostReply reply = to_reply(doc);
  fn(reply);
}

namespace {

std::wstring member_text(const rapidjson::Value& v, const char* name) {
  if (!v.HasMember(name) || !v[name].IsString()) return {};
  return utf8_to_utf16_lossy(std::string_view(v[name].GetString(), v[name].GetStringLength()));
}

// Text the page posted that is not well-formed UTF-16 crosses as hex code units.
std::optional<std::wstring> units_from_hex(const rapidjson::Value& v) {
  if (!v.IsString() || v.GetStringLength() % 4) return std::nullopt;
  std::wstring out;
  const char* p = v.GetString();
  for (size_t i = 0; i < v.GetStringLength(); i += 4) {
    unsigned unit = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = p[i + k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      unit = unit * 16 + static_cast<unsigned>(d);
    }
    out += static_cast<wchar_t>(unit);
  }
  return out;
}

}  // namespace

void HostConnection::handle_event(const std::string& name, rapidjson::Document& doc) {
  if (!doc.HasMember("controller") || !doc["controller"].IsInt64()) return;
  const long long controller = doc["controller"].GetInt64();
  if (name == "sourceChanged") {
    if (browsers_.contains(controller)) {
      sources_[controller] = member_text(doc, "source");
    } else if (inbox_) {  // a page closed meanwhile: nothing of it is kept
      std::lock_guard lock(inbox_->mutex);
      inbox_->reported_sources.erase(controller);
    }
    return;
  }
  if (name == "cursor") {
    const auto handler = cursor_handlers.find(controller);
    if (handler != cursor_handlers.end() && doc.HasMember("cursor") && doc["cursor"].IsString())
      handler->second(std::string_view(doc["cursor"].GetString(), doc["cursor"].GetStringLength()));
    return;
  }
  if (name != "message") {
    const auto handler = page_event_handlers.find(controller);
    if (handler == page_event_handlers.end()) return;
    const auto fn = handler->second;  // it may show a dialog, during which the page may close
    fn(name, doc);
    return;
  }
  const auto b = browsers_.find(controller);
  if (b == browsers_.end()) return;
  const auto browser = b->second.lock();
  if (!browser) return;
  // A string arrives as UTF-8 and stays so: the handler reads it as UTF-8.
  CoreWebView2WebMessageReceivedEventArgs::PostedText text;
  std::wstring json;
  if (doc.HasMember("string") && doc["string"].IsString()) {
    text = utf8_lossy(std::string_view(doc["string"].GetString(), doc["string"].GetStringLength()));
  } else if (doc.HasMember("stringUtf16")) {
    auto units = units_from_hex(doc["stringUtf16"]);
    if (!units) return;
    text = std::move(*units);
  } else {
    json = member_text(doc, "json");
  }
  std::string document;
  if (doc.HasMember("document") && doc["document"].IsString())
    document.assign(doc["document"].GetString(), doc["document"].GetStringLength());
  auto args = std::make_shared<CoreWebView2WebMessageReceivedEventArgs>(member_text(doc, "source"), std::move(text),
                                                                         std::move(json), std::move(document));
  // Copy: a handler may add or remove handlers while it runs.
  const auto handlers = message_handlers[controller];
  for (const auto& h : handlers) h.fn(browser, args);
}
