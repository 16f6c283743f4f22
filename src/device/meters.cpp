/*
 * Computes the 16 meter bytes from a synthetic, time-driven input signal carried through the
 * parameter image. Propagate runs each input through its gate, mute, gain, compressor and AGC,
 * then adds the input master. Each output sums power from every input's crosspoint, then applies
 * its own mute, gain, compressor, limiter and master. Status bits are gathered along the way.
 * MeterRecord packs each level step with those bits.
 */
#include "device/meters.h"

#include <algorithm>
#include <cmath>

namespace zorvan {
namespace {

constexpr double kClipDbu = 18.0;
constexpr double kPi = 3.14159265358979323846;

// Code 300 gives 0 dB. Each code step is 0.1 dB, so code 0 gives -30 dB and code 400 gives +10 dB.
double GainDb(int code) { return code * 0.1 - 30.0; }
// Master code 0 is off.
double MasterDb(int code) { return code == 0 ? kSilenceDbu : code * 0.1 - 60.0; }
// Crosspoint code 0 is off; 120 is 0 dB.
double CrosspointDb(int code) { return code == 0 ? kSilenceDbu : code * 0.5 - 60.0; }
// Ratio code: (code + 9) / 10.
double Ratio(int code) { return std::max(1.0, (code + 9) / 10.0); }

// Sets `working` only when it compresses and never clears it, so callers must start it false.
// Example: level -10, threshold -20 and ratio 2 give -20 + 10/2 = -15.
double Compress(double level, double threshold, double ratio, bool& working) {
  if (level <= threshold) return level;
  working = true;
  return threshold + (level - threshold) / ratio;
}

// Anything within 1 dB of the silence level counts as silent, so silence that has had a small gain
// added still reads as silent.
bool Silent(double dbu) { return dbu <= kSilenceDbu + 1.0; }

}  // namespace

int LevelStep(double dbu) {
  if (Silent(dbu)) return 0;
  // Example: -22 dBu gives floor(48/10) = 4. -60 gives 1, +10 gives 8, and anything above +10 is
  // clamped to 8.
  const int step = static_cast<int>(std::floor((dbu + 70.0) / 10.0));
  return std::clamp(step, 0, 8);
}

double SyntheticInputLevel(int ch, double t) {
  // Speech-like: a slow swell per channel with a faster syllable ripple; periods differ so the channels
  // never move together.
  const double slow = std::sin(2 * kPi * t / (4.0 + 1.3 * ch) + 0.7 * ch);
  const double fast = std::sin(2 * kPi * t / (0.45 + 0.07 * ch) + 1.9 * ch);
  // The two sines keep the result between -43 and -1 dBu.
  return -22.0 + 16.0 * slow + 5.0 * fast;
}

ChannelLevels Propagate(const ParameterImage& image, const std::array<double, kChannels>& input_dbu,
                        std::array<uint8_t, kMeterCount>* flags) {
  ChannelLevels lv;
  std::array<uint8_t, kMeterCount> f{};
  std::array<double, kChannels> sent{};
  for (int ch = 0; ch < kChannels; ++ch) {
    const Region r = Region::kInput;
    double l = input_dbu[ch];
    const int gate = image.U8(r, ch, in_field::kNoiseGate);
    // A gate code of 60 sets a threshold of -60 dBu. Code 0 disables the gate.
    if (gate != 0 && l < gate - 120.0) l = kSilenceDbu;
    // This is set before the mute, so a muted channel still shows signal that passes the gate.
    if (!Silent(l)) f[ch] |= meter_bit::kB;
    if (image.U8(r, ch, in_field::kOn) == 0) l = kSilenceDbu;
    if (!Silent(l)) {
      l += GainDb(image.I16(r, ch, in_field::kGain));
      bool working = false;
      const int comp = image.I16(r, ch, in_field::kCompLevel);
      // A code of 500 or more disables the compressor. Otherwise the threshold is code*0.1-30 dB.
      if (comp < 500) l = Compress(l, comp * 0.1 - 30.0, Ratio(image.U8(r, ch, in_field::kCompRatio)), working);
      const int agc = image.I16(r, ch, in_field::kAgcTarget);
      if (agc != 0) {
        const double target = agc * 0.1 - 80.0;
        const double ratio = Ratio(image.U8(r, ch, in_field::kAgcRatio));
        // Pulls the level toward the target from either side, dividing the distance by the ratio.
        // Ratio code 1 gives 1.0 and changes nothing; code 11 gives 2.0 and halves the distance.
        l = target + (l - target) / ratio;
        working = working || ratio > 1.0;
      }
      if (working) f[ch] |= meter_bit::kA;
      if (l >= kClipDbu) f[ch] |= meter_bit::kC;
    }
    // The input meter shows the channel before the master; the outputs hear it after the master.
    lv.in[ch] = std::max(l, kSilenceDbu);
    // A silent channel stays at the silence level instead of being raised by the master gain.
    sent[ch] = Silent(l) ? kSilenceDbu : l + MasterDb(image.I16(r, ch, in_field::kMaster));
  }
  for (int o = 0; o < kChannels; ++o) {
    const Region r = Region::kOutput;
    double power = 0;
    for (int i = 0; i < kChannels; ++i) {
      if (Silent(sent[i])) continue;
      // Input i carries one crosspoint field per output, at offset kCrosspoint + o.
      const double x = CrosspointDb(image.U8(Region::kInput, i, in_field::kCrosspoint + o));
      if (x <= kSilenceDbu) continue;
      // Levels are added as power. Example: two inputs at -20 dBu through 0 dB crosspoints give
      // 10*log10(2*0.01), about -17 dBu.
      power += std::pow(10.0, (sent[i] + x) / 10.0);
    }
    double l = power > 0 ? 10.0 * std::log10(power) : kSilenceDbu;
    if (image.U8(r, o, out_field::kOn) == 0) l = kSilenceDbu;
    if (!Silent(l)) {
      l += GainDb(image.I16(r, o, out_field::kGain));
      bool comp_working = false, lim_working = false;
      const int comp = image.I16(r, o, out_field::kCompLevel);
      if (comp < 500)
        l = Compress(l, comp * 0.1 - 30.0, Ratio(image.U8(r, o, out_field::kCompRatio)), comp_working);
      const int lim = image.I16(r, o, out_field::kLimThreshold);
      // A ratio of 1e9 holds the level at the threshold, which makes this stage a hard limiter.
      if (lim < 500) l = Compress(l, lim * 0.1 - 30.0, 1e9, lim_working);
      // Bytes 0-7 hold the input meters and bytes 8-15 hold the output meters.
      if (comp_working) f[8 + o] |= meter_bit::kA;
      if (lim_working) f[8 + o] |= meter_bit::kB;
      if (l >= kClipDbu) f[8 + o] |= meter_bit::kC;
      // The clip test runs before the output master, so the clip bit reflects the level before it.
      l += MasterDb(image.I16(r, o, out_field::kMaster));
    }
    lv.out[o] = std::max(l, kSilenceDbu);
  }
  if (flags) *flags = f;
  return lv;
}

std::array<uint8_t, kMeterCount> MeterRecord(const ParameterImage& image, double t) {
  std::array<double, kChannels> in{};
  for (int ch = 0; ch < kChannels; ++ch) in[ch] = SyntheticInputLevel(ch, t);
  std::array<uint8_t, kMeterCount> flags{};
  const ChannelLevels lv = Propagate(image, in, &flags);
  std::array<uint8_t, kMeterCount> rec{};
  for (int ch = 0; ch < kChannels; ++ch) {
    // The step uses only the low nibble, and the flags sit at 0x10-0x40, so OR-ing them never
    // mixes the two.
    rec[ch] = static_cast<uint8_t>(LevelStep(lv.in[ch]) | flags[ch]);
    rec[8 + ch] = static_cast<uint8_t>(LevelStep(lv.out[ch]) | flags[8 + ch]);
  }
  return rec;
}

}  // namespace zorvan
