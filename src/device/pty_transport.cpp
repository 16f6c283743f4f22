/*
 * Serves the RS-485 side through a pseudo-terminal. Start opens the master end, sets the slave end
 * to raw 57600 mode and keeps it open. It then starts one thread that polls the master and a stop
 * pipe and feeds each read to an Endpoint. Each reply is written after its delay, optionally paced
 * at line rate. Stop wakes that thread through the pipe, joins it and closes every descriptor,
 * after which Start can be called again.
 */
#include "device/pty_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "device/stop_pipe.h"

namespace zorvan {
namespace {

// cfmakeraw turns off echo and line editing. VMIN 1 with VTIME 0 makes a read return as soon as
// one byte is there.
bool MakeRaw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B57600);
  ::cfsetospeed(&t, B57600);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

bool PtyTransport::Start(bool line_rate, std::string* error) {
  // Records errno's text before closing anything, then closes whatever this attempt opened so a
  // failed Start leaves no descriptors behind.
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + std::strerror(errno);
    if (slave_keep_fd_ >= 0) ::close(slave_keep_fd_);
    if (master_fd_ >= 0) ::close(master_fd_);
    slave_keep_fd_ = master_fd_ = -1;
    return false;
  };
  if (thread_.joinable()) {
    if (error) *error = "pty already open";
    return false;
  }
  line_rate_ = line_rate;
  master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd_ < 0) return fail("posix_openpt");
  // The slave end cannot be opened until the master has been granted and unlocked.
  if (::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(master_fd_, name, sizeof name) != 0) return fail("ptsname");
  slave_path_ = name;
  slave_keep_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_keep_fd_ < 0) return fail("open " + slave_path_);
  if (!MakeRaw(slave_keep_fd_)) return fail("raw mode");
  // Writes must never block the transport's one thread.
  if (::fcntl(master_fd_, F_SETFL, ::fcntl(master_fd_, F_GETFL) | O_NONBLOCK) != 0) return fail("non-blocking");
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return fail("pipe");
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PtyTransport::Stop() {
  if (!thread_.joinable()) return;
  const uint8_t b = 1;
  (void)!::write(stop_pipe_[1], &b, 1);
  thread_.join();
  // Resets each descriptor to -1 so a later Start or Stop sees them as closed.
  for (int* fd : {&stop_pipe_[0], &stop_pipe_[1], &slave_keep_fd_, &master_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool PtyTransport::Send(const std::vector<uint8_t>& bytes) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  size_t i = 0;
  while (i < bytes.size()) {
    size_t chunk = bytes.size() - i;
    if (line_rate_) {
      // Hand over only the bytes the line has had time to carry.
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      // One byte takes about 173.6 µs. After 1 ms has passed, 5.76 byte times have elapsed, which
      // rounds down to 5; adding 1 gives 6 bytes that may have been handed over.
      const auto due = static_cast<size_t>(elapsed / kSerialByteSeconds) + 1;
      // Everything due so far has been written, so this sleeps until byte i's start time.
      if (due <= i) {
        const auto next = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(static_cast<double>(i) * kSerialByteSeconds));
        std::this_thread::sleep_until(next);
        continue;
      }
      chunk = std::min(chunk, due - i);
    }
    const ssize_t w = ::write(master_fd_, bytes.data() + i, chunk);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // Nobody reads the line: wait a while for room, then let the rest of the reply go, as a bus
        // does; never wait past a stop.
        pollfd p[2] = {{stop_pipe_[0], POLLIN, 0}, {master_fd_, POLLOUT, 0}};
        // Gives up on the rest of the reply after one second without room, on a poll error, or
        // when a stop arrives.
        if (::poll(p, 2, 1000) <= 0 || p[0].revents) return false;
        continue;
      }
      return false;
    }
    i += static_cast<size_t>(w);
  }
  if (line_rate_) {
    // The last byte leaves the line one byte time after it started.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                              static_cast<double>(bytes.size()) * kSerialByteSeconds)));
  }
  return true;
}

void PtyTransport::Run() {
  // The Endpoint lives as long as the thread, so a request split across several reads can still be
  // assembled.
  Endpoint endpoint(service_, Transport::kSerial);
  std::vector<Outgoing> outgoing;
  uint8_t buf[512];
  for (;;) {
    pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {master_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is checked before any data, so a pending stop always wins.
    if (fds[0].revents) return;
    if (!(fds[1].revents & POLLIN)) {
      // Nothing readable but an error or hang-up: avoid spinning while it lasts.
      if (!WaitUnlessStopped(stop_pipe_[0], 20)) return;
      continue;
    }
    const ssize_t n = ::read(master_fd_, buf, sizeof buf);
    if (n <= 0) {
      if (!WaitUnlessStopped(stop_pipe_[0], 20)) return;
      continue;
    }
    outgoing.clear();
    endpoint.Receive(buf, static_cast<size_t>(n), outgoing);
    for (const auto& o : outgoing) {
      // An entry with no bytes acts only as a delay, and a stop that arrives during a delay ends
      // the thread.
      if (!WaitUnlessStopped(stop_pipe_[0], o.delay_ms)) return;
      if (!o.bytes.empty()) Send(o.bytes);
    }
  }
}

}  // namespace zorvan
