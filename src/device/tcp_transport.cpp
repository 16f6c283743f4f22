#include "device/tcp_transport.h"

#include "device/stop_pipe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace zorvan {
namespace {

bool ResolveHost(const std::string& host, in_addr& addr) {
  if (host == "localhost") {
    addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  return inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

using Clock = std::chrono::steady_clock;

// A client may have this many reply bytes waiting (scheduled or unsent) before it counts as one that does
// not read its replies and is dropped.
constexpr size_t kClientBacklog = 256 * 1024;
// How long accepting pauses when the process is out of descriptors.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  in_addr a{};
  if (!ResolveHost(host, a)) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

void TcpTransport::CloseListeners() {
  for (int fd : listen_fds_) ::close(fd);
  listen_fds_.clear();
  ports_.clear();
}

bool TcpTransport::Start(const std::string& host, uint16_t port, bool allow_remote, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    CloseListeners();
    return false;
  };
  if (thread_.joinable()) return fail("already listening");
  if (services_.empty()) return fail("no device to serve");
  in_addr addr{};
  if (!ResolveHost(host, addr)) return fail("not an IPv4 address: " + host);
  if (!allow_remote && !IsLoopbackHost(host))
    return fail("refusing to listen on " + host + " (not loopback) without --allow-remote");
  if (port != 0 && port + services_.size() - 1 > 65535) return fail("not enough ports above " + std::to_string(port));

  for (size_t i = 0; i < services_.size(); ++i) {
    const uint16_t wanted = port == 0 ? 0 : static_cast<uint16_t>(port + i);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    listen_fds_.push_back(fd);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(wanted);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
      return fail("bind " + host + ":" + std::to_string(wanted) + ": " + std::strerror(errno));
    if (::listen(fd, SOMAXCONN) != 0) return fail(std::string("listen: ") + std::strerror(errno));
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ports_.push_back(ntohs(sa.sin_port));
  }
  host_ = host == "localhost" ? "127.0.0.1" : host;
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TcpTransport::Stop() {
  if (!thread_.joinable()) return;
  const uint8_t b = 1;
  (void)!::write(stop_pipe_[1], &b, 1);
  thread_.join();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  stop_pipe_[0] = stop_pipe_[1] = -1;
  CloseListeners();
}

void TcpTransport::Run() {
  // One thread serves every client and never blocks on one: replies wait in a per-client queue for their
  // turnaround, then go out as the client's socket takes them.
  struct Scheduled {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    bool close;
  };
  struct Client {
    int fd;
    std::unique_ptr<Endpoint> endpoint;
    std::deque<Scheduled> scheduled;
    std::vector<uint8_t> out;  // due bytes not yet taken by the socket
    size_t out_at = 0;
    size_t backlog = 0;  // scheduled plus unsent bytes
    bool closing = false;  // close once `out` is sent
    bool dead = false;
  };
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Outgoing> outgoing;
  std::vector<pollfd> fds;
  std::optional<Clock::time_point> accept_paused_until;
  uint8_t buf[4096];

  const auto flush = [](Client& c) {
    while (c.out_at < c.out.size()) {
      const ssize_t w = ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
        break;
      }
      c.out_at += static_cast<size_t>(w);
      c.backlog -= static_cast<size_t>(w);
    }
    if (c.out_at == c.out.size()) {
      c.out.clear();
      c.out_at = 0;
      if (c.closing) c.dead = true;
    }
  };

  for (;;) {
    // Replies whose time has come join the output; the rest set the poll's time-out.
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = Clock::time_point::max();
    for (auto& c : clients) {
      while (!c->scheduled.empty() && !c->closing && c->scheduled.front().due <= now) {
        Scheduled& s = c->scheduled.front();
        c->out.insert(c->out.end(), s.bytes.begin(), s.bytes.end());
        c->closing = s.close;
        c->scheduled.pop_front();
      }
      if (c->closing) c->scheduled.clear();
      if (!c->scheduled.empty()) wake = std::min(wake, c->scheduled.front().due);
      if (!c->out.empty() || c->closing) flush(*c);
    }
    std::erase_if(clients, [](const std::unique_ptr<Client>& c) {
      if (c->dead) ::close(c->fd);
      return c->dead;
    });
    const bool accepting = !accept_paused_until || now >= *accept_paused_until;
    if (!accepting) wake = std::min(wake, *accept_paused_until);

    fds.clear();
    fds.push_back({stop_pipe_[0], POLLIN, 0});
    for (int fd : listen_fds_) fds.push_back({accepting ? fd : -1, POLLIN, 0});
    const size_t first_client = fds.size();
    for (const auto& c : clients)
      fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;

    const size_t polled = clients.size();  // clients accepted below have no poll entry yet
    for (size_t l = 0; l < listen_fds_.size(); ++l) {
      if (!(fds[1 + l].revents & POLLIN)) continue;
      for (;;) {
        const int fd = ::accept4(listen_fds_[l], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          // Out of descriptors or memory: the connection stays in the backlog; try again shortly rather
          // than spin on a listener that stays readable.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            accept_paused_until = Clock::now() + kAcceptBackoff;
          break;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->endpoint = std::make_unique<Endpoint>(*services_[l], Transport::kNetwork);
        clients.push_back(std::move(c));
        accepted_.fetch_add(1);
      }
    }
    for (size_t i = 0; i < polled; ++i) {
      const short ev = fds[first_client + i].revents;
      if (!ev) continue;
      Client& c = *clients[i];
      if (ev & POLLOUT) flush(c);
      if (c.dead || !(ev & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        c.dead = true;
        continue;
      }
      if (c.closing) continue;  // the connection is going; what it sends now gets no answer
      outgoing.clear();
      c.endpoint->Receive(buf, static_cast<size_t>(n), outgoing);
      // Each reply waits its delay after the one before it, as a device answers one request at a time.
      Clock::time_point due = c.scheduled.empty() ? Clock::now() : c.scheduled.back().due;
      due = std::max(due, Clock::now());
      for (auto& o : outgoing) {
        due += std::chrono::milliseconds(o.delay_ms);
        c.backlog += o.bytes.size();
        c.scheduled.push_back({due, std::move(o.bytes), o.close});
      }
      if (c.backlog > kClientBacklog) c.dead = true;  // it does not read its replies
    }
  }
  for (auto& c : clients) ::close(c->fd);
}

}  // namespace zorvan
