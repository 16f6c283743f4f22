// One RS-485 line shared by the links of several devices on it: the port is opened once for all of them,
// and the line carries one exchange at a time. Links that want the line queue for it and get it in the
// order they asked, so each link's next exchange waits for at most one exchange of every other link that
// was already waiting: a long transfer of one device never holds back a single request to another.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/links/link_signals.h"

namespace zorvan {

class SerialBus {
 public:
  // `port` as a serial link takes it ("ttyUSB0" or a path from the root).
  explicit SerialBus(std::string port);
  ~SerialBus();
  SerialBus(const SerialBus&) = delete;
  SerialBus& operator=(const SerialBus&) = delete;

  // The device the bus opens.
  const std::string& path() const { return path_; }
  // Whether a link's port name names this bus.
  bool Names(const std::string& port) const;

  // A link joins the line: the first opens and configures the port, later ones share it. The port's file
  // descriptor, or -1 when it cannot be opened (errno says why); `warnings` receives the configuration
  // steps that failed when the port was opened.
  int Attach(std::vector<std::string>* warnings);
  // The last link to leave closes the port. A link detaches only once it neither holds nor waits for the
  // line.
  void Detach();
  int members() const;

  // Asks for the line: `signal` of `signals` is set when it is the caller's turn (at once when the line is
  // free). A caller that already holds the line or waits for it keeps its place.
  void RequestTurn(LinkSignals& signals, int signal);
  // Gives up the line, or the caller's place in the queue; the next in the queue gets the line.
  void EndTurn(LinkSignals& signals);
  // Exchanges granted so far (each a frame written and its reply read or given up).
  uint64_t turns() const;

 private:
  struct Waiter {
    LinkSignals* signals;
    int signal;
  };
  void GrantNext();  // under mu_

  std::string path_;
  mutable std::mutex mu_;
  int fd_ = -1;
  int members_ = 0;
  std::vector<std::string> warnings_;
  LinkSignals* holder_ = nullptr;
  std::deque<Waiter> waiting_;
  uint64_t turns_ = 0;
};

// The shared lines of one owner (the service), one per port: links that name the same port, by any of
// its names, get the same bus. A bus lives as long as someone holds it.
class SerialBusRegistry {
 public:
  std::shared_ptr<SerialBus> Get(const std::string& port);

 private:
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<SerialBus>> buses_;
};

// The name a bus is known by: the device path with links resolved, so "/dev/serial/by-id/usb-..." and
// the "/dev/ttyUSB0" it points to are one line.
std::string SerialBusKey(const std::string& port);

}  // namespace zorvan
