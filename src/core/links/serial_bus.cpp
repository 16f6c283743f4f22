/*
 * Gives each resolved serial device one shared SerialBus and runs its turn queue.
 * SerialBusRegistry::Get hands out buses through weak pointers keyed by SerialBusKey. Attach and
 * Detach count member links so the descriptor opens with the first link and closes with the last.
 * RequestTurn and EndTurn keep a FIFO of waiting LinkSignals, and GrantNext sets the next waiter's
 * signal.
 */
#include "core/links/serial_bus.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/links/serial_port.h"

namespace zorvan {

std::string SerialBusKey(const std::string& port) {
  const std::string path = SerialDevicePath(port);
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(path, ec);
  // Falls back to the unresolved path when resolution fails or yields nothing.
  return ec || canonical.empty() ? path : canonical.string();
}

SerialBus::SerialBus(std::string port) : path_(SerialDevicePath(port)) {}

SerialBus::~SerialBus() {
  if (fd_ >= 0) ::close(fd_);
}

bool SerialBus::Names(const std::string& port) const {
  return SerialDevicePath(port) == path_ || SerialBusKey(port) == SerialBusKey(path_);
}

int SerialBus::Attach(std::vector<std::string>* warnings) {
  std::scoped_lock lock(mu_);
  if (fd_ < 0) {
    // Only the first member opens the port. A failed open adds no member, and later members get
    // the first open's warnings.
    fd_ = OpenSerialLine(path_, &warnings_);
    if (fd_ < 0) return -1;
  }
  ++members_;
  if (warnings) *warnings = warnings_;
  return fd_;
}

void SerialBus::Detach() {
  std::scoped_lock lock(mu_);
  // The members_ > 0 guard keeps an extra Detach from going below zero.
  if (members_ > 0 && --members_ == 0 && fd_ >= 0) {
    // Opened again by the next link: an adapter unplugged and plugged back is a new device.
    ::close(fd_);
    fd_ = -1;
  }
}

int SerialBus::members() const {
  std::scoped_lock lock(mu_);
  return members_;
}

void SerialBus::RequestTurn(LinkSignals& signals, int signal) {
  std::scoped_lock lock(mu_);
  // The current holder asking again is signalled at once rather than queued.
  if (holder_ == &signals) {
    signals.Set(signal);
    return;
  }
  if (std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiter& w) { return w.signals == &signals; })) return;
  waiting_.push_back({&signals, signal});
  if (!holder_) GrantNext();
}

void SerialBus::EndTurn(LinkSignals& signals) {
  std::scoped_lock lock(mu_);
  // Also drops a queued place, so a link closing while it waits leaves the queue.
  std::erase_if(waiting_, [&](const Waiter& w) { return w.signals == &signals; });
  if (holder_ != &signals) return;
  holder_ = nullptr;
  GrantNext();
}

void SerialBus::GrantNext() {
  // With nothing waiting, holder_ stays null, so the next RequestTurn is granted at once.
  if (waiting_.empty()) return;
  const Waiter next = waiting_.front();
  waiting_.pop_front();
  holder_ = next.signals;
  ++turns_;
  next.signals->Set(next.signal);
}

uint64_t SerialBus::turns() const {
  std::scoped_lock lock(mu_);
  return turns_;
}

std::shared_ptr<SerialBus> SerialBusRegistry::Get(const std::string& port) {
  const std::string key = SerialBusKey(port);
  std::scoped_lock lock(mu_);
  // Dead buses are pruned first. A key whose bus has expired gets a fresh one.
  std::erase_if(buses_, [](const auto& entry) { return entry.second.expired(); });
  if (auto found = buses_[key].lock()) return found;
  auto bus = std::make_shared<SerialBus>(port);
  buses_[key] = bus;
  return bus;
}

}  // namespace zorvan
