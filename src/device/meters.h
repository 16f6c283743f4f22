// The device's level meters: a slowly varying signal on every input, carried through the running
// program's gains, mutes, crosspoints and master levels, reported as one byte per channel.
#pragma once

#include <array>
#include <cstdint>

#include "core/protocol/parameter_image.h"
#include "core/protocol/records.h"

namespace zorvan {

// Indicator bits of a meter byte; the low nibble is the level step 0-8.
namespace meter_bit {
inline constexpr uint8_t kA = 0x10;  // inputs: compressor or AGC working; outputs: compressor working
inline constexpr uint8_t kB = 0x20;  // inputs: signal above the noise gate; outputs: limiter working
inline constexpr uint8_t kC = 0x40;  // clipping
}  // namespace meter_bit

// Signal level in dBu that the device's meters treat as silence.
inline constexpr double kSilenceDbu = -200.0;

// Level step 0-8: one step per 10 dB from -60 dBu (step 1) to +10 dBu (step 8).
int LevelStep(double dbu);
// The synthetic input signal of input `ch` (0-7) at time `t` seconds, in dBu.
double SyntheticInputLevel(int ch, double t);

struct ChannelLevels {
  std::array<double, kChannels> in{};   // after gate, gain, mute and compressors, before the input master
  std::array<double, kChannels> out{};  // after matrix, gain, mute, compressor, limiter and output master
};

// Carries the given input levels through the image. Inputs are summed by power at each output.
ChannelLevels Propagate(const ParameterImage& image, const std::array<double, kChannels>& input_dbu,
                        std::array<uint8_t, kMeterCount>* flags = nullptr);
// The 16 meter bytes the device reports at time `t`.
std::array<uint8_t, kMeterCount> MeterRecord(const ParameterImage& image, double t);

}  // namespace zorvan
