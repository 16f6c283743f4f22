/*
 * Serves the line protocol over TCP on a single I/O thread: an acceptor makes one connection
 * object per client, which cuts its bytes into lines, rate-limits them, runs them one at a time
 * through Commands and batches the reply lines into one write at a time. Service events come from
 * a change feed, plus a meters feed held only while some connection wants meters. Both are posted
 * onto the I/O thread, parsed once, compared with a shared value cache and sent to each connection
 * whose subscriptions want them. Stop posts the shutdown onto that thread and joins it, and the
 * destructor then drains what is left.
 */
#include "server/line/line_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <deque>
#include <iostream>
#include <list>
#include <map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "server/line/line_protocol.h"
#include "server/listen.h"

namespace zorvan {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// A closing connection's last lines get this long to leave.
constexpr std::chrono::seconds kLinger{5};
// Meter lines skip while this many bytes wait for the client: only their newest value is worth anything.
constexpr size_t kMetersBacklog = 4 * 1024;
// How often a subscriber's token is looked up again.
constexpr std::chrono::seconds kRecheck{2};

}  // namespace

// Splits at the last colon so an IPv6 address may hold colons of its own: "[::1]:7000" gives
// address "::1" and port 7000, while ":7000" and "host:" are both refused.
bool ParseLineListen(const std::string& text, std::string& address, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  unsigned p = 0;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, p);
  // Refuses trailing text ("7000x"), an empty port and anything above 65535; port 0 passes.
  if (ec != std::errc() || end != last || first == last || p > 65535) return false;
  port = static_cast<uint16_t>(p);
  return true;
}

class LineConn;

// The state the I/O thread's handlers share. Connections and pending handlers hold it by
// shared_ptr, and the service's callbacks hold it only weakly.
struct LineServer::Impl : std::enable_shared_from_this<LineServer::Impl> {
  Impl(Commands& c, LineOptions o) : commands(c), options(std::move(o)), acceptor(io) {}

  void Log(const std::string& line) {
    if (options.log) return options.log(line);
    std::cerr << "zorvand: " << line << std::endl;
  }
  void Accept();
  void OnEvent(const EventText& text, bool from_meters);
  // Takes the service's meters while some connection wants them, and only then.
  void UpdateMeters();
  void Forget(LineConn* c);
  void CloseAll();

  // Concurrency hint 1: only the thread started in Start runs this context, so everything below
  // except `stopped` is touched from that thread alone.
  net::io_context io{1};
  Commands& commands;
  LineOptions options;
  tcp::acceptor acceptor;
  std::list<std::shared_ptr<LineConn>> conns;  // oldest first
  LineValueCache cache;
  // Atomic because the service's callbacks read it from their own threads.
  std::atomic<bool> stopped{false};
  // Tells Stop whether changes_id names a live subscription; meters_id is set only while the
  // meters feed is taken.
  bool changes_subscribed = false;
  uint64_t changes_id = 0;
  std::optional<uint64_t> meters_id;
};

// One client. It stays alive through the shared_ptrs its pending handlers capture and through the
// server's list until Forget.
class LineConn : public std::enable_shared_from_this<LineConn> {
 public:
  // The token bucket starts full, so a new client may send `burst` lines at once.
  LineConn(tcp::socket socket, std::shared_ptr<LineServer::Impl> impl)
      : impl_(std::move(impl)), socket_(std::move(socket)), timer_(impl_->io), tokens_(impl_->options.burst) {
    error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    // Falls back to plain "line" when the peer address cannot be read; the option errors below are
    // ignored the same way.
    peer_ = ec ? "line" : "line " + peer.address().to_string() + ":" + std::to_string(peer.port());
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.set_option(net::socket_base::keep_alive(true), ec);
    // A small send buffer: a client that stops reading is noticed soon, and holds little memory meanwhile.
    socket_.set_option(net::socket_base::send_buffer_size(64 * 1024), ec);
    refill_ = Clock::now();
  }

  // A client that has not authenticated within auth_time is told so and closed. Auth cancels this
  // wait, and CloseAfterFlush rearms the same timer, which also cancels it.
  void Start() {
    timer_.expires_after(impl_->options.auth_time);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      // A wait that had already expired when it was cancelled still runs with no error, hence the
      // checks on the flags.
      if (ec || self->authenticated_ || self->closed_) return;
      self->Send(ErrorLine("timeout", "no auth in time; closing"));
      self->CloseAfterFlush();
    });
    DoRead();
  }

  // Turns the client away with one line.
  void Refuse(const std::string& line) {
    Send(line);
    CloseAfterFlush();
  }

  bool authenticated() const { return authenticated_; }
  const LineSubscriptions& subscriptions() const { return subs_; }
  const std::string& peer() const { return peer_; }

  // An unsolicited line; meters only when the client keeps up and its rate allows.
  void Event(const std::string& line) {
    if (StillKnown()) Send(line);
  }
  // At most one meters line per room every 1000 / rate ms: rate 4 allows one every 250 ms, and
  // rate 3 one every 333 ms. The first line for a room goes at once, because `last` starts at the
  // zero time point.
  void Meters(const std::string& room, const std::string& line) {
    const int rate = subs_.MetersRate(room);
    if (rate <= 0 || !StillKnown() || out_bytes_ > kMetersBacklog) return;
    const auto now = Clock::now();
    auto& last = meters_sent_[room];
    if (last != Clock::time_point{} && now - last < std::chrono::milliseconds(1000 / rate)) return;
    last = now;
    Send(line);
  }

  // Runs at most once. Forget removes the connection from the server's list and decides whether
  // the meters feed is still needed.
  void Close() {
    if (closed_) return;
    closed_ = true;
    error_code ec;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    impl_->Forget(this);
  }

 private:
  struct Waiting {
    std::string line;
    std::string answer;  // refused before it was read: too long, or over the rate
  };

  // Keeps at most one read outstanding and starts none while closing.
  void DoRead() {
    if (closed_ || closing_ || reading_) return;
    reading_ = true;
    socket_.async_read_some(net::buffer(buf_), [self = shared_from_this()](error_code ec, size_t n) {
      self->reading_ = false;
      if (ec || self->closed_) return self->Close();
      // Assign rather than append: a read is only started once inbox_ has been emptied.
      self->inbox_.assign(self->buf_.data(), n);
      self->Consume();
    });
  }

  // Cuts what was read into lines while there is room for them; reads more once all is taken.
  void Consume() {
    // consuming_ keeps Run from calling back into Consume while this loop is still cutting lines.
    if (closed_) return;
    consuming_ = true;
    size_t i = 0;
    // Stops at waiting_lines queued lines. The rest stays in inbox_ and no read is started, so the
    // TCP window pushes back on the client.
    while (i < inbox_.size() && waiting_.size() < impl_->options.waiting_lines && !closing_) {
      const char c = inbox_[i++];
      if (c == '\n') {
        if (discarding_) {
          discarding_ = false;
        } else {
          // crlf_ follows the latest line cut, so every line sent from then on, events included,
          // uses that line end.
          if (!partial_.empty() && partial_.back() == '\r') {
            partial_.pop_back();
            crlf_ = true;
          } else {
            crlf_ = false;
          }
          Arrived(std::move(partial_));
        }
        partial_.clear();
        continue;
      }
      if (discarding_) continue;
      partial_ += c;
      // One byte over: a CR may still be the line end's.
      if (partial_.size() > kLineMaxLength + 1) {
        partial_.clear();
        discarding_ = true;
        Arrived("", ErrorLine("line_too_long", "a line holds at most " + std::to_string(kLineMaxLength) +
                                                   " bytes; the rest of it is discarded"));
      }
    }
    inbox_.erase(0, i);
    Run();
    consuming_ = false;
    if (inbox_.empty()) return DoRead();
    // Room was made while running: cut the next lines.
    if (!closed_ && !closing_ && waiting_.size() < impl_->options.waiting_lines && !busy_) net::post(impl_->io, [self = shared_from_this()] { self->Consume(); });
  }

  void Arrived(std::string line, std::string answer = "") {
    // Blank lines cost nothing. Pre-answered lines such as line_too_long still take a token.
    if (answer.empty() && line.find_first_not_of(" \t") == std::string::npos) return;
    // The token bucket: lines beyond the rate are answered, never run.
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - refill_).count();
    refill_ = now;
    // Refills in proportion to the time since the last line: at 10 lines a second, 0.25 s idle
    // adds 2.5 tokens, capped at burst.
    tokens_ = std::min(impl_->options.burst, tokens_ + elapsed * impl_->options.lines_per_second);
    if (tokens_ < 1) {
      // The refusal is queued with the other lines, so it keeps its place in the order of replies.
      waiting_.push_back({"", ErrorLine("rate_limited", "too many lines a second; this one was not run")});
      return;
    }
    tokens_ -= 1;
    waiting_.push_back({std::move(line), std::move(answer)});
  }

  // Runs the waiting lines in order, one request at a time: replies come in the order of the lines.
  void Run() {
    // busy_ stays set from a request's Call until Replied, so later lines wait in waiting_.
    while (!busy_ && !waiting_.empty() && !closed_ && !closing_) {
      Waiting w = std::move(waiting_.front());
      waiting_.pop_front();
      if (!w.answer.empty()) {
        Send(w.answer);
        continue;
      }
      // Built for each line, because an auth line changes authenticated_ for the next one and the
      // venue's rooms are read fresh from Commands each time.
      LineContext ctx{impl_->commands.RoomIds(), authenticated_};
      LineAction a = ParseLine(w.line, ctx);
      switch (a.kind) {
        case LineAction::Kind::kNothing: break;
        case LineAction::Kind::kReply: Send(a.reply); break;
        case LineAction::Kind::kQuit:
          Send(a.reply);
          CloseAfterFlush();
          break;
        case LineAction::Kind::kLang:
          lang_ = a.lang;
          Send(a.reply);
          break;
        case LineAction::Kind::kAuth: Auth(a.token); break;
        case LineAction::Kind::kUnsubscribe: {
          // The meters feed is reconsidered only when this connection's own interest in meters
          // flips.
          const bool had_meters = subs_.AnyMeters();
          subs_.Remove(a.topic);
          if (had_meters != subs_.AnyMeters()) impl_->UpdateMeters();
          Send(a.reply);
          break;
        }
        case LineAction::Kind::kRequest: {
          busy_ = true;
          a.request.token = token_;
          a.request.peer = peer_;
          a.request.lang = lang_;
          // The request is copied out because `a` moves into the callback, and Replied needs its
          // op, room and topic for the reply line.
          CommandRequest request = a.request;
          auto impl = impl_;
          impl_->commands.Call(std::move(request), [self = shared_from_this(), impl, a = std::move(a)](Reply r) mutable {
            // The reply may come on the service's thread: the connection's state is the I/O thread's.
            if (impl->stopped) return;
            net::post(impl->io, [self, a = std::move(a), r = std::move(r)] { self->Replied(a, r); });
          });
          break;
        }
      }
    }
    // Lines held back while the queue was full get their turn.
    if (!closed_ && !closing_ && !inbox_.empty() && waiting_.size() < impl_->options.waiting_lines && !consuming_)
      Consume();
  }

  // Events go past the API's checks: a token taken out of the token file stops them within a few seconds.
  bool StillKnown() {
    if (closed_ || closing_) return false;
    const auto now = Clock::now();
    if (now - identified_ < kRecheck) return true;
    if (!impl_->commands.Identify(token_)) {
      Send(ErrorLine("unauthorized", "the token is no longer known; closing"));
      CloseAfterFlush();
      return false;
    }
    identified_ = now;
    return true;
  }

  // An unknown token also demotes a connection that was already authenticated. failed_auth_ never
  // resets: with a limit of 3, the third unknown token closes the connection.
  void Auth(const std::string& secret) {
    const auto entry = impl_->commands.Identify(secret);
    if (!entry) {
      authenticated_ = false;
      token_.clear();
      if (++failed_auth_ >= impl_->options.failed_auth_limit) {
        Send(ErrorLine("unauthorized", "the token is not known; too many attempts, closing"));
        impl_->Log(peer_ + ": closed after " + std::to_string(failed_auth_) + " unknown tokens");
        return CloseAfterFlush();
      }
      return Send(ErrorLine("unauthorized", "the token is not known"));
    }
    authenticated_ = true;
    token_ = secret;
    identified_ = Clock::now();
    // Cancels the auth timeout, whose handler then sees the cancellation and returns.
    timer_.cancel();
    Send("ok auth " + LineValue(entry->name) + " " + RoleName(entry->role));
  }

  void Replied(const LineAction& a, const Reply& r) {
    // Cleared before the closed check, so nothing later depends on a stale busy flag.
    busy_ = false;
    if (closed_) return;
    std::string line = ReplyLine(a, r);
    // A subscription is added only after the API has accepted the read behind it. Seeding the
    // cache from that read means later events report only real differences, rather than counting
    // the channel as new.
    if (a.op == LineOp::kSubscribe && SubscribeAccepted(r)) {
      const bool had_meters = subs_.AnyMeters();
      if (!subs_.Add(a.topic)) {
        line = ErrorLine("too_many", "a connection holds at most " + std::to_string(LineSubscriptions::kMax) +
                                         " subscriptions");
      } else if (a.topic.meters) {
        if (!had_meters) impl_->UpdateMeters();
      } else {
        for (const LineEvent& e : ChannelsOfReply(r, a.room)) impl_->cache.Seed(e.room, e.channel, e.params);
      }
    }
    Send(line);
    Run();
  }

  // Drops the client outright, losing its queued lines, when a write has been stuck longer than
  // write_stall or when the line and its two-byte end would push the queued bytes past
  // output_limit.
  void Send(const std::string& line) {
    if (closed_) return;
    const auto& o = impl_->options;
    if (writing_ && Clock::now() - write_started_ > o.write_stall) return Drop("takes no bytes");
    if (out_bytes_ + line.size() + 2 > o.output_limit) return Drop("does not read what it is sent");
    out_.push_back(line + (crlf_ ? "\r\n" : "\n"));
    // out_bytes_ counts both queued and in-flight bytes and shrinks only when a write completes.
    out_bytes_ += out_.back().size();
    if (!writing_) DoWrite();
  }

  void Drop(const char* why) {
    impl_->Log(peer_ + ": dropped, the client " + why);
    Close();
  }

  // sending_ is a member because its bytes must outlive the async write. It is rebuilt only when
  // no write is pending.
  void DoWrite() {
    // Everything waiting goes in one write.
    sending_.clear();
    while (!out_.empty()) {
      sending_ += out_.front();
      out_.pop_front();
    }
    writing_ = true;
    write_started_ = Clock::now();
    net::async_write(socket_, net::buffer(sending_), [self = shared_from_this()](error_code ec, size_t) {
      self->writing_ = false;
      self->out_bytes_ -= self->sending_.size();
      if (ec || self->closed_) return self->Close();
      if (!self->out_.empty()) return self->DoWrite();
      // A closing connection closes once its last batch has gone and nothing new is queued.
      if (self->closing_) self->Close();
    });
  }

  // Stops reading and running lines, lets the queued lines go, and closes after kLinger even if
  // they have not all gone by then.
  void CloseAfterFlush() {
    if (closing_ || closed_) return;
    closing_ = true;
    if (!writing_ && out_.empty()) return Close();
    timer_.expires_after(kLinger);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->Close();
    });
  }

  // First, so that it goes last: the socket and the timer need the I/O context it holds.
  std::shared_ptr<LineServer::Impl> impl_;
  tcp::socket socket_;
  net::steady_timer timer_;
  std::string peer_;
  std::array<char, 4096> buf_{};
  std::string inbox_;    // read, not yet cut into lines
  std::string partial_;  // the line being read
  // Set while the rest of a too-long line is skipped, up to its newline.
  bool discarding_ = false;
  bool crlf_ = false;  // replies end their lines as the client's last line did
  std::deque<Waiting> waiting_;
  double tokens_;
  Clock::time_point refill_;
  bool reading_ = false;
  bool consuming_ = false;
  bool busy_ = false;
  std::deque<std::string> out_;
  std::string sending_;
  // Compared against kMetersBacklog and output_limit.
  size_t out_bytes_ = 0;
  bool writing_ = false;
  Clock::time_point write_started_{};
  bool closing_ = false;
  bool closed_ = false;
  bool authenticated_ = false;
  std::string token_;
  // When the token was last found known; the zero value makes the first check look it up.
  Clock::time_point identified_{};
  int failed_auth_ = 0;
  UiLanguage lang_ = UiLanguage::kEnglish;
  LineSubscriptions subs_;
  // When each room last got a meters line, for the rate in Meters.
  std::map<std::string, Clock::time_point> meters_sent_;
};

// Does nothing when the connection is already gone, as when Accept forgets an evicted connection
// and its own Close later calls this again.
void LineServer::Impl::Forget(LineConn* c) {
  const auto it = std::find_if(conns.begin(), conns.end(), [c](const auto& p) { return p.get() == c; });
  if (it == conns.end()) return;
  // Read before erasing, so that UpdateMeters, run after the erase, sees the list without this
  // connection.
  const bool had_meters = (*it)->subscriptions().AnyMeters();
  // The list may hold the last reference: keep the connection until its handler returns.
  auto keep = *it;
  conns.erase(it);
  if (had_meters) UpdateMeters();
  // The last reference is released in a later handler, not inside the Close still running on the
  // connection.
  net::post(io, [keep] {});
}

void LineServer::Impl::Accept() {
  acceptor.async_accept(io, [self = shared_from_this()](error_code ec, tcp::socket socket) {
    if (self->stopped) return;
    if (!ec) {
      auto conn = std::make_shared<LineConn>(std::move(socket), self);
      // The new connection is built before this check so that a refusal can be written through it.
      if (self->conns.size() >= self->options.max_connections) {
        // A crowd that never identifies cannot lock out a panel: the oldest of it goes first.
        const auto waiting = std::find_if(self->conns.begin(), self->conns.end(), [](const auto& c) { return !c->authenticated(); });
        if (waiting != self->conns.end()) {
          LineConn* oldest = waiting->get();
          oldest->Refuse(ErrorLine("busy", "too many line connections; the oldest one not identified goes"));
          // It no longer counts, while its last line leaves.
          self->Forget(oldest);
        } else {
          self->Log(conn->peer() + ": refused, " + std::to_string(self->conns.size()) + " line connections are open");
          conn->Refuse(ErrorLine("busy", "too many line connections"));
          // The refused connection never enters the list; its own handlers keep it alive until its
          // line leaves. Returning here avoids a second Accept.
          return self->Accept();
        }
      }
      self->conns.push_back(conn);
      conn->Start();
    } else if (ec == net::error::no_descriptors) {
      self->Log("out of file descriptors; line connection refused");
    }
    self->Accept();
  });
}

void LineServer::Impl::OnEvent(const EventText& text, bool from_meters) {
  if (stopped || !text) return;
  const auto e = ParseLineEvent(*text, commands.RoomIds());
  // Meters events count only from the meters feed and the others only from the change feed; a kind
  // arriving on the other feed is ignored.
  if (!e || (e->kind == LineEvent::Kind::kMeters) != from_meters) return;
  // Handlers may close connections: walk a copy.
  const std::vector<std::shared_ptr<LineConn>> all(conns.begin(), conns.end());
  switch (e->kind) {
    case LineEvent::Kind::kChannel: {
      // Runs once per event whatever the subscribers, so the cache always holds the latest values.
      const auto changes = cache.Update(*e);
      for (const auto& c : all)
        for (const auto& [param, value] : changes)
          if (c->subscriptions().Wants(e->room, e->channel, param)) c->Event(ChangeLine(e->room, e->channel, param, value));
      break;
    }
    case LineEvent::Kind::kProgram:
    case LineEvent::Kind::kLink: {
      const std::string line = e->kind == LineEvent::Kind::kProgram ? ProgramLine(*e) : LinkLine(*e);
      for (const auto& c : all)
        if (c->subscriptions().WantsRoom(e->room)) c->Event(line);
      break;
    }
    case LineEvent::Kind::kMeters: {
      const std::string line = MetersLine(*e);
      for (const auto& c : all) c->Meters(e->room, line);
      break;
    }
  }
}

void LineServer::Impl::UpdateMeters() {
  // Takes the meters feed on the first connection that wants meters and gives it back after the
  // last one goes or once stopped is set. The callback holds Impl weakly and posts each event to
  // the I/O thread.
  const bool wanted = !stopped && std::any_of(conns.begin(), conns.end(), [](const auto& c) { return c->subscriptions().AnyMeters(); });
  if (wanted && !meters_id) {
    std::weak_ptr<Impl> weak = shared_from_this();
    meters_id = commands.Subscribe(
        [weak](const EventText& text) {
          if (auto self = weak.lock(); self && !self->stopped) net::post(self->io, [self, text] { self->OnEvent(text, true); });
        },
        true);
  } else if (!wanted && meters_id) {
    commands.Unsubscribe(*meters_id);
    meters_id.reset();
  }
}

// The acceptor closes first so nothing new arrives. The copy is needed because each Close erases
// itself from conns.
void LineServer::Impl::CloseAll() {
  error_code ec;
  acceptor.close(ec);
  const std::vector<std::shared_ptr<LineConn>> all(conns.begin(), conns.end());
  for (const auto& c : all) c->Close();
  // With conns now empty, this gives back the meters feed.
  UpdateMeters();
}

LineServer::LineServer(Commands& commands, LineOptions options)
    : impl_(std::make_shared<Impl>(commands, std::move(options))) {}

// Stop has joined the thread. Polling runs the handlers still queued (aborted completions,
// Forget's posts), which drop the connections' references to Impl before the context is destroyed.
LineServer::~LineServer() {
  Stop();
  // Break the cycles between the connections and the server state before the I/O context goes.
  impl_->io.restart();
  impl_->io.poll();
}

bool LineServer::Start(std::string& error) {
  error_code ec;
  const auto address = net::ip::make_address(impl_->options.address, ec);
  if (ec) {
    error = "not an IP address: " + impl_->options.address;
    return false;
  }
  const tcp::endpoint endpoint(address, impl_->options.port);
  auto& a = impl_->acceptor;
  // When the options ask for port 0, the port read from the bound endpoint below is the one the
  // system chose.
  OpenListener(a, endpoint, ec);
  if (ec) {
    error = "cannot listen for line clients on " + impl_->options.address + ":" + std::to_string(impl_->options.port) +
            ": " + ec.message();
    error_code ignored;
    a.close(ignored);
    return false;
  }
  port_ = a.local_endpoint().port();
  std::weak_ptr<Impl> weak = impl_;
  // The change feed is taken before the first accept. Its callback holds Impl weakly and posts
  // onto the I/O thread.
  impl_->changes_id = impl_->commands.Subscribe(
      [weak](const EventText& text) {
        if (auto self = weak.lock(); self && !self->stopped) net::post(self->io, [self, text] { self->OnEvent(text, false); });
      },
      false);
  impl_->changes_subscribed = true;
  impl_->Accept();
  thread_ = std::thread([impl = impl_] {
    // One line that fails unexpectedly must not take the service down with it.
    for (;;) {
      try {
        impl->io.run();
        return;
      } catch (const std::exception& e) {
        impl->Log(std::string("line request failed: ") + e.what());
      }
    }
  });
  return true;
}

void LineServer::Stop() {
  // Unsubscribes even when no thread was started. A second Stop finds the thread no longer
  // joinable and returns.
  if (impl_->changes_subscribed) {
    impl_->commands.Unsubscribe(impl_->changes_id);
    impl_->changes_subscribed = false;
  }
  if (!thread_.joinable()) return;
  // The shutdown runs on the I/O thread, which owns the connections' state. stopped is set first
  // so that in-flight replies, events and the accept handler return early.
  net::post(impl_->io, [impl = impl_] {
    impl->stopped = true;
    impl->CloseAll();
    impl->io.stop();
  });
  thread_.join();
}

}  // namespace zorvan
