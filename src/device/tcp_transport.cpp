#include "device/tcp_transport.h"

#include "device/stop_pipe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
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

bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  in_addr a{};
  if (!ResolveHost(host, a)) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

bool TcpTransport::Start(const std::string& host, uint16_t port, bool allow_remote, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  if (thread_.joinable()) return fail("already listening");
  in_addr addr{};
  if (!ResolveHost(host, addr)) return fail("not an IPv4 address: " + host);
  if (!allow_remote && !IsLoopbackHost(host))
    return fail("refusing to listen on " + host + " (not loopback) without --allow-remote");

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return fail("bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno));
  if (::listen(listen_fd_, 8) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  socklen_t len = sizeof sa;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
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
  ::close(listen_fd_);
  listen_fd_ = -1;
}

void TcpTransport::Run() {
  struct Client {
    int fd;
    std::unique_ptr<Endpoint> endpoint;
  };
  std::vector<Client> clients;
  std::vector<Outgoing> outgoing;
  uint8_t buf[1024];
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({stop_pipe_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    const size_t polled = clients.size();  // a client accepted below has no poll entry yet
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        clients.push_back({fd, std::make_unique<Endpoint>(service_, Transport::kNetwork)});
        accepted_.fetch_add(1);
      }
    }
    std::vector<int> closed;
    for (size_t i = 0; i < polled; ++i) {
      if (!fds[2 + i].revents) continue;
      Client& c = clients[i];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        closed.push_back(c.fd);
        continue;
      }
      outgoing.clear();
      c.endpoint->Receive(buf, static_cast<size_t>(n), outgoing);
      bool close_now = false;
      for (const auto& o : outgoing) {
        if (close_now) break;
        if (!WaitUnlessStopped(stop_pipe_[0], o.delay_ms)) break;
        if (!o.bytes.empty() && !SendAll(c.fd, o.bytes.data(), o.bytes.size())) close_now = true;
        if (o.close) close_now = true;
      }
      if (close_now) closed.push_back(c.fd);
    }
    for (int fd : closed) {
      ::close(fd);
      std::erase_if(clients, [fd](const Client& c) { return c.fd == fd; });
    }
  }
  for (auto& c : clients) ::close(c.fd);
}

}  // namespace zorvan
