/*
 * Fills channel records with factory values and copies the whole image to and from a flat buffer.
 * Also repairs or aligns fields across channels: link groups, priority levels, compressor levels
 * and copied settings. Everything goes through ParameterImage's record and field accessors.
 * SetAllFeedback also edits the shadow, which shapes what the diff scan finds next.
 */
#include "core/protocol/parameter_image.h"

#include <cstring>

namespace zorvan {
namespace {

constexpr int kInputEqFreqs[in_field::kEqBands] = {39, 79, 158, 316, 632, 1261, 2517, 5023};
constexpr int kOutputEqFreqs[out_field::kEqBands] = {40, 80, 160, 317, 632, 1261, 2515, 5018, 10000};

// Writes one EQ band's defaults into its block, with the band's frequency taken from the tables
// above.
void SetEqDefaults(uint8_t* band, int freq) {
  PutI16(band + eq_field::kFreq, freq);
  PutI16(band + eq_field::kGain, 400);
  PutI16(band + eq_field::kBandwidth, 25);
  band[eq_field::kShelfSlope] = 0;
  band[eq_field::kType] = 0;
}

void SetCrossoverDefaults(uint8_t* x) {
  // The whole crossover block is zeroed first, so every field but the two frequencies is 0.
  std::memset(x, 0, kBlockSize);
  PutI16(x + xover_field::kLoFreq, 20);
  PutI16(x + xover_field::kHiFreq, 20000);
}

}  // namespace

ParameterImage::ParameterImage() = default;

// Inputs first, then outputs, with records back to back. ReadFrom uses the same order, so a
// WriteTo buffer reads back unchanged. The buffer must hold every record of both regions.
void ParameterImage::WriteTo(uint8_t* out) const {
  for (const auto& r : in_) out = std::copy(r.begin(), r.end(), out);
  for (const auto& r : out_) out = std::copy(r.begin(), r.end(), out);
}

void ParameterImage::ReadFrom(const uint8_t* in) {
  for (auto& r : in_) {
    std::memcpy(r.data(), in, r.size());
    in += r.size();
  }
  for (auto& r : out_) {
    std::memcpy(r.data(), in, r.size());
    in += r.size();
  }
}

void SetInputDefaults(uint8_t* rec, int ch) {
  // Zeroed first, so unset fields stay 0. Channel 0 is named 'A', and only the input's own
  // crosspoint gets 120.
  std::memset(rec, 0, kInputRecordSize);
  rec[in_field::kName] = static_cast<uint8_t>('A' + ch);
  rec[in_field::kOn] = 1;
  rec[in_field::kPolarity] = 1;
  PutI16(rec + in_field::kDelay, 0);
  PutI16(rec + in_field::kGain, 300);
  PutI16(rec + in_field::kMaster, 120);
  rec[in_field::kAllFeedback] = 1;
  rec[in_field::kFeedback] = 9;
  rec[in_field::kPriorityClass] = 2;
  rec[in_field::kPriorityLevel] = 80;
  rec[in_field::kNoiseGate] = 0;
  rec[in_field::kLink] = static_cast<uint8_t>(ch + kLinkBaseInput);
  rec[in_field::kCrosspoint + ch] = 120;
  PutI16(rec + in_field::kAgcRelease, 100);
  rec[in_field::kAgcResponse] = 56;
  rec[in_field::kAgcRatio] = 1;
  PutI16(rec + in_field::kCompLevel, 500);
  PutI16(rec + in_field::kCompAttack, 56);
  PutI16(rec + in_field::kCompRelease, 100);
  rec[in_field::kCompRatio] = 1;
  SetCrossoverDefaults(rec + in_field::kCrossover);
  for (int b = 0; b < in_field::kEqBands; ++b) SetEqDefaults(rec + in_field::kEq + b * kBlockSize, kInputEqFreqs[b]);
}

void SetOutputDefaults(uint8_t* rec, int ch) {
  std::memset(rec, 0, kOutputRecordSize);
  rec[out_field::kName] = static_cast<uint8_t>('1' + ch);
  rec[out_field::kOn] = 1;
  rec[out_field::kPolarity] = 1;
  PutI16(rec + out_field::kGain, 300);
  PutI16(rec + out_field::kMaster, 120);
  PutI16(rec + out_field::kLimThreshold, 500);
  PutI16(rec + out_field::kLimAttack, 56);
  PutI16(rec + out_field::kLimRelease, 100);
  rec[out_field::kLink] = static_cast<uint8_t>(ch + kLinkBaseOutput);
  PutI16(rec + out_field::kCompLevel, 500);
  PutI16(rec + out_field::kCompAttack, 56);
  PutI16(rec + out_field::kCompRelease, 100);
  rec[out_field::kCompRatio] = 1;
  SetCrossoverDefaults(rec + out_field::kCrossover);
  for (int b = 0; b < out_field::kEqBands; ++b)
    SetEqDefaults(rec + out_field::kEq + b * kBlockSize, kOutputEqFreqs[b]);
}

void SetFactoryDefaults(ParameterImage& image) {
  for (int ch = 0; ch < kChannels; ++ch) {
    SetInputDefaults(image.Record(Region::kInput, ch), ch);
    SetOutputDefaults(image.Record(Region::kOutput, ch), ch);
  }
}

// Each region is judged as a whole. One input link outside 1-8, or one output link outside 81-88,
// resets every channel of that region to its own group. Returns true if either region was reset.
bool ValidateLinkGroups(ParameterImage& image) {
  bool changed = false;
  bool bad = false;
  for (int ch = 0; ch < kChannels; ++ch) {
    const int v = image.U8(Region::kInput, ch, in_field::kLink);
    if (v == 0 || v > 8) bad = true;
  }
  if (bad) {
    for (int ch = 0; ch < kChannels; ++ch) image.SetU8(Region::kInput, ch, in_field::kLink, ch + kLinkBaseInput);
    changed = true;
  }
  bad = false;
  for (int ch = 0; ch < kChannels; ++ch) {
    const int v = image.U8(Region::kOutput, ch, out_field::kLink);
    if (v < 81 || v > 88) bad = true;
  }
  if (bad) {
    for (int ch = 0; ch < kChannels; ++ch) image.SetU8(Region::kOutput, ch, out_field::kLink, ch + kLinkBaseOutput);
    changed = true;
  }
  return changed;
}

void NormalisePriorities(ParameterImage& image) {
  // One level per priority class 0-2. The last channel of a class sets its level, and an unused
  // class keeps the value here.
  int level[3] = {0, 40, 80};
  for (int ch = 0; ch < kChannels; ++ch) {
    const int cls = image.U8(Region::kInput, ch, in_field::kPriorityClass);
    if (cls <= 2) level[cls] = image.U8(Region::kInput, ch, in_field::kPriorityLevel);
  }
  // Class 2 is always 80, and class 1 is never below class 0: with class 0 at 50 and class 1 at
  // 30, class 1 becomes 50. Channels of class 3 or more are left alone.
  level[2] = 80;
  if (level[1] < level[0]) level[1] = level[0];
  for (int ch = 0; ch < kChannels; ++ch) {
    const int cls = image.U8(Region::kInput, ch, in_field::kPriorityClass);
    if (cls <= 2) image.SetU8(Region::kInput, ch, in_field::kPriorityLevel, static_cast<uint8_t>(level[cls]));
  }
}

// This is the diff scan's clamp for output blocks 2 and 3, applied to every channel at once and
// compared as signed 16-bit values.
void HoldCompressorsAtLimiters(ParameterImage& image) {
  constexpr Region kOut = Region::kOutput;
  for (int ch = 0; ch < kChannels; ++ch) {
    const int16_t threshold = image.I16(kOut, ch, out_field::kLimThreshold);
    if (image.I16(kOut, ch, out_field::kCompLevel) > threshold) image.SetI16(kOut, ch, out_field::kCompLevel, threshold);
  }
}

void CopyChannelFields(ParameterImage& image, Region r, int from, int to) {
  if (from == to) return;
  const uint8_t* src = image.Record(r, from);
  uint8_t* dst = image.Record(r, to);
  const int size = RecordSize(r);
  for (int i = 0; i < size; ++i) {
    bool keep;
    if (r == Region::kInput) {
      // Kept bytes are everything up to the on switch, the link byte, a few fixed offsets and, for
      // inputs, the crosspoint row. Every other byte comes from the source channel.
      keep = i < in_field::kOn + 1 || i == in_field::kLink || i == 16 || i == 21 || i == 47 ||
             (i >= in_field::kCrosspoint && i < in_field::kCrosspoint + kChannels);
    } else {
      keep = i < out_field::kOn + 1 || i == out_field::kLink || i == 22 || i == 31;
    }
    if (!keep) dst[i] = src[i];
  }
}

void SetAllFeedback(ParameterImage& image, ShadowImage& shadow, bool on) {
  const uint8_t v = on ? 1 : 0;
  for (int ch = 0; ch < kChannels; ++ch) {
    image.SetU8(Region::kInput, ch, in_field::kAllFeedback, v);
    // Channel 0's shadow stays as it was, so only channel 0's record differs for this field and
    // the next scan returns that block. Channels 1 and up count as already sent.
    if (ch > 0) shadow.SetU8(Region::kInput, ch, in_field::kAllFeedback, v);
  }
}

}  // namespace zorvan
