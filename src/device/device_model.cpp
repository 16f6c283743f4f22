/*
 * Simulates one device answering protocol packets from its DeviceMemory. Answer takes mu_ and
 * routes a packet by command to AnswerWrite, AnswerRead or AnswerLock, which reply with data, Ack
 * or Empty. Program 0 is the running image and 1 to kProgramCount are the stored slots; reading
 * block 0 of a stored channel recalls it. Reply, ImageOf, NameOf and RecallChannel take no lock
 * and are reached only through methods holding mu_.
 */
#include "device/device_model.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "device/meters.h"

namespace zorvan {

// The reply copies the request's link, device ID, program, group, channel and block into its head;
// the data length is stored as one byte.
Packet MakeReply(const Packet& rq, uint8_t command, const uint8_t* data, int length, uint8_t noise) {
  Packet p = Packet::Request();
  p.SetHead(command, static_cast<Transport>(rq.frame[off::kLink]), rq.frame[off::kDeviceId], rq.program(),
            rq.group(), rq.channel(), rq.block(), static_cast<uint8_t>(length));
  if (length > 0) std::memcpy(p.data(), data, static_cast<size_t>(length));
  p.Finalise(noise);
  return p;
}

DeviceModel::DeviceModel(uint8_t id, std::string version, uint32_t seed)
    : version_(std::move(version)), rng_(seed == 0 ? 1 : seed) {
  mem_.SetFactoryState(id);
  // The default clock counts seconds since construction; AnswerRead feeds it to MeterRecord, and
  // SetClock can replace it.
  const auto start = std::chrono::steady_clock::now();
  clock_ = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
}

void DeviceModel::SetClock(std::function<double()> clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

uint8_t DeviceModel::id() const {
  std::lock_guard lock(mu_);
  return mem_.device_id;
}

DeviceMemory DeviceModel::Memory() const {
  std::lock_guard lock(mu_);
  return mem_;
}

void DeviceModel::SetMemory(const DeviceMemory& m) {
  std::lock_guard lock(mu_);
  mem_ = m;
  ++changes_;
}

std::vector<std::vector<uint8_t>> DeviceModel::CameraFrames() const {
  std::lock_guard lock(mu_);
  return camera_frames_;
}

uint64_t DeviceModel::change_count() const {
  std::lock_guard lock(mu_);
  return changes_;
}

void DeviceModel::PowerOn() {
  std::lock_guard lock(mu_);
  // A startup program of 0, or one out of range, leaves the running state alone; otherwise every
  // input and output channel is recalled from it, raising change_count by 2 × kChannels.
  const int p = mem_.startup_program;
  if (p < 1 || p > kProgramCount) return;
  for (int ch = 0; ch < kChannels; ++ch) {
    RecallChannel(p, Region::kInput, ch);
    RecallChannel(p, Region::kOutput, ch);
  }
}

Packet DeviceModel::Reply(const Packet& rq, uint8_t command, const uint8_t* data, int length) {
  // Each reply draws a value from 0 to 100 from rng_, which the constructor seeds with 1 when
  // given 0.
  const auto noise = static_cast<uint8_t>(rng_() % 101);
  return MakeReply(rq, command, data, length, noise);
}

// Returns null for any program outside 0 to kProgramCount; callers answer such a request with
// Empty.
ParameterImage* DeviceModel::ImageOf(int program) {
  if (program == 0) return &mem_.running;
  if (program >= 1 && program <= kProgramCount) return &mem_.programs.Program(program).image;
  return nullptr;
}

uint8_t* DeviceModel::NameOf(int program) {
  if (program == 0) return mem_.running_name.data();
  if (program >= 1 && program <= kProgramCount) return mem_.programs.Program(program).name.data();
  return nullptr;
}

// Recalling a program brings its parameters, its name and its function locks (bytes 0-3); the system
// locks and the password belong to the device and stay.
void DeviceModel::RecallChannel(int program, Region r, int ch) {
  // program must be 1 to kProgramCount: PowerOn checks it, and AnswerRead calls this only after
  // ImageOf has accepted a nonzero program.
  const ProgramSlot& slot = mem_.programs.Program(program);
  std::memcpy(mem_.running.Record(r, ch), slot.image.Record(r, ch), static_cast<size_t>(RecordSize(r)));
  mem_.running_name = slot.name;
  mem_.current_program = static_cast<uint8_t>(program);
  std::copy_n(slot.lock.begin(), 4, mem_.current_lock.begin());
  // fixed_lock is emptied first so only its first four bytes come from the slot, whereas
  // current_lock keeps its own bytes from 4 on.
  mem_.fixed_lock = EmptyLockRecord();
  std::copy_n(slot.lock.begin(), 4, mem_.fixed_lock.begin());
  ++changes_;
}

Packet DeviceModel::Answer(const Packet& rq) {
  std::lock_guard lock(mu_);
  switch (rq.command()) {
    case cmd::kWrite:
      return AnswerWrite(rq);
    case cmd::kRead:
      return AnswerRead(rq);
    case cmd::kLock:
      return AnswerLock(rq);
    default:
      return Empty(rq);
  }
}

Packet DeviceModel::AnswerWrite(const Packet& rq) {
  const int p = rq.program(), g = rq.group(), c = rq.channel(), b = rq.block(), n = rq.length();
  const uint8_t* d = rq.data();
  if (g == 1 || g == 2) {
    const Region r = static_cast<Region>(g);
    ParameterImage* image = ImageOf(p);
    if (!image || c >= kChannels) return Empty(rq);
    // kBlockSize bytes write one block; a whole record needs block 0 (any program) or
    // kWholeChannelBlock (stored programs only). Any other pairing of length and block changes
    // nothing and answers Empty.
    if (n == kBlockSize && b < BlockCount(r)) {
      std::memcpy(image->Block(r, c, b), d, kBlockSize);
    } else if (n == RecordSize(r) && (b == 0 || (b == kWholeChannelBlock && p >= 1))) {
      std::memcpy(image->Record(r, c), d, static_cast<size_t>(n));
    } else {
      return Empty(rq);
    }
    ++changes_;
    return Ack(rq);
  }
  if (g != kGroupSystem) return Empty(rq);
  switch (c) {
    case item::kProgramName: {
      uint8_t* name = NameOf(p);
      if (!name || n != kNameSize) return Empty(rq);
      std::memcpy(name, d, kNameSize);
      break;
    }
    case item::kDeviceId:
      // The bus checks that the new ID is free before the request reaches the device.
      if (n < 1 || d[0] < 1 || d[0] > kMaxDeviceId) return Empty(rq);
      mem_.device_id = d[0];
      break;
    case item::kStartup:
      if (n < 1) return Empty(rq);
      // A value above kProgramCount is stored as kProgramCount; 0 stays 0, which PowerOn treats as
      // no startup program.
      mem_.startup_program = std::min<uint8_t>(d[0], kProgramCount);
      break;
    case item::kFactoryReset:
      mem_.network_name.clear();
      break;
    case item::kNetworkName:
      // Any length is taken; a zero-length write empties the name, after which reads of it answer
      // Empty.
      mem_.network_name.assign(d, d + n);
      break;
    case item::kSettings:
      if (n != kSystemSettingsSize) return Empty(rq);
      std::memcpy(mem_.settings.data(), d, kSystemSettingsSize);
      break;
    case item::kConference:
      if (n != kConferenceRecordSize) return Empty(rq);
      std::memcpy(mem_.conference.data(), d, kConferenceRecordSize);
      break;
    case item::kCamera:
      if (n != 6 && n != 7 && n != 9) return Empty(rq);
      // Relayed to the camera port as it came; the simulator only keeps it for inspection.
      if (camera_frames_.size() >= 256) camera_frames_.erase(camera_frames_.begin());
      camera_frames_.emplace_back(d, d + n);
      return Ack(rq);
    default:
      return Empty(rq);
  }
  ++changes_;
  return Ack(rq);
}

Packet DeviceModel::AnswerRead(const Packet& rq) {
  const int p = rq.program(), g = rq.group(), c = rq.channel(), b = rq.block();
  if (g == 1 || g == 2) {
    const Region r = static_cast<Region>(g);
    ParameterImage* image = ImageOf(p);
    if (!image || c >= kChannels) return Empty(rq);
    // Block 0 of a stored program recalls that channel before replying with the running record:
    // reading program 3, input 2, block 0 leaves running input 2, the running name and the
    // function locks equal to program 3's.
    if (b == 0) {
      if (p >= 1) RecallChannel(p, r, c);
      return Reply(rq, cmd::kData, mem_.running.Record(r, c), RecordSize(r));
    }
    // kWholeChannelBlock reads a stored channel as it is, without recalling it.
    if (b == kWholeChannelBlock && p >= 1) return Reply(rq, cmd::kData, image->Record(r, c), RecordSize(r));
    if (b < BlockCount(r)) return Reply(rq, cmd::kData, image->Block(r, c, b), kBlockSize);
    return Empty(rq);
  }
  if (g != kGroupSystem) return Empty(rq);
  switch (c) {
    case item::kProgramName: {
      const uint8_t* name = NameOf(p);
      if (!name) return Empty(rq);
      return Reply(rq, cmd::kData, name, kNameSize);
    }
    case item::kMeters: {
      const auto rec = MeterRecord(mem_.running, clock_());
      return Reply(rq, cmd::kData, rec.data(), kMeterCount);
    }
    case item::kVersion: {
      std::array<uint8_t, kVersionSize> v{};
      TextToField(version_, v.data(), kVersionSize);
      return Reply(rq, cmd::kData, v.data(), kVersionSize);
    }
    case item::kDeviceId:
      return Reply(rq, cmd::kData, &mem_.device_id, 1);
    case item::kStartup:
      return Reply(rq, cmd::kData, &mem_.startup_program, 1);
    case item::kNetworkName:
      if (mem_.network_name.empty()) return Empty(rq);
      return Reply(rq, cmd::kData, mem_.network_name.data(), static_cast<int>(mem_.network_name.size()));
    case item::kSettings:
      return Reply(rq, cmd::kData, mem_.settings.data(), kSystemSettingsSize);
    case item::kConference:
      return Reply(rq, cmd::kData, mem_.conference.data(), kConferenceRecordSize);
    case item::kHandshake: {
      const uint8_t answer = kHandshakeAnswer;
      return Reply(rq, cmd::kData, &answer, 1);
    }
    default:
      return Empty(rq);
  }
}

Packet DeviceModel::AnswerLock(const Packet& rq) {
  const int p = rq.program(), sub = rq.group(), n = rq.length();
  // The lock subcommand rides in the group field. Program 0 and kFixedLockProgram reach
  // current_lock and fixed_lock only with non-bank subcommands, so a bank read of program 0 finds
  // no target and answers Empty.
  LockRecord* target = nullptr;
  const bool bank = sub == lock_sub::kBankRead || sub == lock_sub::kBankWrite;
  if (p == 0 && !bank)
    target = &mem_.current_lock;
  else if (p == kFixedLockProgram && !bank)
    target = &mem_.fixed_lock;
  else if (p >= 1 && p <= kProgramCount)
    target = &mem_.programs.Program(p).lock;
  if (!target) return Empty(rq);

  if (sub == lock_sub::kRead || sub == lock_sub::kBankRead) return Reply(rq, cmd::kData, target->data(), kLockRecordSize);
  if (sub == lock_sub::kWrite || sub == lock_sub::kBankWrite) {
    // A write must carry exactly kLockRecordSize bytes and replaces the whole record.
    if (n != kLockRecordSize) return Empty(rq);
    std::memcpy(target->data(), rq.data(), kLockRecordSize);
    ++changes_;
    return Ack(rq);
  }
  return Empty(rq);
}

}  // namespace zorvan
