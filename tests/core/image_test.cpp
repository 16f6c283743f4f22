/*
 * Pins the parameter image to the device's byte layout and checks the routines that edit it. Most
 * tests start from SetFactoryDefaults and compare single fields read with I16 or U8 at a region,
 * channel and field offset, so a moved offset or a changed default shows up as a mismatch. The
 * ConsoleState test follows edits from the image into the shadow and into remembered levels, and
 * the lock test round-trips LockFlags through its fixed record.
 */
#include "core/protocol/parameter_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/protocol/console_state.h"
#include "core/protocol/records.h"
#include "test_support.h"

namespace zorvan {
namespace {

using test::kIn;
using test::kOut;

TEST(ParameterImage, SizesAndBlocksMatchTheDeviceLayout) {
  EXPECT_EQ(kImageSize, 1856);
  EXPECT_EQ(kProgramSlotSize, 1884);
  ParameterImage img;
  // Blocks are 8 bytes: block 14 begins 112 bytes into a record and block 13 104 bytes in.
  EXPECT_EQ(img.Block(kIn, 3, 14), img.Record(kIn, 3) + 112);
  EXPECT_EQ(img.Block(kOut, 7, 13), img.Record(kOut, 7) + 104);
  uint8_t flat[kImageSize];
  SetFactoryDefaults(img);
  // WriteTo then ReadFrom must reproduce the image exactly.
  img.WriteTo(flat);
  EXPECT_EQ(flat[0], 'A');                      // input 1 name first
  EXPECT_EQ(flat[8 * kInputRecordSize], '1');  // then output 1
  ParameterImage back;
  back.ReadFrom(flat);
  EXPECT_EQ(back, img);
}

TEST(ParameterImage, FactoryDefaults) {
  ParameterImage img;
  SetFactoryDefaults(img);
  struct Case {
    Region r;
    int ch, off, width, value;
  } cases[] = {
      {kIn, 0, in_field::kGain, 2, 300},          {kIn, 4, in_field::kMaster, 2, 120},
      {kIn, 7, in_field::kLink, 1, 8},            {kIn, 2, in_field::kCrosspoint + 2, 1, 120},
      {kIn, 2, in_field::kCrosspoint + 3, 1, 0},  {kIn, 0, in_field::kFeedback, 1, 9},
      {kIn, 0, in_field::kAgcResponse, 1, 56},    {kIn, 0, in_field::kCompLevel, 2, 500},
      {kIn, 0, in_field::kCrossover + 4, 2, 20000}, {kIn, 0, in_field::kEq + 7 * 8, 2, 5023},
      {kIn, 0, in_field::kEq + 8 + 4, 2, 25},     {kOut, 5, out_field::kLink, 1, 86},
      {kOut, 0, out_field::kLimThreshold, 2, 500}, {kOut, 0, out_field::kEq + 8 * 8, 2, 10000},
      {kOut, 1, out_field::kEq + 7 * 8, 2, 5018}, {kOut, 1, out_field::kEq + 2, 2, 400},
  };
  for (const auto& c : cases) {
    // width picks a 16-bit or 8-bit read.
    const int v = c.width == 2 ? img.I16(c.r, c.ch, c.off) : img.U8(c.r, c.ch, c.off);
    EXPECT_EQ(v, c.value) << static_cast<int>(c.r) << " ch" << c.ch << " @" << c.off;
  }
  // Default names run A to H for inputs and 1 to 8 for outputs, so channel 7 gives "H" and "8".
  EXPECT_EQ(FieldToText(img.Record(kIn, 7), 8), "H");
  EXPECT_EQ(FieldToText(img.Record(kOut, 7), 8), "8");
}

TEST(ParameterImage, LinkGroupValidationResetsTheWholeRegion) {
  ParameterImage img;
  SetFactoryDefaults(img);
  // Output links default to 81 + channel, so 81 makes output 2 share output 0's value.
  img.SetU8(kOut, 2, out_field::kLink, 81);  // a valid join: output 3 in group 0
  // False here means nothing was reset.
  EXPECT_FALSE(ValidateLinkGroups(img));
  EXPECT_EQ(LinkGroupOf(img, kOut, 2), 0);
  // An output link of 5 is refused, and true reports that every output's link went back to 81 +
  // channel.
  img.SetU8(kOut, 4, out_field::kLink, 5);
  EXPECT_TRUE(ValidateLinkGroups(img));
  for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(img.U8(kOut, ch, out_field::kLink), 81 + ch);
  // Inputs default to channel + 1; these values make validation reset every input link.
  img.SetU8(kIn, 1, in_field::kLink, 1);
  img.SetU8(kIn, 6, in_field::kLink, 0);
  EXPECT_TRUE(ValidateLinkGroups(img));
  for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(img.U8(kIn, ch, in_field::kLink), ch + 1);
}

TEST(ParameterImage, PriorityNormalisation) {
  struct Case {
    std::array<int, 8> cls, level;
    std::array<int, 8> expected;
  } cases[] = {
      // the last input of a class sets its level; class 2 is always 80
      {{0, 0, 1, 2, 2, 2, 2, 2}, {10, 30, 50, 20, 20, 20, 20, 20}, {30, 30, 50, 80, 80, 80, 80, 80}},
      // class 1 below class 0 is raised to class 0
      {{0, 1, 2, 2, 2, 2, 2, 2}, {60, 20, 80, 80, 80, 80, 80, 80}, {60, 60, 80, 80, 80, 80, 80, 80}},
      // class 1 unused keeps 40 unless class 0 is higher
      {{0, 2, 2, 2, 2, 2, 2, 2}, {70, 80, 80, 80, 80, 80, 80, 80}, {70, 80, 80, 80, 80, 80, 80, 80}},
  };
  for (const auto& c : cases) {
    ParameterImage img;
    SetFactoryDefaults(img);
    for (int ch = 0; ch < kChannels; ++ch) {
      img.SetU8(kIn, ch, in_field::kPriorityClass, c.cls[ch]);
      img.SetU8(kIn, ch, in_field::kPriorityLevel, c.level[ch]);
    }
    // Each case starts from a fresh image, so no case sees an earlier one's levels.
    NormalisePriorities(img);
    for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(img.U8(kIn, ch, in_field::kPriorityLevel), c.expected[ch]) << ch;
  }
}

TEST(ParameterImage, ChannelCopyKeepsIdentityFields) {
  ParameterImage img;
  SetFactoryDefaults(img);
  img.SetI16(kIn, 0, in_field::kGain, 412);
  img.SetI16(kIn, 0, in_field::kEq + 16, 777);
  img.SetU8(kIn, 0, in_field::kOn, 0);
  img.SetU8(kIn, 0, in_field::kCrosspoint + 5, 99);
  // Settings copy from input 0 to input 3, but input 3 keeps its on switch, name 'D', link 4 and
  // crosspoint row: 0 at position 5 rather than input 0's 99, and 120 at position 3.
  CopyChannelFields(img, kIn, 0, 3);
  EXPECT_EQ(img.I16(kIn, 3, in_field::kGain), 412);
  EXPECT_EQ(img.I16(kIn, 3, in_field::kEq + 16), 777);
  EXPECT_EQ(img.U8(kIn, 3, in_field::kOn), 1);
  EXPECT_EQ(img.U8(kIn, 3, in_field::kName), 'D');
  EXPECT_EQ(img.U8(kIn, 3, in_field::kLink), 4);
  EXPECT_EQ(img.U8(kIn, 3, in_field::kCrosspoint + 5), 0);
  EXPECT_EQ(img.U8(kIn, 3, in_field::kCrosspoint + 3), 120);

  img.SetI16(kOut, 1, out_field::kLimThreshold, 123);
  img.SetU8(kOut, 1, out_field::kName, 'Z');
  // Outputs follow the same rule: the threshold travels, while output 6 keeps name '7' and link
  // 87.
  CopyChannelFields(img, kOut, 1, 6);
  EXPECT_EQ(img.I16(kOut, 6, out_field::kLimThreshold), 123);
  EXPECT_EQ(img.U8(kOut, 6, out_field::kName), '7');
  EXPECT_EQ(img.U8(kOut, 6, out_field::kLink), 87);
}

TEST(ConsoleState, JoinMarksTheRecordAsSentAndAdoptFillsMemories) {
  ConsoleState s;
  // Makes the shadow equal to the image first, so any difference afterwards comes from
  // JoinChannel.
  CopyImageToShadow(s);
  s.image.SetI16(kIn, 0, in_field::kGain, 350);
  JoinChannel(s, kIn, 0, 2);
  EXPECT_EQ(s.shadow.I16(kIn, 2, in_field::kGain), 350);
  // The joined record is written into the shadow as well, leaving no difference for the engine to
  // send.
  EXPECT_EQ(0, std::memcmp(s.shadow.Record(kIn, 2), s.image.Record(kIn, 2), kInputRecordSize));

  s.shadow.SetU8(kIn, 1, in_field::kCrosspoint + 4, 0);
  s.shadow.SetU8(kIn, 1, in_field::kCrosspoint + 5, 90);
  s.shadow.SetI16(kIn, 0, in_field::kMaster, 0);
  s.shadow.SetI16(kOut, 0, out_field::kMaster, 400);
  // A zero crosspoint or master level leaves its memory at 120, while nonzero values (90, 400) are
  // stored.
  AdoptShadow(s);
  EXPECT_EQ(s.crosspoint_memory[1][4], 120);
  EXPECT_EQ(s.crosspoint_memory[1][5], 90);
  EXPECT_EQ(s.input_master_memory, 120);
  EXPECT_EQ(s.output_master_memory, 400);
}

TEST(LockRecord, WireFormRoundTrip) {
  LockFlags f;
  f.flags[0] = f.flags[9] = f.flags[47] = 1;
  f.password = "Ab12cd";
  const LockRecord rec = f.ToRecord();
  // Flags pack one bit each, lowest bit first: flag 0 is byte 0 bit 0 (0x01), flag 9 byte 1 bit 1
  // (0x02), flag 47 byte 5 bit 7 (0x80); the password follows in bytes 6 to 11.
  EXPECT_EQ(rec[0], 0x01);
  EXPECT_EQ(rec[1], 0x02);
  EXPECT_EQ(rec[5], 0x80);
  EXPECT_EQ(std::string(rec.begin() + 6, rec.end()), "Ab12cd");
  LockFlags back;
  back.FromRecord(rec);
  EXPECT_EQ(back.password, "Ab12cd");
  EXPECT_EQ(back.flags[9], 1);
  // Reading back, flags[48] comes back as 'A', the record's byte 6.
  EXPECT_EQ(back.flags[48], 'A');

  LockFlags none;
  const LockRecord empty = none.ToRecord();
  // An empty password is padded to six spaces, and six spaces read back as an empty password.
  EXPECT_EQ(std::string(empty.begin() + 6, empty.end()), "      ");
  back.FromRecord(empty);
  EXPECT_EQ(back.password, "");
}

}  // namespace
}  // namespace zorvan
