/*
 * Helpers for channels linked into a group, and for the ordering rules between dynamics fields.
 * LinkedChannels returns every other channel whose LinkGroupOf matches ch's. CopyToLinked copies
 * one byte range of ch's record into each of those channels. ConstrainDynamics clamps a proposed
 * value for one field against the related fields already stored in the record.
 */
#include "core/filters/channel_link.h"

#include <algorithm>

namespace zorvan {

std::vector<int> LinkedChannels(const ParameterImage& image, Region region, int ch) {
  std::vector<int> out;
  const int group = LinkGroupOf(image, region, ch);
  for (int i = 0; i < kChannels; ++i)
    if (i != ch && LinkGroupOf(image, region, i) == group) out.push_back(i);
  return out;
}

std::vector<int> CopyToLinked(ParameterImage& image, Region region, int ch, int offset, int length) {
  const std::vector<int> linked = LinkedChannels(image, region, ch);
  const uint8_t* from = image.Record(region, ch) + offset;
  // The same offset and length are used in every record, so the range must lie within one record.
  for (int i : linked) std::copy_n(from, length, image.Record(region, i) + offset);
  return linked;
}

int ConstrainDynamics(Region region, const uint8_t* record, int offset, int v) {
  if (region == Region::kInput) {
    const int target = GetI16(record + in_field::kAgcTarget);
    const int threshold = GetI16(record + in_field::kAgcThreshold);
    const int comp = GetI16(record + in_field::kCompLevel);
    switch (offset) {
      case in_field::kCompLevel:
        return std::max(v, target - in_field::kCompOnAgcScale);
      case in_field::kAgcThreshold:
        return std::min(v, target);
      case in_field::kAgcTarget:
        // The clamp is min first, then max, so the threshold wins a conflict: with threshold -20,
        // comp + scale at -30 and v at -10, min gives -30 and max gives -20.
        return std::max(std::min(v, comp + in_field::kCompOnAgcScale), threshold);
      default:
        return v;
    }
  }
  switch (offset) {
    case out_field::kCompLevel:
      // Output records keep the compression level at or below the limiter threshold; each field is
      // clamped against the other's stored value.
      return std::min(v, static_cast<int>(GetI16(record + out_field::kLimThreshold)));
    case out_field::kLimThreshold:
      return std::max(v, static_cast<int>(GetI16(record + out_field::kCompLevel)));
    default:
      return v;
  }
}

}  // namespace zorvan
