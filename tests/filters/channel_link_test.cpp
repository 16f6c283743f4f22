#include "core/filters/channel_link.h"

#include <gtest/gtest.h>

namespace zorvan {
namespace {

TEST(ChannelLink, CopiesOnlyIntoTheSameGroupInAscendingOrder) {
  ParameterImage image;
  SetFactoryDefaults(image);
  // Inputs 2, 5 and 7 share group C; input 3 is in A. Outputs keep their own groups.
  for (int ch : {1, 4, 6}) image.SetU8(Region::kInput, ch, in_field::kLink, kLinkBaseInput + 2);
  image.SetU8(Region::kInput, 2, in_field::kLink, kLinkBaseInput + 0);
  image.SetI16(Region::kInput, 4, in_field::kDelay, 11);
  image.SetI16(Region::kInput, 2, in_field::kDelay, 22);
  image.SetI16(Region::kInput, 1, in_field::kDelay, 300);

  const std::vector<int> linked = CopyToLinked(image, Region::kInput, 1, in_field::kDelay, 2);
  EXPECT_EQ(linked, (std::vector<int>{4, 6}));
  EXPECT_EQ(image.I16(Region::kInput, 4, in_field::kDelay), 300);
  EXPECT_EQ(image.I16(Region::kInput, 6, in_field::kDelay), 300);
  EXPECT_EQ(image.I16(Region::kInput, 2, in_field::kDelay), 22);
  // Only the named bytes travel.
  EXPECT_NE(image.U8(Region::kInput, 4, in_field::kLink), 0);
  EXPECT_EQ(LinkedChannels(image, Region::kInput, 2), (std::vector<int>{0}));  // input 1 is in group A
}

TEST(ChannelLink, DynamicsFieldsHoldEachOther) {
  uint8_t in[kInputRecordSize] = {};
  PutI16(in + in_field::kAgcThreshold, 300);
  PutI16(in + in_field::kAgcTarget, 600);
  PutI16(in + in_field::kCompLevel, 200);  // 700 on the AGC scale
  uint8_t out[kOutputRecordSize] = {};
  PutI16(out + out_field::kCompLevel, 150);
  PutI16(out + out_field::kLimThreshold, 100 + 150);

  struct Case {
    Region region;
    int offset;
    int typed;
    int stored;
  };
  const Case cases[] = {
      {Region::kInput, in_field::kAgcThreshold, 650, 600},  // not above the target
      {Region::kInput, in_field::kAgcThreshold, 100, 100},
      {Region::kInput, in_field::kAgcTarget, 900, 700},     // not above compressor level + 500
      {Region::kInput, in_field::kAgcTarget, 200, 300},     // not below the threshold
      {Region::kInput, in_field::kCompLevel, 50, 100},      // not below target - 500
      {Region::kInput, in_field::kCompLevel, 400, 400},
      {Region::kInput, in_field::kCompAttack, 999, 999},
      {Region::kOutput, out_field::kCompLevel, 400, 250},   // not above the limiter
      {Region::kOutput, out_field::kLimThreshold, 100, 150},  // not below the compressor
      {Region::kOutput, out_field::kLimThreshold, 500, 500},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConstrainDynamics(c.region, c.region == Region::kInput ? in : out, c.offset, c.typed), c.stored)
        << "offset " << c.offset << " typed " << c.typed;
}

}  // namespace
}  // namespace zorvan
