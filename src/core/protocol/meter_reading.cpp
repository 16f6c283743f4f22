/*
 * Decodes one meter byte into a level step, lit level lamps, three flag lamps and a dB floor, and
 * places them in the input or output lamp order. The colour tables are indexed in that same lamp
 * order.
 */
#include "core/protocol/meter_reading.h"

namespace zorvan {
namespace {

constexpr uint32_t kGreen = 0x00FF00, kYellow = 0xFFFF00, kOrange = 0xFF7F27, kRed = 0xFF0000;
constexpr std::array<uint32_t, kMeterLamps> kInputColours = {kOrange, kGreen, kGreen, kGreen,
                                                             kGreen,  kGreen, kYellow, kRed};
constexpr std::array<uint32_t, kMeterLamps> kOutputColours = {kGreen, kGreen,  kGreen,  kGreen,
                                                              kGreen, kYellow, kOrange, kRed};

}  // namespace

MeterReading ReadMeter(uint8_t byte, Region side) {
  // Step to lit level lamps: step 4 lights 3 and step 5 lights 4, while steps 7 and 8 light all 5.
  static constexpr int kLit[9] = {0, 1, 2, 3, 3, 4, 4, 5, 5};
  MeterReading m;
  // The low nibble is the step; bits 4 to 6 give A, B and C, and bit 7 is ignored. For 0x35 this
  // gives step 5, four lamps, A and B set, C clear and -20 dBu.
  m.step = byte & 0x0F;
  if (m.step > 8) m.step = 8;
  m.level_lamps = kLit[m.step];
  m.a = (byte & 0x10) != 0;
  m.b = (byte & 0x20) != 0;
  m.c = (byte & 0x40) != 0;
  if (m.step > 0) m.db = -70.0 + 10.0 * m.step;
  // Inputs: B at the bottom, five level lamps, A, C; outputs: five level lamps, A, B, C.
  const bool input = side == Region::kInput;
  const int first_level = input ? 1 : 0;
  if (input) m.lamps[0] = m.b;
  for (int i = 0; i < 5; ++i) m.lamps[static_cast<size_t>(first_level + i)] = i < m.level_lamps;
  m.lamps[input ? 6 : 5] = m.a;
  if (!input) m.lamps[6] = m.b;
  m.lamps[7] = m.c;
  return m;
}

const std::array<uint32_t, kMeterLamps>& MeterLampColours(Region side) {
  return side == Region::kInput ? kInputColours : kOutputColours;
}

}  // namespace zorvan
