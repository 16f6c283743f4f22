/*
 * Builds outgoing frames, assembles incoming ones byte by byte, checks a reply against its request
 * and cuts a send buffer into HID reports. A send buffer gets SetHead and its data, then Finalise,
 * then is sent whole or through repeated NextUsbReport calls. A receive buffer takes FeedBytes
 * until it returns true, then CheckFrame.
 */
#include "core/protocol/packet.h"

#include <algorithm>
#include <cstring>

namespace zorvan {

Packet Packet::Request() {
  Packet p;
  p.frame[0] = p.frame[1] = p.frame[2] = kSync;
  p.frame[3] = kHeaderTag;
  p.trailer_copy = kTrailer;
  return p;
}

void Packet::SetHead(uint8_t command, Transport link, uint8_t device_id, uint8_t program, uint8_t group,
                     uint8_t channel, uint8_t block, uint8_t length) {
  // The sync bytes and tag are rewritten here, so any buffer can be reused. The noise byte is left
  // for Finalise.
  frame[0] = frame[1] = frame[2] = kSync;
  frame[3] = kHeaderTag;
  frame[off::kCommand] = command;
  frame[off::kLink] = static_cast<uint8_t>(link);
  frame[off::kDeviceId] = device_id;
  frame[off::kProgram] = program;
  frame[off::kGroup] = group;
  frame[off::kChannel] = channel;
  frame[off::kBlock] = block;
  frame[off::kReserved] = 0;
  frame[off::kLength] = length;
}

uint8_t FrameChecksum(const uint8_t* f, int n) {
  // Eight bytes at a time: every frame of a bank transfer (some 500 of up to 271 bytes) passes here.
  const uint8_t* p = f + off::kCommand;
  const uint8_t* const end = f + off::kData + n;
  uint64_t wide = 0;
  // XOR does not depend on order, so folding the eight lanes of the wide accumulator gives the
  // same byte as a plain byte loop on either byte order. For N = 1, bytes 4 to 14 take one 8-byte
  // step and three tail bytes.
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    wide ^= w;
  }
  uint8_t x = 0;
  for (; p < end; ++p) x ^= *p;
  for (int shift = 0; shift < 64; shift += 8) x ^= static_cast<uint8_t>(wide >> shift);
  return x;
}

void Packet::Finalise(uint8_t noise) {
  const int n = length();
  // The noise byte lies inside the checksummed range, so it must be stored before the sum is
  // taken. The checksum and trailer then sit at 14+N and 15+N.
  frame[off::kNoise] = noise;
  checksum_copy = FrameChecksum(frame.data(), n);
  frame[off::kData + n] = checksum_copy;
  frame[off::kData + n + 1] = kTrailer;
  trailer_copy = kTrailer;
  ready = true;
}

void Packet::ClearBehindHeader() {
  std::fill(frame.begin() + 4, frame.end(), 0);
  const auto head = frame;
  *this = Packet{};
  frame = head;
}

bool FeedBytes(Packet& rx, const uint8_t* bytes, size_t count, size_t* consumed) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    int& p = rx.rx_count;
    if (!rx.synced) {
      if (b == kSync) {
        rx.frame[p++] = b;
        if (p == 3) rx.synced = true;
      }
      continue;
    }
    // Until the length byte is in, the limit is kMaxData, so header bytes are just stored. For
    // length 2, bytes 14 and 15 are data, 16 is the checksum and 17 the trailer, giving 18 bytes.
    const int n = p > off::kLength ? rx.frame[off::kLength] : kMaxData;
    if (p < kHeadSize + n) {
      rx.frame[p++] = b;
    } else if (p == kHeadSize + n) {
      rx.checksum_copy = b;
      rx.frame[p++] = b;
    } else {
      rx.trailer_copy = b;
      rx.frame[p++] = b;
      if (consumed) *consumed = i + 1;
      return true;
    }
  }
  if (consumed) *consumed = count;
  return false;
}

FrameCheck CheckFrame(const Packet& rx, const Packet& tx, bool& handshake_pending) {
  if (rx.program() != tx.program()) return FrameCheck::kWrongProgram;
  if (rx.trailer_copy != kTrailer) return FrameCheck::kBadTrailer;
  // A handshake reply returns here, so its checksum is never compared.
  if (handshake_pending && rx.command() == cmd::kData && rx.group() == kGroupSystem) {
    if (rx.channel() == item::kHandshake && rx.length() == 1 && rx.data()[0] == kHandshakeAnswer) {
      handshake_pending = false;
      return FrameCheck::kHandshakeOk;
    }
    return FrameCheck::kBadHandshake;
  }
  if (FrameChecksum(rx.frame.data(), rx.length()) != rx.checksum_copy) return FrameCheck::kBadChecksum;
  return FrameCheck::kOk;
}

std::array<uint8_t, kUsbReportSize> NextUsbReport(Packet& tx) {
  std::array<uint8_t, kUsbReportSize> report{};
  const int total = tx.frame_size();
  const int start = tx.usb_offset;
  // Byte 0 of each report stays 0, with up to 64 frame bytes after it. A 271-byte frame takes five
  // reports: four full ones, then 15 bytes with usb_last_chunk set.
  if (start + 64 < total) {
    std::memcpy(report.data() + 1, tx.frame.data() + start, 64);
    tx.usb_offset += 64;
  } else {
    std::memcpy(report.data() + 1, tx.frame.data() + start, static_cast<size_t>(std::max(0, total - start)));
    tx.usb_last_chunk = true;
  }
  return report;
}

}  // namespace zorvan
