// Counterparts for engine tests: a notifier that queues notes, and a link whose device answers in-process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/links/loopback_link.h"
#include "core/protocol/note_queue.h"

namespace zorvan::test {

using QueueNotifier = NoteQueue;

inline constexpr Region kIn = Region::kInput;
inline constexpr Region kOut = Region::kOutput;

}  // namespace zorvan::test

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "core/protocol/packet.h"
#include "core/protocol/parameter_image.h"
#include "core/protocol/records.h"

namespace zorvan::test {

// The addressing bytes of a request, for comparing queued or sent packets.
struct Head {
  // Addressing bytes of a request plus its data length.
  uint8_t command, program, group, channel, block;
  int length;
  bool operator==(const Head&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Head& h) {
  // Command and group print in hex, the rest in decimal.
  return os << std::hex << "{" << int(h.command) << " p" << std::dec << int(h.program) << " g" << std::hex
            << int(h.group) << " c" << std::dec << int(h.channel) << " b" << int(h.block) << " n" << h.length << "}";
}

inline Head HeadOf(const Packet& p) {
  return {p.command(), p.program(), p.group(), p.channel(), p.block(), p.length()};
}

inline std::vector<uint8_t> FrameBytes(const Packet& p) {
  // Copies only frame_size bytes of the fixed-capacity frame.
  return std::vector<uint8_t>(p.frame.begin(), p.frame.begin() + p.frame_size());
}

// A reply to `req` with the request's addressing bytes.
inline std::vector<uint8_t> MakeReply(const std::vector<uint8_t>& req, uint8_t command, const uint8_t* data, int n) {
  Packet p;
  // Transport, device id, program, group, channel and block come from the request, so the reply
  // carries the same addressing as the request it answers; Finalise uses a fixed noise byte.
  p.SetHead(command, static_cast<Transport>(req[off::kLink]), req[off::kDeviceId], req[off::kProgram],
            req[off::kGroup], req[off::kChannel], req[off::kBlock], static_cast<uint8_t>(n));
  if (n > 0) std::memcpy(p.data(), data, n);
  p.Finalise(7);
  return FrameBytes(p);
}

// Just enough of a device to answer the engine: it keeps the running channels and logs every request.
class StubDevice {
 public:
  // Starts from factory defaults, the same values a fresh image holds.
  StubDevice() { SetFactoryDefaults(memory_); }

  std::vector<uint8_t> operator()(const std::vector<uint8_t>& req) {
    std::scoped_lock lock(mu_);
    // Every request, meter polls included, is logged before it is answered.
    log_.push_back(req);
    const uint8_t command = req[off::kCommand], group = req[off::kGroup], channel = req[off::kChannel];
    const int n = req[off::kLength];
    const uint8_t* data = req.data() + off::kData;
    if (command == cmd::kWrite) {
      if (group == 1 || group == 2) {
        const auto r = static_cast<Region>(group);
        // A write of exactly one block lands at the request's block; a whole record is stored only
        // for program 0; any other write is acknowledged but not stored.
        if (n == kBlockSize)
          std::memcpy(memory_.Block(r, channel, req[off::kBlock]), data, n);
        else if (n == RecordSize(r) && req[off::kProgram] == 0)
          std::memcpy(memory_.Record(r, channel), data, n);
      }
      return MakeReply(req, cmd::kAck, nullptr, 0);
    }
    if (command == cmd::kLock) {
      // Flag byte 1, then the password "abc123" in bytes 6 to 11.
      uint8_t rec[kLockRecordSize] = {1, 0, 0, 0, 0, 0, 'a', 'b', 'c', '1', '2', '3'};
      return MakeReply(req, cmd::kData, rec, kLockRecordSize);
    }
    // Reads of the input or output region return the device's current record for that channel.
    if (group == 1 || group == 2) {
      const auto r = static_cast<Region>(group);
      return MakeReply(req, cmd::kData, memory_.Record(r, channel), RecordSize(r));
    }
    std::vector<uint8_t> answer;
    switch (channel) {
      case item::kHandshake: answer = {kHandshakeAnswer}; break;
      case item::kMeters: answer.assign(kMeterCount, 0x21); break;
      case item::kVersion: answer.assign({'S', '-', 'D', 'V', '1', '.', '1', '0'}); break;
      // The network name is answered with an empty reply rather than data.
      case item::kNetworkName: return MakeReply(req, cmd::kEmpty, nullptr, 0);
      case item::kProgramName: answer.assign(kNameSize, 0); answer[0] = 'P'; break;
      case item::kStartup: answer = {3}; break;
      case item::kSettings: answer.assign(kSystemSettingsSize, 0); break;
      case item::kConference: answer.assign(kConferenceRecordSize, 1); break;
      // Unlisted items echo the request's device id.
      default: answer = {req[off::kDeviceId]}; break;
    }
    return MakeReply(req, cmd::kData, answer.data(), static_cast<int>(answer.size()));
  }

  // Requests other than meter polls, in arrival order.
  std::vector<std::vector<uint8_t>> Edits() {
    std::scoped_lock lock(mu_);
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : log_)
      if (!(r[off::kCommand] == cmd::kRead && r[off::kGroup] == kGroupSystem && r[off::kChannel] == item::kMeters))
        out.push_back(r);
    return out;
  }
  size_t Count() {
    std::scoped_lock lock(mu_);
    return log_.size();
  }
  ParameterImage Memory() {
    std::scoped_lock lock(mu_);
    // Returns a copy taken under the lock, so tests can read it while the engine writes.
    return memory_;
  }
  void SetMemory(const ParameterImage& image) {
    std::scoped_lock lock(mu_);
    memory_ = image;
  }

 private:
  std::mutex mu_;
  ParameterImage memory_;
  std::vector<std::vector<uint8_t>> log_;
};

// Polls a condition for a bounded time; the bound only stops a broken test from hanging.
template <typename F>
bool Eventually(F&& condition, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last check after the deadline, so a condition that turns true during the final sleep still
  // counts.
  return condition();
}

}  // namespace zorvan::test
