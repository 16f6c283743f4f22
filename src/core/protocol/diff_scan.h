// Finds the next block that differs between the image and what the device holds.
#pragma once

#include <array>
#include <cstdint>

#include "core/protocol/parameter_image.h"

namespace zorvan {

struct ScanResult {
  bool found = false;
  Region region = Region::kInput;
  int channel = 0;
  int block = 0;
  std::array<uint8_t, kBlockSize> data{};  // the bytes to send
};

// Inputs 0-7 blocks 0-14, then outputs 0-7 blocks 0-13; stops at the first difference and records it in the
// shadow as sent. Output blocks 2 and 3 keep the device's compressor level at or below its limiter threshold.
ScanResult ScanForChange(ParameterImage& image, ShadowImage& shadow);

}  // namespace zorvan
