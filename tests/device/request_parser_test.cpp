/*
 * Checks RequestParser, which takes a byte stream in pieces through Feed and hands back frames
 * through Next. ParseAll feeds the stream in chunks of a given size and, after each chunk, calls
 * Next until kNone, keeping only kFrame results. The tests show that the chunk size does not
 * change the result, that junk before a good frame is skipped, and that random damage never
 * produces a frame that was not sent.
 */
#include "device/request_parser.h"

#include <gtest/gtest.h>

#include <random>

#include "device/device_service.h"
#include "device_test_util.h"

namespace zorvan {
namespace {

using test::Bytes;
using test::Request;

std::vector<Packet> ParseAll(RequestParser& parser, const std::vector<uint8_t>& stream, size_t piece) {
  std::vector<Packet> frames;
  for (size_t at = 0; at < stream.size(); at += piece) {
    // The final piece may be shorter than the others, so the min keeps the pointer inside the
    // stream.
    parser.Feed(stream.data() + at, std::min(piece, stream.size() - at));
    Packet p;
    for (RequestParser::Result r; (r = parser.Next(p)) != RequestParser::Result::kNone;)
      if (r == RequestParser::Result::kFrame) frames.push_back(p);
  }
  return frames;
}

TEST(RequestParserTest, FramesInAnyPiecesWithTheNetworkZeroByte) {
  const Packet a = Request(cmd::kRead, 0, 3, item::kMeters, 0);
  // 120 data bytes of 0x5A must not make the parser resynchronise in the middle of a frame.
  const Packet b = Request(cmd::kWrite, 0, 1, 0, 0, std::vector<uint8_t>(120, 0x5A));  // data full of sync bytes
  std::vector<uint8_t> stream = Bytes(a);
  stream.push_back(0);  // the network link's extra byte
  const auto bb = Bytes(b);
  stream.insert(stream.end(), bb.begin(), bb.end());
  stream.push_back(0);
  // Sizes 1, 7 and 64 and the whole stream must all give the same two frames. pending() of zero
  // shows the trailing zero bytes were consumed.
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{64}, stream.size()}) {
    RequestParser parser;
    const auto frames = ParseAll(parser, stream, piece);
    ASSERT_EQ(frames.size(), 2u) << piece;
    EXPECT_EQ(Bytes(frames[0]), Bytes(a));
    EXPECT_EQ(Bytes(frames[1]), Bytes(b));
    EXPECT_EQ(parser.pending(), 0u);
  }
}

TEST(RequestParserTest, SkipsGarbageBadFramesAndTruncatedFrames) {
  const Packet good = Request(cmd::kRead, 0, 3, item::kVersion, 0);
  const auto g = Bytes(good);
  auto bad_checksum = g;
  // Flipping one bit spoils the checksum. The junk cases also include a wrong trailer, the first
  // 11 bytes only and random bytes full of 0x5A, and the good frame after each must come out
  // exactly once.
  bad_checksum[20] ^= 1;
  auto bad_trailer = g;
  bad_trailer.back() = 0xAB;
  const std::vector<uint8_t> truncated(g.begin(), g.begin() + 11);
  const std::vector<uint8_t> garbage{0x5A, 0x01, 0x88, 0x5A, 0xFF, 0x5A, 0x5A, 0x13};
  for (const auto& junk : {bad_checksum, bad_trailer, truncated, garbage}) {
    std::vector<uint8_t> stream = junk;
    stream.insert(stream.end(), g.begin(), g.end());
    RequestParser parser;
    const auto frames = ParseAll(parser, stream, 5);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Bytes(frames[0]), g);
  }
}

// Random damage to a stream of good requests: the parser never yields a frame that was not sent.
TEST(RequestParserTest, RandomDamageNeverInventsFrames) {
  // A fixed seed makes the damage repeatable. Each frame gets one random byte changed, a random
  // cut, an extra byte in front, or no change.
  std::mt19937 rng(20240611);
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> data(rng() % 2 ? 8 : 120);
    for (auto& d : data) d = static_cast<uint8_t>(rng());
    sent.push_back(Bytes(Request(cmd::kWrite, 0, 1, static_cast<uint8_t>(i % 8), 0, data)));
  }
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> stream;
    for (const auto& f : sent) {
      auto copy = f;
      switch (rng() % 4) {
        case 0: copy[rng() % copy.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 1: copy.resize(rng() % copy.size()); break;
        case 2: copy.insert(copy.begin(), static_cast<uint8_t>(rng())); break;
        default: break;
      }
      stream.insert(stream.end(), copy.begin(), copy.end());
    }
    RequestParser parser;
    // Every frame the parser returns must equal one that was sent. The test does not require every
    // undamaged frame to come out.
    for (const auto& f : ParseAll(parser, stream, 1 + rng() % 300))
      EXPECT_NE(std::find(sent.begin(), sent.end(), Bytes(f)), sent.end());
  }
}

}  // namespace
}  // namespace zorvan
