#include "core/protocol/diff_scan.h"

#include <cstring>

namespace zorvan {
namespace {

bool TakeBlock(ParameterImage& image, ShadowImage& shadow, Region r, int ch, int b, ScanResult& out) {
  const uint8_t* w = image.Block(r, ch, b);
  uint8_t* s = shadow.Block(r, ch, b);
  if (std::memcmp(w, s, kBlockSize) == 0) return false;
  std::memcpy(s, w, kBlockSize);
  out = {true, r, ch, b, {}};
  std::memcpy(out.data.data(), w, kBlockSize);
  return true;
}

}  // namespace

ScanResult ScanForChange(ParameterImage& image, ShadowImage& shadow) {
  ScanResult out;
  for (int ch = 0; ch < kChannels; ++ch)
    for (int b = 0; b < kInputBlocks; ++b)
      if (TakeBlock(image, shadow, Region::kInput, ch, b, out)) return out;

  constexpr Region kOut = Region::kOutput;
  for (int ch = 0; ch < kChannels; ++ch) {
    for (int b = 0; b < kOutputBlocks; ++b) {
      if (b == 2 || b == 3) {
        const int16_t new_threshold = image.I16(kOut, ch, out_field::kLimThreshold);
        // An image that breaks the rule itself (from a file or a device) would make the scan alternate
        // block 3 forever; hold its compressor at the threshold, as the editors do.
        if (image.I16(kOut, ch, out_field::kCompLevel) > new_threshold)
          image.SetI16(kOut, ch, out_field::kCompLevel, new_threshold);
        if (shadow.I16(kOut, ch, out_field::kCompLevel) > new_threshold) {
          shadow.SetI16(kOut, ch, out_field::kCompLevel, new_threshold);
          out = {true, kOut, ch, 3, {}};
          std::memcpy(out.data.data(), shadow.Block(kOut, ch, 3), kBlockSize);
          return out;
        }
      }
      if (TakeBlock(image, shadow, kOut, ch, b, out)) return out;
    }
  }
  return out;
}

}  // namespace zorvan
