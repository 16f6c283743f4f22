// One channel's meter byte read the way the console's lamp meter shows it: the level step, the five level
// lamps, the three indicator lamps and the eight lamps bottom to top with their colours. The console, the
// service and its page all read meters through this.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/protocol/parameter_image.h"

namespace zorvan {

inline constexpr int kMeterLamps = 8;

struct MeterReading {
  int step = 0;         // 0-8 (steps above 8 count as 8)
  int level_lamps = 0;  // 0-5
  bool a = false, b = false, c = false;  // inputs: dynamics working, signal above the gate, clip;
                                         // outputs: compressor working, limiter working, clip
  std::array<bool, kMeterLamps> lamps{};  // bottom (0) to top (7), in the side's layout
  // The bottom of the step's 10 dB band in dBu (step 1 from -60 dBu); none for a silent channel. The device
  // reports only the step, so this is as close as a level in dB can be told.
  std::optional<double> db;
};

MeterReading ReadMeter(uint8_t meter_byte, Region side);
// The lamp colours bottom to top as 0xRRGGBB.
const std::array<uint32_t, kMeterLamps>& MeterLampColours(Region side);

}  // namespace zorvan
