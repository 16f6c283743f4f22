// Small helpers shared by the device tests: request frames and a blocking reply reader.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol/packet.h"

namespace zorvan::test {

inline Packet Request(uint8_t command, uint8_t program, uint8_t group, uint8_t channel, uint8_t block,
                      const std::vector<uint8_t>& data = std::vector<uint8_t>(8, 0),
                      Transport link = Transport::kNetwork, uint8_t id = 0) {
  Packet p = Packet::Request();
  p.SetHead(command, link, id, program, group, channel, block, static_cast<uint8_t>(data.size()));
  for (size_t i = 0; i < data.size(); ++i) p.data()[i] = data[i];
  p.Finalise(42);
  return p;
}

inline std::vector<uint8_t> Bytes(const Packet& p) {
  return std::vector<uint8_t>(p.frame.begin(), p.frame.begin() + p.frame_size());
}

inline std::vector<uint8_t> DataOf(const Packet& p) { return std::vector<uint8_t>(p.data(), p.data() + p.length()); }

// Reads from `fd` until one frame is complete or `timeout_ms` passes. False on time-out or end of stream.
inline bool ReadFrame(int fd, Packet& rx, int timeout_ms = 3000) {
  rx = Packet{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    uint8_t b;
    // One byte at a time so nothing after the frame is swallowed.
    const ssize_t n = ::read(fd, &b, 1);
    if (n <= 0) return false;
    if (FeedBytes(rx, &b, 1)) return true;
  }
}

inline bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (w <= 0) return false;
    at += static_cast<size_t>(w);
  }
  return true;
}

// A TCP connection to the simulated device on loopback; -1 when refused. A small `receive_buffer` makes a
// client whose window fills quickly when it reads nothing.
inline int ConnectLoopback(uint16_t port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

#ifdef ZORVAN_DEVICE_EXE
// zorvan-device as its own process, reading its ready lines and stopping it with a signal.
class DeviceProgram {
 public:
  explicit DeviceProgram(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> argv{const_cast<char*>(ZORVAN_DEVICE_EXE)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(ZORVAN_DEVICE_EXE, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
  }
  ~DeviceProgram() {
    if (pid_ > 0) Stop(SIGKILL);
    if (out_) std::fclose(out_);
  }
  std::string Line() {
    char buf[256];
    if (!std::fgets(buf, sizeof buf, out_)) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The port of the "tcp HOST:PORT" ready line; 0 when none came.
  uint16_t TcpPort() {
    for (std::string line = Line(); !line.empty(); line = Line())
      if (line.rfind("tcp ", 0) == 0) return static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    return 0;
  }
  int Stop(int sig = SIGTERM) {
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return ExitCode(status);
  }
  // Signals and waits up to `limit` for the exit: the exit status, or -1 if it did not end.
  int Terminate(std::chrono::seconds limit, std::chrono::milliseconds* took) {
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    while (!(ended = ::waitpid(pid_, &status, WNOHANG) == pid_) && std::chrono::steady_clock::now() - start < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!ended) return -1;
    pid_ = -1;
    return ExitCode(status);
  }

 private:
  static int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
};
#endif

}  // namespace zorvan::test
