// One frame and its working state: built, finalised, received byte by byte and checked here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zorvan {

// The active link kind; also frame byte 5.
enum class Transport : uint8_t { kNone = 0, kSerial = 1, kUsb = 2, kNetwork = 3 };

inline constexpr uint8_t kSync = 0x5A;
inline constexpr uint8_t kHeaderTag = 0x88;
inline constexpr uint8_t kTrailer = 0xAA;
// The one-byte answer to the handshake item that console and device share.
inline constexpr uint8_t kHandshakeAnswer = 0x55;

inline constexpr int kHeadSize = 14;
inline constexpr int kMaxData = 256;
inline constexpr int kFrameCapacity = kHeadSize + kMaxData + 2;
inline constexpr int kUsbReportSize = 65;

namespace cmd {
inline constexpr uint8_t kWrite = 0xA1, kRead = 0xA2, kLock = 0xA9;
inline constexpr uint8_t kAck = 0x51, kEmpty = 0x52, kData = 0x53;
}  // namespace cmd

namespace item {
inline constexpr uint8_t kProgramName = 0, kMeters = 3, kVersion = 4, kDeviceId = 21, kStartup = 24;
inline constexpr uint8_t kFactoryReset = 49, kNetworkName = 51, kSettings = 52, kConference = 53, kCamera = 54;
inline constexpr uint8_t kHandshake = 0xCC;
}  // namespace item

namespace lock_sub {
inline constexpr uint8_t kRead = 0xA1, kWrite = 0xA2, kBankRead = 0xB1, kBankWrite = 0xB2;
}

inline constexpr uint8_t kGroupSystem = 3;
inline constexpr uint8_t kWholeChannelBlock = 119;

// What a request expects back beyond a plain reply.
enum class ExpectedReply : uint8_t { kNone = 0, kNameMayBeEmpty = 1, kRenameAck = 2, kFactoryResetAck = 3 };

namespace off {
inline constexpr int kCommand = 4, kLink = 5, kNoise = 6, kDeviceId = 7, kProgram = 8, kGroup = 9, kChannel = 10,
                     kBlock = 11, kReserved = 12, kLength = 13, kData = 14;
}

struct Packet {
  std::array<uint8_t, kFrameCapacity> frame{};
  uint8_t checksum_copy = 0;
  uint8_t trailer_copy = 0;
  int rx_count = 0;  // wider than a byte: replies of 255 data bytes are 271 bytes long
  bool synced = false;
  bool error = false;
  bool awaiting_reply = false;
  bool ready = false;
  int16_t progress = 0;
  bool progress_flag = false;
  bool last_of_bulk = false;
  uint8_t retries = 0;
  bool id_search = false;
  int16_t idle_count = 0;
  int usb_offset = 0;
  bool usb_last_chunk = false;
  ExpectedReply expected = ExpectedReply::kNone;
  // Nonzero: the request's reply also goes to its owner (Command::reply_tap), and channel data it reads is
  // left for the owner instead of being stored in the shadow.
  uint32_t tag = 0;

  // A queued request or send buffer: header 5A 5A 5A 88 and 0xAA as trailer copy.
  static Packet Request();

  uint8_t command() const { return frame[off::kCommand]; }
  uint8_t program() const { return frame[off::kProgram]; }
  uint8_t group() const { return frame[off::kGroup]; }
  uint8_t channel() const { return frame[off::kChannel]; }
  uint8_t block() const { return frame[off::kBlock]; }
  int length() const { return frame[off::kLength]; }
  int frame_size() const { return length() + 16; }
  uint8_t* data() { return frame.data() + off::kData; }
  const uint8_t* data() const { return frame.data() + off::kData; }

  // Writes the header and addressing bytes; data is left for the caller.
  void SetHead(uint8_t command, Transport link, uint8_t device_id, uint8_t program, uint8_t group,
               uint8_t channel, uint8_t block, uint8_t length);
  // Sets the noise byte, checksum and trailer and marks the buffer ready.
  void Finalise(uint8_t noise);
  // Zeroes the whole buffer (receive side).
  void Clear() { *this = Packet{}; }
  // Zeroes everything but the 4-byte header (send side).
  void ClearBehindHeader();
};

// The connection handshake request: a read of the handshake item.
inline bool IsHandshakeRequest(const Packet& p) {
  return p.command() == cmd::kRead && p.group() == kGroupSystem && p.channel() == item::kHandshake;
}

// XOR of frame bytes 4 .. 13+N.
uint8_t FrameChecksum(const uint8_t* frame, int data_length);

// Feeds one received piece into a receive buffer; returns true once a whole frame is in. Bytes after the
// trailer in the same piece are dropped; `consumed` (if given) tells how many bytes were used.
bool FeedBytes(Packet& rx, const uint8_t* bytes, size_t count, size_t* consumed = nullptr);

enum class FrameCheck { kOk, kHandshakeOk, kWrongProgram, kBadTrailer, kBadHandshake, kBadChecksum };

// Checks a complete reply against the request in the send buffer, in the device's order. Ends the pending
// handshake when the handshake answer arrives.
FrameCheck CheckFrame(const Packet& rx, const Packet& tx, bool& handshake_pending);

// The next 65-byte HID report of a send buffer; advances its chunk offset.
std::array<uint8_t, kUsbReportSize> NextUsbReport(Packet& tx);

}  // namespace zorvan
