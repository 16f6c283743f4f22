#include "server/http_server.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <set>
#include <sstream>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/event_journal.h"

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

class HttpConn;
class WsConn;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(net::io_context& io, ServerOptions o, DeviceSession& s, Api& a)
      : io(io), options(std::move(o)), session(s), api(a), acceptor(io) {
    files = LoadWebRoot(options.web_root);
  }

  void Accept();
  void MakeRoom();
  size_t Connections() const { return http.size() + listeners.size(); }
  void Broadcast(const std::shared_ptr<const std::string>& event);
  void CloseAll();

  net::io_context& io;
  ServerOptions options;
  DeviceSession& session;
  Api& api;
  tcp::acceptor acceptor;
  std::map<std::string, std::pair<std::string, std::string>> files;
  std::list<std::weak_ptr<HttpConn>> http;
  std::set<std::shared_ptr<WsConn>> listeners;
  EventJournal journal;
  bool stopped = false;
};

// One event listener. Events queue per listener; one that stops taking them is dropped, so it never holds
// up the others or grows without bound.
class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  WsConn(beast::tcp_stream&& stream, std::shared_ptr<HttpServer::Impl> impl)
      : ws_(std::move(stream)), impl_(std::move(impl)) {}

  void Start(HttpRequest req) {
    // ?meters=off: changes only; ?since=<seq>&epoch=<epoch>: what was missed since, after a reconnect.
    const std::string_view target(req.target().data(), req.target().size());
    meters_ = QueryParam(target, "meters") != "off";
    since_ = QueryParam(target, "since");
    epoch_ = QueryParam(target, "epoch");
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(4096);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Send(const std::shared_ptr<const std::string>& event) {
    if (dropped_ || (!meters_ && IsMetersEvent(*event))) return;
    const auto& limits = impl_->options.limits;
    if (writing_ && Clock::now() - write_started_ > limits.event_stall) return Drop();
    if (queue_.size() >= limits.event_queue) return Drop();
    // Meters are only worth their newest value: a listener that lags skips some.
    if (queue_.size() >= 4 && IsMetersEvent(*event)) return;
    queue_.push_back(event);
    if (!writing_) DoWrite();
  }

  void Drop() {
    if (dropped_) return;
    dropped_ = true;
    if (accepted_ && meters_) --impl_->session.meter_listeners();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
    impl_->listeners.erase(shared_from_this());
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec || impl_->stopped) return Drop();
    accepted_ = true;
    // A small send buffer: a listener that stops reading is noticed soon, and holds little memory meanwhile.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(net::socket_base::send_buffer_size(64 * 1024), ignored);
    if (meters_) ++impl_->session.meter_listeners();
    impl_->listeners.insert(shared_from_this());
    const EventJournal& journal = impl_->journal;
    Send(std::make_shared<const std::string>(journal.Hello()));
    if (!since_.empty()) {
      uint64_t seq = 0;
      const auto [end, ec] = std::from_chars(since_.data(), since_.data() + since_.size(), seq);
      const auto missed = ec == std::errc() && end == since_.data() + since_.size() ? journal.Since(epoch_, seq)
                                                                                     : std::nullopt;
      if (!missed)
        Send(std::make_shared<const std::string>(R"({"type":"resync","reason":"the missed events are not known: read everything again"})"));
      else
        for (const auto& e : *missed) Send(e);
    }
    Send(std::make_shared<const std::string>(LinkEvent(impl_->session.link_state(), {"", ""})));
    DoRead();
  }
  void DoRead() {
    // Clients have nothing to say on this socket; reading notices their close and answers pings.
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Drop();
      self->in_.consume(self->in_.size());
      self->DoRead();
    });
  }
  void DoWrite() {
    writing_ = true;
    write_started_ = Clock::now();
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Drop();
      self->queue_.pop_front();
      self->writing_ = false;
      if (!self->queue_.empty() && !self->dropped_) self->DoWrite();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<HttpServer::Impl> impl_;
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool writing_ = false;
  bool dropped_ = false;
  bool accepted_ = false;
  bool meters_ = true;
  std::string since_, epoch_;
  Clock::time_point write_started_{};
};

class HttpConn : public std::enable_shared_from_this<HttpConn> {
 public:
  HttpConn(tcp::socket&& socket, std::shared_ptr<HttpServer::Impl> impl)
      : stream_(std::move(socket)), impl_(std::move(impl)) {}

  void Start(std::list<std::weak_ptr<HttpConn>>::iterator at) {
    at_ = at;
    DoRead();
  }
  bool idle() const { return idle_; }
  // Lingering connections make room first, then the one idle longest.
  std::pair<bool, Clock::time_point> EvictionOrder() const { return {!lingering_, idle_since_}; }
  void Unregister() {
    if (registered_) {
      registered_ = false;
      impl_->http.erase(at_);
    }
  }
  void Close() {
    if (closed_) return;
    lingering_ = false;
    closed_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

 private:
  void Forget() { Unregister(); }
  void DoRead() {
    if (closed_ || impl_->stopped) return Forget();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(impl_->options.limits.header_limit));
    parser_->body_limit(impl_->options.limits.body_limit);
    idle_ = true;
    idle_since_ = Clock::now();
    // One deadline for a whole request: a client dribbling its headers is cut off like an idle one.
    stream_.expires_after(impl_->options.limits.request_time);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->OnHeader(ec);
    });
  }

  void OnHeader(beast::error_code ec) {
    if (ec || parser_->is_done()) return OnRead(ec);
    auto read_body = [self = shared_from_this()] {
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self](beast::error_code ec, size_t) { self->OnRead(ec); });
    };
    // A client that asks first would otherwise hold its body back until the request deadline.
    const auto& head = parser_->get();
    const auto expect = head.find(http::field::expect);
    if (expect == head.end() || !beast::iequals(expect->value(), "100-continue")) return read_body();
    auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
    http::async_write(stream_, *go_on, [self = shared_from_this(), go_on, read_body](beast::error_code ec, size_t) {
      if (ec) return self->OnRead(ec);
      read_body();
    });
  }

  void OnRead(beast::error_code ec) {
    idle_ = false;
    if (lingering_) return;
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        ec == net::error::connection_reset || closed_) {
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
    stream_.expires_never();
    req_ = parser_->release();
    keep_alive_ = req_.keep_alive();
    head_ = req_.method() == http::verb::head;
    const std::string_view target(req_.target().data(), req_.target().size());
    const std::string_view path = target.substr(0, target.find('?'));

    if (websocket::is_upgrade(req_)) {
      if (path != "/api/v1/events") return Write(ErrorReply(404, "not_found", kNoFile, lang), false);
      if (!impl_->api.Authorized(req_, true)) return Write(ErrorReply(401, "unauthorized", kNeedToken, lang), false);
      auto ws = std::make_shared<WsConn>(std::move(stream_), impl_);
      Forget();
      ws->Start(std::move(req_));
      return;
    }
    if (req_.method() == http::verb::options && !impl_->options.cors_origin.empty()) {
      Reply r{204, "", "", ""};
      return Write(std::move(r), keep_alive_);
    }
    if (path.substr(0, 5) == "/api/") {
      net::any_io_executor ex = stream_.get_executor();
      // The connection lives until its answer is written; jobs on the device end within their time-outs.
      impl_->api.Handle(req_, [ex, self = shared_from_this()](Reply reply) {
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
    stream_.expires_after(impl_->options.limits.request_time);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, size_t) {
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
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    lingering_ = true;
    // Room for a new client goes to a lingering connection first.
    idle_ = true;
    buffer_.clear();
    stream_.expires_after(kLingerTime);
    Drain(kLingerBytes);
  }
  void Drain(size_t budget) {
    auto scratch = buffer_.prepare(std::min<size_t>(budget, 16 * 1024));
    stream_.async_read_some(scratch, [self = shared_from_this(), budget](beast::error_code ec, size_t n) {
      if (ec || n >= budget || !self->lingering_ || self->impl_->stopped) {
        self->Close();
        return self->Forget();
      }
      self->Drain(budget - n);
    });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<HttpServer::Impl> impl_;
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
  std::list<std::weak_ptr<HttpConn>>::iterator at_;
};

void HttpServer::Impl::MakeRoom() {
  // The connection that has waited longest without sending a request makes room for the new one; a crowd
  // of idle connections cannot lock out a real client.
  while (Connections() >= options.limits.max_connections) {
    std::shared_ptr<HttpConn> oldest;
    for (auto& w : http)
      if (auto c = w.lock(); c && c->idle() && (!oldest || c->EvictionOrder() < oldest->EvictionOrder())) oldest = c;
    if (!oldest) return;
    oldest->Close();
    oldest->Unregister();
  }
}

void HttpServer::Impl::Accept() {
  acceptor.async_accept(net::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (self->stopped) return;
    if (!ec) {
      self->MakeRoom();
      if (self->Connections() >= self->options.limits.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        auto conn = std::make_shared<HttpConn>(std::move(socket), self);
        self->http.push_front(conn);
        conn->Start(self->http.begin());
      }
    } else if (ec == net::error::no_descriptors) {
      std::cerr << "zorvand: out of file descriptors; connection refused\n";
    }
    self->Accept();
  });
}

void HttpServer::Impl::Broadcast(const std::shared_ptr<const std::string>& event) {
  // Dropping one erases it from the set: walk a copy.
  const std::vector<std::shared_ptr<WsConn>> all(listeners.begin(), listeners.end());
  const auto stamped = journal.Stamp(event);
  for (const auto& l : all) l->Send(stamped);
}

void HttpServer::Impl::CloseAll() {
  stopped = true;
  beast::error_code ec;
  acceptor.close(ec);
  for (auto& w : http)
    if (auto c = w.lock()) c->Close();
  const std::vector<std::shared_ptr<WsConn>> all(listeners.begin(), listeners.end());
  for (const auto& l : all) l->Drop();
}

HttpServer::HttpServer(ServerOptions options, DeviceSession& session, Api& api)
    : options_(std::move(options)), impl_(std::make_shared<Impl>(io_, options_, session, api)) {}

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
  const tcp::endpoint endpoint(address, options_.port);
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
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

void HttpServer::Publish(std::string event) {
  auto shared = std::make_shared<const std::string>(std::move(event));
  net::post(io_, [impl = impl_, shared] { impl->Broadcast(shared); });
}

}  // namespace zorvan
