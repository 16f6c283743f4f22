/*
 * Routes each parsed request frame to a simulated device and shapes what the transport sends back.
 * Endpoint feeds raw bytes to its parser, logs rejected bytes, and hands each complete frame to
 * DeviceService::Handle. Handle picks the device, refuses a duplicate device ID, runs the
 * persistence hook for acknowledged stored-program writes, marks network restarts for closing, and
 * finally lets the fault injector change the bytes and the delay. RequestLog stamps every line
 * with seconds since its file was opened. The noise generator and the persistence hook each have
 * their own mutex, so concurrent calls to Handle stay serialised on them.
 */
#include "device/device_service.h"

#include <chrono>

namespace zorvan {
namespace {
double SecondsSince(std::chrono::steady_clock::time_point start) {
  // A steady clock is used, so changes to wall time do not shift log timestamps.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

std::string TransportName(Transport t) {
  switch (t) {
    // The serial link is labelled "pty" in the log; the default case covers any other value.
    case Transport::kSerial: return "pty";
    case Transport::kUsb: return "usb";
    case Transport::kNetwork: return "tcp";
    default: return "none";
  }
}

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  s.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // Two digits per byte, high nibble first: 0x3A becomes "3A".
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 15]);
  }
  return s;
}

DeviceBus::DeviceBus(const std::vector<uint8_t>& ids, const std::string& version, uint32_t seed) {
  // An empty ID list still yields one device with ID 1, so Primary(), which dereferences the first
  // device, always has one. Each device gets the seed plus its index; seed 1 with three IDs gives
  // 1, 2 and 3.
  const std::vector<uint8_t> list = ids.empty() ? std::vector<uint8_t>{1} : ids;
  for (size_t i = 0; i < list.size(); ++i)
    devices_.push_back(std::make_unique<DeviceModel>(list[i], version, seed + static_cast<uint32_t>(i)));
}

DeviceModel* DeviceBus::Find(uint8_t id) {
  // Linear search; returns the first device with that ID, or nullptr when none has it.
  for (auto& d : devices_)
    if (d->id() == id) return d.get();
  return nullptr;
}

bool DeviceBus::IdTaken(uint8_t id, const DeviceModel* except) {
  for (auto& d : devices_)
    if (d.get() != except && d->id() == id) return true;
  return false;
}

uint64_t DeviceBus::change_count() {
  uint64_t n = 0;
  // The sum grows whenever any one device changes, so a saver can compare a single number.
  for (auto& d : devices_) n += d->change_count();
  return n;
}

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

bool RequestLog::Open(const std::string& path, std::string* error) {
  std::lock_guard lock(mu_);
  // Append mode keeps lines from earlier runs; start_ is reset, so timestamps restart at zero.
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) {
    if (error) *error = "cannot open log file " + path;
    return false;
  }
  start_ = std::chrono::steady_clock::now();
  return true;
}

void RequestLog::Line(Transport link, const char* what, const uint8_t* bytes, size_t count) {
  std::lock_guard lock(mu_);
  if (!file_) return;
  // A line reads like "12.345 tcp req 0A1B...": seconds to the millisecond, link, tag, hex bytes.
  // Flushing after each line keeps the log complete if the process dies.
  std::fprintf(file_, "%.3f %s %s %s\n", SecondsSince(start_), TransportName(link).c_str(), what,
               Hex(bytes, count).c_str());
  std::fflush(file_);
}

void RequestLog::Note(Transport link, const std::string& text) {
  std::lock_guard lock(mu_);
  if (!file_) return;
  std::fprintf(file_, "%.3f %s %s\n", SecondsSince(start_), TransportName(link).c_str(), text.c_str());
  std::fflush(file_);
}

DeviceService::DeviceService(DeviceBus& bus, ServiceOptions options, RequestLog* log)
    : bus_(bus), options_(options), faults_(options.faults), log_(log), noise_(options.seed) {}

void DeviceService::LogBad(Transport link, const std::vector<uint8_t>& bytes) {
  if (log_) log_->Line(link, "skip", bytes.data(), bytes.size());
}

Outgoing DeviceService::Handle(const Packet& rq, Transport link) {
  // Every frame is logged as a request before filtering, including replies and echoes that get no
  // answer.
  if (log_) log_->Line(link, "req", rq.frame.data(), static_cast<size_t>(rq.frame_size()));
  Outgoing out;
  // Replies of other devices on a shared line (or an echo) are not requests: nobody answers them.
  if (rq.command() != cmd::kWrite && rq.command() != cmd::kRead && rq.command() != cmd::kLock) return out;
  DeviceModel* device = link == Transport::kSerial ? bus_.Find(rq.frame[off::kDeviceId]) : &bus_.Primary();
  if (!device || !device->present()) return out;  // nobody on the bus has that ID, or it is switched off

  Packet reply;
  // Detects a write of the system device-ID item carrying at least one byte; that first data byte
  // is the requested new ID.
  const bool set_id = rq.command() == cmd::kWrite && rq.group() == kGroupSystem && rq.channel() == item::kDeviceId &&
                      rq.length() >= 1;
  if (set_id && bus_.IdTaken(rq.data()[0], device)) {
    // Two devices on one ID would answer over each other; refuse rather than lose one of them.
    std::lock_guard lock(noise_mu_);
    // The refusal is an empty reply whose noise byte is drawn in the range 0 to 100.
    reply = MakeReply(rq, cmd::kEmpty, nullptr, 0, static_cast<uint8_t>(noise_() % 101));
  } else {
    reply = device->Answer(rq);
  }
  // Only frame_size() bytes are copied out of the frame buffer.
  out.bytes.assign(reply.frame.begin(), reply.frame.begin() + reply.frame_size());
  out.delay_ms = options_.turnaround_ms;
  // A stored program is written to the device's memory before it is acknowledged.
  const bool program_write = (rq.command() == cmd::kWrite || rq.command() == cmd::kLock) && rq.program() >= 1 &&
                             rq.program() <= kProgramCount && reply.command() == cmd::kAck;
  if (program_write && options_.persist_program_write) {
    std::lock_guard lock(persist_mu_);
    options_.persist_program_write();
  }

  // The network module restarts after a rename or a network factory reset.
  const bool restarts = link == Transport::kNetwork && rq.command() == cmd::kWrite && rq.group() == kGroupSystem &&
                        (rq.channel() == item::kNetworkName || rq.channel() == item::kFactoryReset) &&
                        reply.command() == cmd::kAck;
  out.close = restarts;

  // Faults are decided even for the ID refusal, so rule counters advance on every answered
  // request.
  const FaultDecision d = faults_.Decide(rq);
  if (d.hit) {
    uint8_t noise;
    {
      std::lock_guard lock(noise_mu_);
      noise = static_cast<uint8_t>(noise_() % 101);
    }
    ApplyFault(d, rq, out.bytes, noise);
    out.delay_ms += d.delay_ms;
    // On the serial link a close fault cannot close anything; the bytes are already cleared, so it
    // behaves as a drop.
    if (d.action == FaultAction::kClose) out.close = link != Transport::kSerial;
    if (log_) log_->Note(link, "fault " + FaultActionName(d.action));
  }
  // When a fault removed every byte, only the fault note is logged, with no reply line.
  if (log_ && !out.bytes.empty()) log_->Line(link, "rep", out.bytes.data(), out.bytes.size());
  return out;
}

void Endpoint::Receive(const uint8_t* bytes, size_t count, std::vector<Outgoing>& out) {
  // The parser keeps any partial frame between calls; the loop then drains every complete one, and
  // a bad frame is logged and skipped so later good frames in the same chunk are still answered.
  parser_.Feed(bytes, count);
  Packet frame;
  std::vector<uint8_t> bad;
  for (;;) {
    const auto r = parser_.Next(frame, &bad);
    if (r == RequestParser::Result::kNone) break;
    if (r == RequestParser::Result::kBad) {
      service_.LogBad(link_, bad);
      continue;
    }
    out.push_back(service_.Handle(frame, link_));
  }
}

}  // namespace zorvan
