// The byte image of the device's parameter memory, laid out exactly as the device stores it.
#pragma once

#include <array>
#include <cstdint>

#include "core/protocol/bytes.h"

namespace zorvan {

inline constexpr int kChannels = 8;
inline constexpr int kBlockSize = 8;
inline constexpr int kInputRecordSize = 120;
inline constexpr int kOutputRecordSize = 112;
inline constexpr int kInputBlocks = 15;
inline constexpr int kOutputBlocks = 14;
inline constexpr int kImageSize = kChannels * (kInputRecordSize + kOutputRecordSize);  // 1856

// The two regions; the values are the frame's group byte.
enum class Region : uint8_t { kInput = 1, kOutput = 2 };

constexpr int RecordSize(Region r) { return r == Region::kInput ? kInputRecordSize : kOutputRecordSize; }
constexpr int BlockCount(Region r) { return r == Region::kInput ? kInputBlocks : kOutputBlocks; }

// Byte offsets inside an input record.
namespace in_field {
inline constexpr int kName = 0, kOn = 8, kPolarity = 9, kDelay = 10, kGain = 12, kMaster = 14;
inline constexpr int kAllFeedback = 17, kFeedback = 18, kPriorityClass = 19, kPriorityLevel = 20;
inline constexpr int kNoiseGate = 22, kLink = 23, kCrosspoint = 24;
inline constexpr int kAgcTarget = 32, kAgcThreshold = 34, kAgcRelease = 36, kAgcResponse = 38, kAgcRatio = 39;
inline constexpr int kCompLevel = 40, kCompAttack = 42, kCompRelease = 44, kCompRatio = 46;
inline constexpr int kCrossover = 48, kEq = 56;
inline constexpr int kEqBands = 8;
inline constexpr int kEqFirstBlock = 7;
// The compressor level measured on the AGC's -80 dB scale: the two codes are this far apart.
inline constexpr int kCompOnAgcScale = 500;
}  // namespace in_field

// Byte offsets inside an output record.
namespace out_field {
inline constexpr int kName = 0, kOn = 8, kPolarity = 9, kDelay = 10, kGain = 12, kMaster = 14;
inline constexpr int kLimThreshold = 16, kLimAttack = 18, kLimRelease = 20, kLink = 23;
inline constexpr int kCompLevel = 24, kCompAttack = 26, kCompRelease = 28, kCompRatio = 30;
inline constexpr int kCrossover = 32, kEq = 40;
inline constexpr int kEqBands = 9;
inline constexpr int kEqFirstBlock = 5;
}  // namespace out_field

// `EqBand`: offsets inside its 8 bytes.
namespace eq_field {
inline constexpr int kFreq = 0, kGain = 2, kBandwidth = 4, kShelfSlope = 6, kType = 7;
}
// `CrossoverBlock`: "Lo" is the high-pass, "Hi" the low-pass.
namespace xover_field {
inline constexpr int kLoFreq = 0, kLoFamily = 2, kLoSlope = 3, kHiFreq = 4, kHiFamily = 6, kHiSlope = 7;
}

inline constexpr int kLinkBaseInput = 1;    // byte 23 = group + 1
inline constexpr int kLinkBaseOutput = 81;  // byte 23 = group + 81

class ParameterImage {
 public:
  ParameterImage();  // zero-filled; call SetFactoryDefaults for the device's defaults

  uint8_t* Record(Region r, int ch) { return r == Region::kInput ? in_[ch].data() : out_[ch].data(); }
  const uint8_t* Record(Region r, int ch) const {
    return r == Region::kInput ? in_[ch].data() : out_[ch].data();
  }
  uint8_t* Block(Region r, int ch, int block) { return Record(r, ch) + block * kBlockSize; }
  const uint8_t* Block(Region r, int ch, int block) const { return Record(r, ch) + block * kBlockSize; }

  uint8_t U8(Region r, int ch, int off) const { return Record(r, ch)[off]; }
  void SetU8(Region r, int ch, int off, uint8_t v) { Record(r, ch)[off] = v; }
  int16_t I16(Region r, int ch, int off) const { return GetI16(Record(r, ch) + off); }
  void SetI16(Region r, int ch, int off, int v) { PutI16(Record(r, ch) + off, v); }

  // The eight input records then the eight output records, as programs and files carry them.
  void WriteTo(uint8_t* out1856) const;
  void ReadFrom(const uint8_t* in1856);

  bool operator==(const ParameterImage&) const = default;

 private:
  std::array<std::array<uint8_t, kInputRecordSize>, kChannels> in_{};
  std::array<std::array<uint8_t, kOutputRecordSize>, kChannels> out_{};
};

// What the device is known to hold; same layout.
using ShadowImage = ParameterImage;

// Fills the image with the device's factory defaults (names cleared first, then given their letter or digit).
void SetFactoryDefaults(ParameterImage& image);
// Defaults of a single record, used by the defaults above and by the device's memory.
void SetInputDefaults(uint8_t* record, int ch);
void SetOutputDefaults(uint8_t* record, int ch);

// Resets every input's (or output's) link byte when any of them is out of range. Returns true if it changed anything.
bool ValidateLinkGroups(ParameterImage& image);
inline int LinkGroupOf(const ParameterImage& image, Region r, int ch) {
  return r == Region::kInput ? image.U8(r, ch, in_field::kLink) - kLinkBaseInput
                             : image.U8(r, ch, out_field::kLink) - kLinkBaseOutput;
}

// Priority levels after a whole-image read: one level per class, class 2 at 80, class 1 not below class 0.
void NormalisePriorities(ParameterImage& image);
// Every output's compressor level held at its limiter threshold, as the device holds it.
void HoldCompressorsAtLimiters(ParameterImage& image);

// Copies every field of record a to record b except the name, the on flag, the link byte, the crosspoint
// levels and the reserved bytes.
void CopyChannelFields(ParameterImage& image, Region r, int from, int to);

// The feedback master switch: written into all eight working records and the shadow of inputs 2-8, so that
// only input 1 block 2 differs and one packet carries it.
void SetAllFeedback(ParameterImage& image, ShadowImage& shadow, bool on);

}  // namespace zorvan
