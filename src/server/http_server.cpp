#include "server/http_server.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <optional>
#include <set>
#include <sstream>
#include <type_traits>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server/event_journal.h"
#include "server/listen.h"

namespace zorvan {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr TwinText kBadRequest{"请求格式错误", "malformed request"};
constexpr TwinText kTooLarge{"请求内容太大", "request body too large"};
constexpr TwinText kHeadersTooLarge{"请求头太大", "request headers too large"};
constexpr TwinText kNoFile{"没有这个文件", "no such file"};

std::string MimeType(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".webmanifest") return "application/manifest+json";
  return "";
}

}  // namespace

std::map<std::string, std::pair<std::string, std::string>> LoadWebRoot(const std::string& dir) {
  std::map<std::string, std::pair<std::string, std::string>> files;
  auto add = [&files](const std::string& name, std::string body) {
    const std::string type = MimeType(name);
    if (!type.empty() && name.front() != '.') files["/" + name] = {std::move(body), type};
  };
  if (dir.empty()) {
    for (const auto& [name, body] : BuiltInWebFiles()) add(std::string(name), std::string(body));
  } else {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream body;
      body << in.rdbuf();
      add(entry.path().filename().string(), body.str());
    }
  }
  if (files.count("/index.html")) files["/"] = files["/index.html"];
  return files;
}

// What the server keeps of a connection serving requests.
class ConnBase {
 public:
  virtual ~ConnBase() = default;
  virtual bool idle() const = 0;
  virtual std::pair<bool, Clock::time_point> EvictionOrder() const = 0;
  virtual void Close() = 0;
  virtual void Unregister() = 0;
};

// What the server keeps of an event listener.
class Listener {
 public:
  Listener(std::string key) : key_(std::move(key)), since_(Clock::now()) {}
  virtual ~Listener() = default;
  virtual void Send(const std::shared_ptr<const std::string>& event) = 0;
  virtual void Drop() = 0;
  const std::string& key() const { return key_; }
  Clock::time_point since() const { return since_; }

 private:
  std::string key_;  // token name and address: a cap of listeners applies to each
  Clock::time_point since_;
};

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(net::io_context& io, ServerOptions o, Venue& v) : io(io), options(std::move(o)), venue(v), acceptor(io) {
    files = LoadWebRoot(options.web_root);
  }

  void Accept();
  template <class Stream>
  void Serve(Stream&& stream);
  void MakeRoom();
  size_t Connections() const { return http.size() + listeners.size(); }
  size_t ListenerCap() const {
    const size_t max = options.limits.max_connections;
    return max - std::max<size_t>(2, max / std::max<size_t>(1, options.limits.request_reserve_divisor));
  }
  void AddListener(const std::shared_ptr<Listener>& l);
  void DropOldestListener(const std::string* key);
  void Broadcast(const std::shared_ptr<const std::string>& event);
  void CloseAll();

  net::io_context& io;
  ServerOptions options;
  Venue& venue;
  tcp::acceptor acceptor;
  std::optional<net::ssl::context> tls;
  std::map<std::string, std::pair<std::string, std::string>> files;
  std::list<std::weak_ptr<ConnBase>> http;
  std::set<std::shared_ptr<Listener>> listeners;
  EventJournal journal;
  Metrics metrics;
  bool stopped = false;
};

// One event listener. Events queue per listener; one that stops taking them is dropped, so it never holds
// up the others or grows without bound.
template <class Stream>
class WsConn : public Listener, public std::enable_shared_from_this<WsConn<Stream>> {
 public:
  WsConn(Stream&& stream, std::shared_ptr<HttpServer::Impl> impl, std::string key, std::vector<std::string> rooms)
      : Listener(std::move(key)), ws_(std::move(stream)), impl_(std::move(impl)), rooms_(std::move(rooms)) {}

  void Start(HttpRequest req) {
    // ?meters=off: changes only; ?since=<seq>&epoch=<epoch>: what was missed since, after a reconnect.
    const std::string_view target(req.target().data(), req.target().size());
    meters_ = QueryParam(target, "meters") != "off";
    // ?activity=on: each room's loudest levels every two seconds, for an overview without meters.
    activity_ = QueryParam(target, "activity") == "on";
    since_ = QueryParam(target, "since");
    epoch_ = QueryParam(target, "epoch");
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(4096);
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Send(const std::shared_ptr<const std::string>& event) override {
    if (dropped_ || (!meters_ && IsMetersEvent(*event))) return;
    if (const std::string_view room = EventRoom(*event);
        !room.empty() && std::find(rooms_.begin(), rooms_.end(), room) == rooms_.end())
      return;
    const auto& limits = impl_->options.limits;
    if (writing_ && Clock::now() - write_started_ > limits.event_stall) return Drop();
    if (queue_.size() >= limits.event_queue + greeting_) return Drop();
    // Meters are only worth their newest value: a listener that lags skips some.
    if (queue_.size() >= 4 && IsMetersEvent(*event)) return;
    queue_.push_back(event);
    if (!writing_) DoWrite();
  }

  void Drop() override {
    if (dropped_) return;
    dropped_ = true;
    if (accepted_ && meters_) impl_->venue.CountMeterListener(rooms_, -1);
    if (accepted_ && activity_) impl_->venue.CountActivityListener(rooms_, -1);
    if (accepted_) impl_->metrics.EventListeners(-1);
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    impl_->listeners.erase(this->shared_from_this());
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec || impl_->stopped) return Drop();
    accepted_ = true;
    impl_->metrics.EventListeners(+1);
    // A small send buffer: a listener that stops reading is noticed soon, and holds little memory meanwhile.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(net::socket_base::send_buffer_size(64 * 1024), ignored);
    if (meters_) impl_->venue.CountMeterListener(rooms_, +1);
    if (activity_) impl_->venue.CountActivityListener(rooms_, +1);
    impl_->AddListener(this->shared_from_this());
    const EventJournal& journal = impl_->journal;
    // What a new listener is told first (hello, what it missed, each room's link) may be more than the queue
    // holds for a listener that lags: it comes on top, or a venue of many rooms would drop every listener.
    greeting_ = 2 + rooms_.size();
    Send(std::make_shared<const std::string>(journal.Hello()));
    if (!since_.empty()) {
      uint64_t seq = 0;
      const auto [end, ec] = std::from_chars(since_.data(), since_.data() + since_.size(), seq);
      const auto missed = ec == std::errc() && end == since_.data() + since_.size() ? journal.Since(epoch_, seq)
                                                                                     : std::nullopt;
      if (!missed)
        Send(std::make_shared<const std::string>(R"({"type":"resync","reason":"the missed events are not known: read everything again"})"));
      else {
        greeting_ += missed->size();
        for (const auto& e : *missed) Send(e);
      }
    }
    for (std::string& e : impl_->venue.LinkEvents(rooms_)) Send(std::make_shared<const std::string>(std::move(e)));
    DoRead();
  }
  void DoRead() {
    // Clients have nothing to say on this socket; reading notices their close and answers pings.
    ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Drop();
      self->in_.consume(self->in_.size());
      self->DoRead();
    });
  }
  void DoWrite() {
    writing_ = true;
    write_started_ = Clock::now();
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Drop();
      self->queue_.pop_front();
      self->writing_ = false;
      if (!self->queue_.empty() && !self->dropped_) self->DoWrite();
    });
  }

  websocket::stream<Stream> ws_;
  std::shared_ptr<HttpServer::Impl> impl_;
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool writing_ = false;
  bool dropped_ = false;
  bool accepted_ = false;
  bool meters_ = true;
  bool activity_ = false;
  std::string since_, epoch_;
  std::vector<std::string> rooms_;
  size_t greeting_ = 0;  // queue room beyond the limit for what a new listener is told first
  Clock::time_point write_started_{};
};

template <class Stream>
class HttpConn : public ConnBase, public std::enable_shared_from_this<HttpConn<Stream>> {
 public:
  HttpConn(Stream&& stream, std::shared_ptr<HttpServer::Impl> impl) : stream_(std::move(stream)), impl_(std::move(impl)) {
    impl_->metrics.HttpClients(+1);
    beast::error_code ec;
    const auto peer = Lowest().socket().remote_endpoint(ec);
    if (!ec) peer_ = peer.address().to_string();
  }

  void Start(std::list<std::weak_ptr<ConnBase>>::iterator at) {
    at_ = at;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // The handshake has the time of a request, and the connection counts as idle until it is done.
      idle_since_ = Clock::now();
      Lowest().expires_after(impl_->options.limits.request_time);
      stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) {
          self->Close();
          return self->Forget();
        }
        self->DoRead();
      });
    } else {
      DoRead();
    }
  }
  ~HttpConn() override { impl_->metrics.HttpClients(-1); }
  bool idle() const override { return idle_; }
  // Lingering connections make room first, then the one idle longest.
  std::pair<bool, Clock::time_point> EvictionOrder() const override { return {!lingering_, idle_since_}; }
  void Unregister() override {
    if (registered_) {
      registered_ = false;
      impl_->http.erase(at_);
    }
  }
  void Close() override {
    if (closed_) return;
    lingering_ = false;
    closed_ = true;
    beast::error_code ec;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    Lowest().socket().close(ec);
  }

 private:
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }
  void Forget() { Unregister(); }
  // The room whose own API a request goes to, for its request times; empty for the venue's routes.
  std::string RoomOf(std::string_view path) const {
    constexpr std::string_view kRooms = "/api/v1/rooms/";
    Venue& venue = impl_->venue;
    if (path.rfind(kRooms, 0) == 0) {
      const std::string_view rest = path.substr(kRooms.size());
      const size_t slash = rest.find('/');
      if (slash == std::string_view::npos || slash + 1 >= rest.size()) return {};
      const std::string id(rest.substr(0, slash));
      // The venue's own routes under a room (backups, drift) are not the device's.
      const std::string_view what = rest.substr(slash + 1);
      if (what.rfind("backups", 0) == 0 || what.rfind("drift", 0) == 0) return {};
      return ValidRoomId(id) && venue.Find(id) ? id : std::string();
    }
    if (path.rfind("/api/v1/", 0) != 0 || path == "/api/v1/health" || path == "/api/v1/rooms" || path == "/api/v1/audit")
      return {};
    const auto ids = venue.RoomIds();
    return ids.size() == 1 ? ids.front() : std::string();
  }
  void DoRead() {
    if (closed_ || impl_->stopped) return Forget();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(impl_->options.limits.header_limit));
    parser_->body_limit(impl_->options.limits.body_limit);
    idle_ = true;
    idle_since_ = Clock::now();
    // One deadline for a whole request: a client dribbling its headers is cut off like an idle one.
    Lowest().expires_after(impl_->options.limits.request_time);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec || parser_->is_done()) return OnRead(ec);
    auto read_body = [self = this->shared_from_this()] {
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self](beast::error_code ec, size_t) { self->OnRead(ec); });
    };
    // A client that asks first would otherwise hold its body back until the request deadline.
    const auto& head = parser_->get();
    const auto expect = head.find(http::field::expect);
    if (expect == head.end() || !beast::iequals(expect->value(), "100-continue")) return read_body();
    // It is asked only once its token and role are good: a refused client never sends its body.
    const std::string_view target(head.target().data(), head.target().size());
    if (target.substr(0, 5) == "/api/" || target.substr(0, target.find('?')) == "/metrics") {
      Caller caller{"", Role::kNone, peer_};
      if (auto refusal = impl_->venue.Admit(head, UiLanguage::kEnglish, caller)) {
        idle_ = false;
        req_ = head;
        keep_alive_ = false;
        linger_ = true;
        return Write(std::move(*refusal), false);
      }
    }
    auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
    http::async_write(stream_, *go_on,
                      [self = this->shared_from_this(), go_on, read_body](beast::error_code ec, size_t) {
                        if (ec) return self->OnRead(ec);
                        read_body();
                      });
  }

  void OnRead(beast::error_code ec) {
    idle_ = false;
    if (lingering_) return;
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        ec == net::error::connection_reset || ec == net::ssl::error::stream_truncated || closed_) {
      Close();
      return Forget();
    }
    const UiLanguage lang = UiLanguage::kEnglish;
    if (ec) {
      // The rest of the request is still coming: closing on it would reset the connection under the refusal.
      keep_alive_ = false;
      linger_ = true;
      if (ec == http::error::body_limit) return Write(ErrorReply(413, "too_large", kTooLarge, lang), false);
      if (ec == http::error::header_limit) return Write(ErrorReply(431, "headers_too_large", kHeadersTooLarge, lang), false);
      return Write(ErrorReply(400, "bad_request", kBadRequest, lang), false);
    }
    Lowest().expires_never();
    req_ = parser_->release();
    keep_alive_ = req_.keep_alive();
    head_ = req_.method() == http::verb::head;
    const std::string_view target(req_.target().data(), req_.target().size());
    const std::string_view path = target.substr(0, target.find('?'));

    if (websocket::is_upgrade(req_)) {
      if (path != "/api/v1/events") return Write(ErrorReply(404, "not_found", kNoFile, lang), false);
      Caller caller{"", Role::kNone, peer_};
      if (auto refusal = impl_->venue.Admit(req_, lang, caller, true)) return Write(std::move(*refusal), false);
      // The rooms it asked for (all by default) that its token reaches.
      std::vector<std::string> rooms;
      if (const auto token = impl_->venue.Identify(req_, true)) {
        std::string bad;
        rooms = impl_->venue.ListenerRooms(req_, *token, bad);
        if (!bad.empty())
          return Write(ErrorReply(404, "no_such_room", {"没有这个房间，或此令牌不能访问它", "no such room, or this token does not reach it"},
                                  lang, {{"room", bad}}),
                       false);
      }
      auto ws = std::make_shared<WsConn<Stream>>(std::move(stream_), impl_, caller.token_name + "@" + peer_, std::move(rooms));
      Forget();
      ws->Start(std::move(req_));
      return;
    }
    if (req_.method() == http::verb::options && !impl_->options.cors_origin.empty()) {
      Reply r{204, "", "", ""};
      return Write(std::move(r), keep_alive_);
    }
    if (path.substr(0, 5) == "/api/" || path == "/metrics") {
      net::any_io_executor ex = stream_.get_executor();
      const std::string room = RoomOf(path);
      const auto asked = Clock::now();
      // The connection lives until its answer is written; jobs on the device end within their time-outs.
      impl_->venue.Handle(req_, peer_, [ex, room, asked, self = this->shared_from_this()](Reply reply) {
        if (!room.empty())
          self->impl_->metrics.ObserveRequest(room, std::chrono::duration<double>(Clock::now() - asked).count());
        // The reply may come from the device session's thread: hand it to this connection's thread.
        net::post(ex, [self, reply = std::move(reply)]() mutable { self->Write(std::move(reply), self->keep_alive_); });
      });
      return;
    }
    if (req_.method() != http::verb::get && req_.method() != http::verb::head)
      return Write(ErrorReply(405, "method_not_allowed", {"不允许的方法", "method not allowed"}, lang), keep_alive_);
    const auto it = impl_->files.find(std::string(path));
    if (it == impl_->files.end()) return Write(ErrorReply(404, "not_found", kNoFile, lang), keep_alive_);
    Reply r{200, it->second.first, it->second.second, ""};
    Write(std::move(r), keep_alive_);
  }

  void Write(Reply reply, bool keep_alive) {
    impl_->metrics.CountHttp(reply.status);
    if (closed_) return Forget();
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status),
                                                                   req_.version() ? req_.version() : 11);
    res->set(http::field::server, "zorvand");
    if (!reply.content_type.empty()) res->set(http::field::content_type, reply.content_type);
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    if (reply.content_type.rfind("text/html", 0) == 0) {
      res->set("Content-Security-Policy",
               "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
      res->set("X-Frame-Options", "DENY");
    }
    // Over TLS a browser that once came here keeps to https.
    if constexpr (std::is_same_v<Stream, TlsStream>) res->set("Strict-Transport-Security", "max-age=31536000");
    if (!reply.filename.empty())
      res->set(http::field::content_disposition, "attachment; filename=\"" + reply.filename + "\"");
    if (reply.status == 401) res->set(http::field::www_authenticate, "Bearer");
    if (reply.status == 426) res->set(http::field::upgrade, "websocket");
    const std::string& cors = impl_->options.cors_origin;
    if (!cors.empty()) {
      const auto origin = req_.find(http::field::origin);
      if (origin != req_.end() && (cors == "*" || origin->value() == cors)) {
        res->set(http::field::access_control_allow_origin, origin->value());
        res->set(http::field::access_control_allow_headers, "Authorization, Content-Type, Accept-Language");
        res->set(http::field::access_control_allow_methods, "GET, PUT, PATCH, POST, DELETE, OPTIONS");
        res->set(http::field::vary, "Origin");
      }
    }
    const size_t size = reply.body.size();
    if (!head_) res->body() = std::move(reply.body);
    res->keep_alive(keep_alive);
    res->prepare_payload();
    if (head_) res->content_length(size);
    // A client that does not read its answer is cut off like one that does not send.
    Lowest().expires_after(impl_->options.limits.request_time);
    http::async_write(stream_, *res, [self = this->shared_from_this(), res, keep_alive](beast::error_code ec, size_t) {
      if (!ec && self->linger_) return self->Linger();
      if (ec || !keep_alive) {
        self->Close();
        return self->Forget();
      }
      self->DoRead();
    });
  }

  // After a refusal: stop sending, then read and discard what the client still sends, for a short time and
  // up to a bounded amount, so that it reads the refusal instead of a reset. The client's close ends it.
  void Linger() {
    static constexpr size_t kLingerBytes = 1024 * 1024;
    static constexpr std::chrono::seconds kLingerTime{2};
    if (closed_ || impl_->stopped) {
      Close();
      return Forget();
    }
    beast::error_code ec;
    Lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    lingering_ = true;
    // Room for a new client goes to a lingering connection first.
    idle_ = true;
    buffer_.clear();
    Lowest().expires_after(kLingerTime);
    Drain(kLingerBytes);
  }
  void Drain(size_t budget) {
    auto scratch = buffer_.prepare(std::min<size_t>(budget, 16 * 1024));
    stream_.async_read_some(scratch, [self = this->shared_from_this(), budget](beast::error_code ec, size_t n) {
      if (ec || n >= budget || !self->lingering_ || self->impl_->stopped) {
        self->Close();
        return self->Forget();
      }
      self->Drain(budget - n);
    });
  }

  Stream stream_;
  std::shared_ptr<HttpServer::Impl> impl_;
  std::string peer_;  // the client's address
  beast::flat_buffer buffer_{16 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest req_;
  bool keep_alive_ = false;
  bool head_ = false;
  bool idle_ = true;
  bool closed_ = false;
  bool linger_ = false;     // the request was refused before it was all read
  bool lingering_ = false;  // draining its rest before closing
  bool registered_ = true;
  Clock::time_point idle_since_ = Clock::now();
  std::list<std::weak_ptr<ConnBase>>::iterator at_;
};

void HttpServer::Impl::MakeRoom() {
  // The connection that has waited longest without sending a request makes room for the new one; a crowd
  // of idle connections cannot lock out a real client. Without one, the oldest event listener goes: a crowd
  // of listeners cannot either.
  while (Connections() >= options.limits.max_connections) {
    std::shared_ptr<ConnBase> oldest;
    for (auto& w : http)
      if (auto c = w.lock(); c && c->idle() && (!oldest || c->EvictionOrder() < oldest->EvictionOrder())) oldest = c;
    if (!oldest) {
      if (listeners.empty()) return;
      DropOldestListener(nullptr);
      continue;
    }
    oldest->Close();
    oldest->Unregister();
  }
}

void HttpServer::Impl::DropOldestListener(const std::string* key) {
  std::shared_ptr<Listener> oldest;
  for (const auto& l : listeners)
    if ((!key || l->key() == *key) && (!oldest || l->since() < oldest->since())) oldest = l;
  if (oldest) oldest->Drop();
}

void HttpServer::Impl::AddListener(const std::shared_ptr<Listener>& l) {
  // One client's listeners make room among themselves, and all of them leave room for requests.
  const size_t per_client = std::max<size_t>(1, options.limits.listeners_per_client);
  for (;;) {
    const size_t same = static_cast<size_t>(
        std::count_if(listeners.begin(), listeners.end(), [&](const auto& o) { return o->key() == l->key(); }));
    if (same < per_client) break;
    DropOldestListener(&l->key());
  }
  while (!listeners.empty() && listeners.size() >= ListenerCap()) DropOldestListener(nullptr);
  listeners.insert(l);
}

template <class Stream>
void HttpServer::Impl::Serve(Stream&& stream) {
  auto conn = std::make_shared<HttpConn<Stream>>(std::move(stream), shared_from_this());
  http.push_front(conn);
  conn->Start(http.begin());
}

void HttpServer::Impl::Accept() {
  acceptor.async_accept(net::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (self->stopped) return;
    if (!ec) {
      self->MakeRoom();
      if (self->Connections() >= self->options.limits.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else if (self->tls) {
        self->Serve(TlsStream(PlainStream(std::move(socket)), *self->tls));
      } else {
        self->Serve(PlainStream(std::move(socket)));
      }
    } else if (ec == net::error::no_descriptors) {
      std::cerr << "zorvand: out of file descriptors; connection refused\n";
    }
    self->Accept();
  });
}

void HttpServer::Impl::Broadcast(const std::shared_ptr<const std::string>& event) {
  // Dropping one erases it from the set: walk a copy.
  const std::vector<std::shared_ptr<Listener>> all(listeners.begin(), listeners.end());
  const auto stamped = journal.Stamp(event);
  if (!IsMetersEvent(*event)) metrics.CountEvent();
  for (const auto& l : all) l->Send(stamped);
}

void HttpServer::Impl::CloseAll() {
  stopped = true;
  beast::error_code ec;
  acceptor.close(ec);
  for (auto& w : http)
    if (auto c = w.lock()) c->Close();
  const std::vector<std::shared_ptr<Listener>> all(listeners.begin(), listeners.end());
  for (const auto& l : all) l->Drop();
}

std::string PlainTextWarning(const ServerOptions& options) {
  if (!options.tls_cert.empty() || IsLoopbackAddress(options.address)) return {};
  return "warning: serving " + options.address +
         " without TLS: tokens and everything else cross the network readable by anyone on the way; give "
         "--tls-cert and --tls-key";
}

HttpServer::HttpServer(ServerOptions options, Venue& venue)
    : options_(std::move(options)), impl_(std::make_shared<Impl>(io_, options_, venue)) {}

HttpServer::~HttpServer() {
  Stop();
  // Break the cycles between the connections and the server state before the I/O context goes.
  io_.restart();
  io_.poll();
}

bool HttpServer::Listen(std::string& error) {
  beast::error_code ec;
  const auto address = net::ip::make_address(options_.address, ec);
  if (ec) {
    error = "not an IP address: " + options_.address;
    return false;
  }
  if (!options_.tls_cert.empty() || !options_.tls_key.empty()) {
    if (options_.tls_cert.empty() || options_.tls_key.empty()) {
      error = "TLS needs both --tls-cert and --tls-key";
      return false;
    }
    auto& tls = impl_->tls.emplace(net::ssl::context::tls_server);
    // TLS 1.2 and later only.
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::single_dh_use);
    tls.use_certificate_chain_file(options_.tls_cert, ec);
    if (ec) {
      error = "cannot use TLS certificate " + options_.tls_cert + ": " + ec.message();
      return false;
    }
    tls.use_private_key_file(options_.tls_key, net::ssl::context::pem, ec);
    if (!ec && SSL_CTX_check_private_key(tls.native_handle()) != 1) ec = net::error::invalid_argument;
    if (ec) {
      error = "cannot use TLS key " + options_.tls_key + " (or it does not match the certificate): " + ec.message();
      return false;
    }
  }
  const tcp::endpoint endpoint(address, options_.port);
  auto& a = impl_->acceptor;
  OpenListener(a, endpoint, ec);
  if (ec) {
    error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " + ec.message();
    return false;
  }
  port_ = a.local_endpoint().port();
  impl_->Accept();
  return true;
}

void HttpServer::Run() {
  // One request that fails unexpectedly must not take the service down with it.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      std::cerr << "zorvand: request failed: " << e.what() << "\n";
    }
  }
}

void HttpServer::Stop() {
  net::post(io_, [impl = impl_] { impl->CloseAll(); });
  net::post(io_, [this] { io_.stop(); });
}

Metrics& HttpServer::metrics() { return impl_->metrics; }

void HttpServer::Publish(std::string event) {
  auto shared = std::make_shared<const std::string>(std::move(event));
  net::post(io_, [impl = impl_, shared] { impl->Broadcast(shared); });
}

}  // namespace zorvan
