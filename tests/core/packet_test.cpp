/*
 * Checks how a Packet is framed, checksummed and received. Request builds a finalised request
 * whose data bytes follow i × 7 + 1, so every test knows the contents; FrameBytes yields the bytes
 * a link would carry. FeedBytes then CheckFrame form the receive path: the first assembles a frame
 * from pieces of any size, the second judges it against the request it answers. The USB test cuts
 * frames into fixed reports whose first byte is zero and which carry at most 64 frame bytes.
 */
#include "core/protocol/packet.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "test_support.h"

namespace zorvan {
namespace {

Packet Request(uint8_t command, uint8_t program, uint8_t group, uint8_t ch, uint8_t block, int n) {
  Packet p = Packet::Request();
  // Device id 0 and the network transport; Finalise adds noise byte 42, the checksum and the
  // trailer.
  p.SetHead(command, Transport::kNetwork, 0, program, group, ch, block, static_cast<uint8_t>(n));
  for (int i = 0; i < n; ++i) p.data()[i] = static_cast<uint8_t>(i * 7 + 1);
  p.Finalise(42);
  return p;
}

TEST(Packet, EmptyFrameIsSixteenBytesWithXorOfBytesFourToThirteen) {
  Packet p = Request(cmd::kRead, 0, 3, 4, 0, 0);
  // Four lead bytes, ten head bytes (4 to 13), n data bytes, then checksum and trailer: 4 + 10 + 0
  // + 2 = 16 when n is 0.
  ASSERT_EQ(p.frame_size(), 16);
  uint8_t x = 0;
  for (int i = 4; i <= 13; ++i) x ^= p.frame[i];
  EXPECT_EQ(p.frame[14], x);
  EXPECT_EQ(p.frame[15], kTrailer);
  EXPECT_EQ(p.checksum_copy, x);
  EXPECT_TRUE(p.ready);
  EXPECT_EQ((std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0x88}), std::vector<uint8_t>(p.frame.begin(), p.frame.begin() + 4));
}

TEST(Packet, NoiseByteStaysWithinZeroToHundred) {
  Packet p = Request(cmd::kRead, 0, 3, 4, 0, 0);
  for (int noise : {0, 57, 100}) {
    // Finalise may be called again; it recomputes the checksum each time, so it matches the new
    // noise byte.
    p.Finalise(static_cast<uint8_t>(noise));
    EXPECT_EQ(p.frame[off::kNoise], noise);
    EXPECT_EQ(p.frame[14], FrameChecksum(p.frame.data(), 0));
  }
}

// The checksum is the XOR of bytes 4 ... 13 + n at every length, whichever bytes are where.
TEST(Packet, ChecksumIsTheXorOfHeadAndDataAtEveryLength) {
  std::array<uint8_t, kFrameCapacity> frame{};
  // Varied bytes, so covering one byte too many or too few changes the XOR and the comparison
  // fails.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + (i >> 3) * 11 + 5);
  for (int n = 0; n <= kMaxData; ++n) {
    uint8_t x = 0;
    for (int i = 4; i < 14 + n; ++i) x ^= frame[static_cast<size_t>(i)];
    ASSERT_EQ(FrameChecksum(frame.data(), n), x) << n;
  }
}

// Feeding a frame in pieces of any size gives the same complete frame.
TEST(Receiver, FrameSplitOddlyAcrossPiecesIsAccepted) {
  const Packet tx = Request(cmd::kRead, 0, 1, 2, 0, 8);
  const Packet reply = Request(cmd::kData, 0, 1, 2, 0, 120);
  const auto bytes = test::FrameBytes(reply);
  // Piece sizes straddle the 14- and 15-byte head boundary and the 64-byte USB chunk; the frame is
  // 136 bytes (16 + 120), so 135 leaves a final piece of 1.
  for (size_t piece : {1u, 3u, 13u, 14u, 15u, 64u, 135u}) {
    Packet rx;
    bool complete = false;
    size_t at = 0;
    for (; at < bytes.size() && !complete; at += piece)
      complete = FeedBytes(rx, bytes.data() + at, std::min(piece, bytes.size() - at));
    ASSERT_TRUE(complete) << piece;
    bool pending = false;
    EXPECT_EQ(CheckFrame(rx, tx, pending), FrameCheck::kOk) << piece;
    EXPECT_EQ(0, std::memcmp(rx.data(), reply.data(), 120));
  }
}

TEST(Receiver, StrayByteBeforeSyncIsDropped) {
  const Packet reply = Request(cmd::kAck, 0, 1, 0, 1, 0);
  auto bytes = test::FrameBytes(reply);
  // The receiver must resynchronise on the later full lead sequence.
  bytes.insert(bytes.begin() + 1, 0x00);  // 5A 00 5A 5A 88 ...
  Packet rx;
  ASSERT_TRUE(FeedBytes(rx, bytes.data(), bytes.size()));
  bool pending = false;
  EXPECT_EQ(CheckFrame(rx, reply, pending), FrameCheck::kOk);
}

TEST(Receiver, OnlyTheFirstOfTwoFramesInOnePieceIsTaken) {
  const Packet first = Request(cmd::kData, 0, 3, 24, 0, 1);
  const Packet second = Request(cmd::kData, 0, 3, 4, 0, 8);
  auto bytes = test::FrameBytes(first);
  const auto more = test::FrameBytes(second);
  bytes.insert(bytes.end(), more.begin(), more.end());
  Packet rx;
  size_t used = 0;
  ASSERT_TRUE(FeedBytes(rx, bytes.data(), bytes.size(), &used));
  // Only the first frame's 17 bytes (16 + 1) are used; the second stays for a later call.
  EXPECT_EQ(used, static_cast<size_t>(first.frame_size()));
  EXPECT_EQ(rx.channel(), 24);
  EXPECT_EQ(rx.length(), 1);
}

// The program byte is judged before trailer and checksum, so a wrong program is reported even when
// those are broken too.
TEST(Receiver, ChecksOrder) {
  const Packet tx = Request(cmd::kRead, 5, 1, 0, 0, 8);
  struct Case {
    const char* name;
    uint8_t program;
    bool break_checksum;
    bool break_trailer;
    FrameCheck expected;
  } cases[] = {
      {"good", 5, false, false, FrameCheck::kOk},
      {"wrong program even with a good checksum", 6, false, false, FrameCheck::kWrongProgram},
      {"wrong program wins over a bad trailer", 6, true, true, FrameCheck::kWrongProgram},
      {"bad trailer", 5, false, true, FrameCheck::kBadTrailer},
      {"bad checksum", 5, true, false, FrameCheck::kBadChecksum},
  };
  for (const auto& c : cases) {
    Packet reply = Request(cmd::kData, c.program, 1, 0, 0, 120);
    auto bytes = test::FrameBytes(reply);
    // With 120 data bytes the checksum sits at 14 + 120 and the trailer at 15 + 120.
    if (c.break_checksum) bytes[14 + 120] ^= 0x01;
    if (c.break_trailer) bytes[15 + 120] = 0xAB;
    Packet rx;
    ASSERT_TRUE(FeedBytes(rx, bytes.data(), bytes.size())) << c.name;
    bool pending = false;
    EXPECT_EQ(CheckFrame(rx, tx, pending), c.expected) << c.name;
  }
}

TEST(Receiver, HandshakePendingAcceptsOnlyTheHandshakeAnswer) {
  const Packet tx = Request(cmd::kRead, 0, 3, item::kHandshake, 0, 8);
  auto feed = [](const Packet& reply) {
    Packet rx;
    const auto bytes = test::FrameBytes(reply);
    EXPECT_TRUE(FeedBytes(rx, bytes.data(), bytes.size()));
    return rx;
  };
  Packet good = Request(cmd::kData, 0, 3, item::kHandshake, 0, 1);
  good.data()[0] = kHandshakeAnswer;
  // Finalise after editing data refreshes the checksum, so only the answer value differs between
  // good and wrong_value.
  good.Finalise(1);
  Packet wrong_value = good;
  wrong_value.data()[0] = 0x54;
  wrong_value.Finalise(1);
  const Packet other_item = Request(cmd::kData, 0, 3, item::kVersion, 0, 8);

  // While pending, only the handshake item carrying kHandshakeAnswer passes and clears the flag;
  // afterwards other items check as normal.
  bool pending = true;
  EXPECT_EQ(CheckFrame(feed(wrong_value), tx, pending), FrameCheck::kBadHandshake);
  EXPECT_EQ(CheckFrame(feed(other_item), tx, pending), FrameCheck::kBadHandshake);
  EXPECT_TRUE(pending);
  EXPECT_EQ(CheckFrame(feed(good), tx, pending), FrameCheck::kHandshakeOk);
  EXPECT_FALSE(pending);
  EXPECT_EQ(CheckFrame(feed(other_item), tx, pending), FrameCheck::kOk);
}

TEST(UsbChunks, FramesAreCutIntoSixtyFourByteReports) {
  struct Case {
    int data_length;
    std::vector<int> chunk_sizes;
  } cases[] = {{0, {16}}, {48, {64}}, {49, {64, 1}}, {120, {64, 64, 8}}, {240, {64, 64, 64, 64}}};
  for (const auto& c : cases) {
    Packet tx = Request(cmd::kWrite, 0, 1, 0, 0, c.data_length);
    std::vector<uint8_t> joined;
    std::vector<int> sizes;
    while (!tx.usb_last_chunk) {
      const int before = tx.usb_offset;
      const auto report = NextUsbReport(tx);
      EXPECT_EQ(report[0], 0);
      // Only the last chunk can be short: frame_size minus the offset before it.
      const int size = tx.usb_last_chunk ? tx.frame_size() - before : 64;
      sizes.push_back(size);
      joined.insert(joined.end(), report.begin() + 1, report.begin() + 1 + size);
      // Report bytes after the frame's bytes must be zero padding.
      for (int i = 1 + size; i < kUsbReportSize; ++i) EXPECT_EQ(report[i], 0);
    }
    EXPECT_EQ(sizes, c.chunk_sizes) << c.data_length;
    EXPECT_EQ(joined, test::FrameBytes(tx));
  }
}

TEST(Receiver, RandomBytesNeverBreakTheReceiver) {
  // Fixed seed, so a failure repeats; one byte in four is a sync byte, making false frame starts
  // common.
  std::mt19937 rng(1234);
  const Packet tx = Request(cmd::kRead, 0, 1, 0, 0, 8);
  Packet rx;
  int frames = 0;
  for (int round = 0; round < 20000; ++round) {
    uint8_t piece[300];
    const size_t n = rng() % sizeof piece;
    for (size_t i = 0; i < n; ++i) piece[i] = rng() % 4 == 0 ? kSync : static_cast<uint8_t>(rng());
    size_t at = 0;
    while (at < n) {
      size_t used = 0;
      if (FeedBytes(rx, piece + at, n - at, &used)) {
        ++frames;
        ASSERT_LE(rx.rx_count, kFrameCapacity);
        // Any frame FeedBytes completes must be exactly its stated size and within capacity;
        // CheckFrame's verdict is ignored, only that it runs on such input.
        ASSERT_EQ(rx.rx_count, rx.frame_size());
        bool pending = rng() % 2 == 0;
        CheckFrame(rx, tx, pending);
        rx.Clear();
      }
      at += used;
    }
    ASSERT_LE(rx.rx_count, kFrameCapacity);
  }
  EXPECT_GT(frames, 0);
}

}  // namespace
}  // namespace zorvan
