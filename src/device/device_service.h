// What every transport shares: the devices on the line, fault injection, the request log, the turnaround,
// and one per-connection endpoint that turns received bytes into replies to send.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/edition.h"
#include "core/protocol/packet.h"
#include "device/device_model.h"
#include "device/faults.h"
#include "device/request_parser.h"

namespace zorvan {

// The devices a server simulates. On RS-485 each answers to its own ID; USB and the network reach the first.
class DeviceBus {
 public:
  DeviceBus(const std::vector<uint8_t>& ids, const std::string& version, uint32_t seed = 1);
  DeviceModel* Find(uint8_t id);
  DeviceModel& Primary() { return *devices_.front(); }
  size_t size() const { return devices_.size(); }
  DeviceModel& at(size_t i) { return *devices_[i]; }
  // True when a device other than `except` answers to `id`.
  bool IdTaken(uint8_t id, const DeviceModel* except);
  uint64_t change_count();

 private:
  std::vector<std::unique_ptr<DeviceModel>> devices_;
};

// One line per request, reply and skipped bytes; thread-safe.
class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  bool Open(const std::string& path, std::string* error);
  void Line(Transport link, const char* what, const uint8_t* bytes, size_t count);
  void Note(Transport link, const std::string& text);
  bool enabled() const { return file_ != nullptr; }

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_;  // set with the file
};

struct ServiceOptions {
  int turnaround_ms = 2;
  std::vector<FaultRule> faults;
  uint32_t seed = 1;
  // Runs before the acknowledgement of a write to a stored program (1-30) leaves.
  std::function<void()> persist_program_write;
};

// What a transport does for one received request.
struct Outgoing {
  std::vector<uint8_t> bytes;  // empty: send nothing
  int delay_ms = 0;            // wait this long before sending (turnaround plus any delay fault)
  bool close = false;          // close the connection after sending (or instead, with nothing to send)
};

class DeviceService {
 public:
  DeviceService(DeviceBus& bus, ServiceOptions options, RequestLog* log = nullptr);

  // The answer to one good request frame received on `link`. RS-485 routes by frame byte 7 and gives no
  // answer for an ID nobody has; USB and the network always reach the primary device.
  Outgoing Handle(const Packet& request, Transport link);
  void LogBad(Transport link, const std::vector<uint8_t>& bytes);
  DeviceBus& bus() { return bus_; }

 private:
  DeviceBus& bus_;
  ServiceOptions options_;
  FaultInjector faults_;
  RequestLog* log_;
  std::mutex noise_mu_;
  std::mutex persist_mu_;
  std::minstd_rand noise_;
};

// Per-connection state: the request parser in front of the shared service.
class Endpoint {
 public:
  Endpoint(DeviceService& service, Transport link) : service_(service), link_(link) {}
  // Feeds received bytes; appends one Outgoing per complete request (in order).
  void Receive(const uint8_t* bytes, size_t count, std::vector<Outgoing>& out);
  void Reset() { parser_.Reset(); }

 private:
  DeviceService& service_;
  Transport link_;
  RequestParser parser_;
};

std::string TransportName(Transport t);
// Space-free upper-case hex.
std::string Hex(const uint8_t* bytes, size_t count);

}  // namespace zorvan
