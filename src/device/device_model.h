// One simulated device: its memory and its answer to every request of the command catalogue.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
#include "device/device_memory.h"

namespace zorvan {

// Builds a reply to `request`: same link, device ID, program, group, channel/item and block bytes.
Packet MakeReply(const Packet& request, uint8_t command, const uint8_t* data, int length, uint8_t noise);

class DeviceModel {
 public:
  // `version` is the 8-character version text (item 4); `seed` drives the noise byte of replies.
  DeviceModel(uint8_t id, std::string version, uint32_t seed = 1);

  // Exactly one reply for every complete request frame.
  Packet Answer(const Packet& request);

  // Loads the start-up program into the running program, as the device does at power-on.
  void PowerOn();

  // Seconds since some fixed start; drives the synthetic meter signal. Defaults to a steady clock.
  void SetClock(std::function<double()> clock);

  uint8_t id() const;
  DeviceMemory Memory() const;
  void SetMemory(const DeviceMemory& m);
  // Camera frames received (item 54), oldest first; the device keeps the last 256.
  std::vector<std::vector<uint8_t>> CameraFrames() const;
  // Counts every change of the memory; lets a saver skip unchanged state.
  uint64_t change_count() const;
  const std::string& version() const { return version_; }
  // A device switched off or taken off the line hears requests but answers none.
  void SetPresent(bool present) { present_.store(present); }
  bool present() const { return present_.load(); }

 private:
  Packet AnswerWrite(const Packet& rq);
  Packet AnswerRead(const Packet& rq);
  Packet AnswerLock(const Packet& rq);
  Packet Reply(const Packet& rq, uint8_t command, const uint8_t* data = nullptr, int length = 0);
  Packet Ack(const Packet& rq) { return Reply(rq, cmd::kAck); }
  Packet Empty(const Packet& rq) { return Reply(rq, cmd::kEmpty); }
  void RecallChannel(int program, Region r, int ch);
  ParameterImage* ImageOf(int program);
  uint8_t* NameOf(int program);

  mutable std::mutex mu_;
  DeviceMemory mem_;
  std::string version_;
  std::vector<std::vector<uint8_t>> camera_frames_;
  std::function<double()> clock_;
  std::minstd_rand rng_;
  uint64_t changes_ = 0;
  std::atomic<bool> present_{true};
};

}  // namespace zorvan
