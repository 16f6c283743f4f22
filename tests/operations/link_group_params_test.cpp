// A parameter set by name reaches the channel's link group as the console's editors carry it.
#include <gtest/gtest.h>

#include "core/operations/channel_params.h"

namespace zorvan {
namespace {

// Reads a parameter as display text. A failed GetParam is recorded with its error text, and the
// caller then compares whatever value was left.
std::string Get(const ParameterImage& img, ChannelRef ch, const std::string& param) {
  std::string value, error;
  EXPECT_TRUE(GetParam(img, ch, param, value, error)) << error;
  return value;
}

// in5 and in7 join in2's group, out6 joins out3's; every other channel stays alone.
ParameterImage LinkedImage() {
  ParameterImage img;
  SetFactoryDefaults(img);
  // Channel indices are zero-based while names are one-based, so index 1 is in2 and 4 and 6 are
  // in5 and in7. Copying in2's link byte into their records puts all three in one group.
  for (int ch : {4, 6}) img.SetU8(Region::kInput, ch, in_field::kLink, img.U8(Region::kInput, 1, in_field::kLink));
  // Output index 5 (out6) takes the link byte of index 2 (out3).
  img.SetU8(Region::kOutput, 5, out_field::kLink, img.U8(Region::kOutput, 2, out_field::kLink));
  return img;
}

TEST(LinkGroupParams, ProcessingFollowsTheGroupAndOnlyTheGroup) {
  struct Case {
    const char* channel;
    const char* param;
    const char* value;
    std::vector<int> followers;  // empty: the parameter stays the channel's own
  } cases[] = {
      {"in2", "gain", "-7.5", {4, 6}},      {"in5", "delay", "12.5", {1, 6}},    {"in2", "polarity", "inverted", {4, 6}},
      {"in7", "hp.freq", "120", {1, 4}},    {"in2", "lp.freq", "9000", {4, 6}},  {"in2", "eq3.freq", "630", {4, 6}},
      {"in2", "eq3.gain", "-6", {4, 6}},    {"in2", "eq3.bw", "0.5", {4, 6}},    {"out3", "gain", "3", {5}},
      {"out6", "eq2.gain", "4.5", {2}},     {"in2", "name", "Podium", {}},       {"in2", "on", "off", {}},
      {"in2", "noise_gate", "-45", {4, 6}}, {"in2", "feedback", "3", {4, 6}},    {"in2", "agc.ratio", "1:4", {4, 6}},
      {"in2", "agc.release", "700", {4, 6}}, {"in2", "hp.slope", "36", {4, 6}}, {"in2", "eq3.slope", "12", {4, 6}},
      {"out3", "comp.level", "-8", {5}},    {"out3", "lim.attack", "20", {5}},   {"out3", "lp.type", "BTWorth", {5}},
      {"in2", "out3.level", "-12", {}},     {"in2", "out3.on", "off", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + c.param);
    // Each case starts from a fresh linked image. before is kept so that channels outside the
    // group can be compared with their earlier values.
    ParameterImage img = LinkedImage();
    const ParameterImage before = img;
    ChannelRef ch;
    ASSERT_TRUE(ParseChannel(c.channel, ch));
    std::string error;
    ASSERT_TRUE(SetParam(img, ch, c.param, c.value, error)) << error;
    // FollowLinkGroup returns the zero-based indices it copied to, leaving out the edited channel.
    // For in5 that is {1, 6}, which are in2 and in7.
    EXPECT_EQ(FollowLinkGroup(img, ch, c.param), c.followers);
    // Followers are compared with the edited channel's displayed text, so whatever form the
    // channel shows the value in must be what the followers show too.
    const std::string shown = Get(img, ch, c.param);
    for (int i = 0; i < kChannels; ++i) {
      const ChannelRef other{ch.region, i};
      if (i == ch.channel) continue;
      const bool follows = std::find(c.followers.begin(), c.followers.end(), i) != c.followers.end();
      // Non-followers must show exactly what they showed before the set, so a group member that
      // wrongly follows a per-channel parameter such as name or on is caught here.
      EXPECT_EQ(Get(img, other, c.param), follows ? shown : Get(before, other, c.param)) << ChannelName(other);
    }
    // Nothing on the other side moves.
    const Region other_side = ch.region == Region::kInput ? Region::kOutput : Region::kInput;
    // The opposite region is compared byte for byte over each whole record, so even fields that
    // GetParam does not show must stay put.
    for (int i = 0; i < kChannels; ++i)
      EXPECT_TRUE(std::equal(img.Record(other_side, i), img.Record(other_side, i) + RecordSize(other_side),
                             before.Record(other_side, i)));
  }
}

TEST(LinkGroupParams, ABandTypeIsTakenAtEachChannelsOwnFrequency) {
  ParameterImage img = LinkedImage();
  std::string error;
  // The three members first get different eq2 frequencies, so the type change can be seen to keep
  // each one's own frequency.
  ASSERT_TRUE(SetParam(img, {Region::kInput, 1}, "eq2.freq", "1000", error));
  ASSERT_TRUE(SetParam(img, {Region::kInput, 4}, "eq2.freq", "5000", error));
  ASSERT_TRUE(SetParam(img, {Region::kInput, 6}, "eq2.freq", "300", error));
  ASSERT_TRUE(SetParam(img, {Region::kInput, 1}, "eq2.type", "Lo_Shf", error)) << error;
  EXPECT_EQ(FollowLinkGroup(img, {Region::kInput, 1}, "eq2.type"), (std::vector<int>{4, 6}));
  for (int ch : {1, 4, 6}) EXPECT_EQ(Get(img, {Region::kInput, ch}, "eq2.type"), "Lo_Shf");
  // in2 keeps 1000 Hz and in7 keeps 300 Hz, because both lie inside the low shelf's range.
  EXPECT_EQ(Get(img, {Region::kInput, 1}, "eq2.freq"), "1000Hz");
  EXPECT_EQ(Get(img, {Region::kInput, 4}, "eq2.freq"), "2000Hz") << "above the low shelf's range: moved to 2000";
  EXPECT_EQ(Get(img, {Region::kInput, 6}, "eq2.freq"), "300Hz");
}

// What GET shows can be typed back and changes nothing, for every parameter of either side, as it starts and
// after changes: zorvanctl, the report's names and the service's API read and write the same texts.
TEST(ChannelParams, EveryShownValueReadsBackUnchanged) {
  ParameterImage img;
  SetFactoryDefaults(img);
  // FindChannelParam below skips any of these names that a region lacks, so each change is applied
  // only where it exists.
  const std::pair<const char*, const char*> changes[] = {
      {"noise_gate", "-50"}, {"agc.ratio", "1:2.5"}, {"comp.ratio", "15:1"},  {"comp.attack", "0.4"},
      {"master", "OFF"},     {"out2.level", "-6"},   {"agc.target", "-12.5"}, {"eq1.type", "Lo_Shf"}};
  // Pass 0 checks factory defaults. Pass 1 first applies the changes to each channel, and those
  // changes accumulate in img, so both starting and edited texts must survive a round trip.
  for (int pass = 0; pass < 2; ++pass)
    for (Region r : {Region::kInput, Region::kOutput})
      for (int c = 0; c < kChannels; ++c) {
        const ChannelRef ch{r, c};
        if (pass == 1) {
          std::string error;
          for (const auto& [param, value] : changes) {
            if (FindChannelParam(r, param)) {
              EXPECT_TRUE(SetParam(img, ch, param, value, error)) << param << ": " << error;
            }
          }
        }
        for (const std::string& param : ParamNames(r)) {
          const std::string shown = Get(img, ch, param);
          // Each round trip writes into a copy, so one parameter's set cannot change what the next
          // one shows. The copy must then compare equal to the untouched image.
          ParameterImage again = img;
          std::string error;
          EXPECT_TRUE(SetParam(again, ch, param, shown, error)) << ChannelName(ch) << " " << param << " \"" << shown << "\": " << error;
          EXPECT_TRUE(again == img) << ChannelName(ch) << " " << param << " \"" << shown << "\"";
        }
      }
}

TEST(ChannelParams, NamesAreRefusedNotCut) {
  ParameterImage img;
  SetFactoryDefaults(img);
  const ParameterImage before = img;
  std::string error;
  // Lectern-A has nine characters. SetParam reports kTooLong with the limit in max, and the check
  // below shows it leaves the image as it was.
  const ParamResult r = SetParam(img, {Region::kInput, 0}, "name", "Lectern-A", error);
  EXPECT_EQ(r.status, ParamStatus::kTooLong);
  EXPECT_EQ(r.max, kChannelNameLimit);
  EXPECT_TRUE(img == before);
  // Double-byte characters: none added, those held kept in their order.
  EXPECT_EQ(SetParam(img, {Region::kInput, 0}, "name", "\xE4\xB8\xBB", error).status, ParamStatus::kBadValue);
  // Writes an eight-byte name field straight into the start of in2's record: four non-ASCII bytes,
  // an A and zero padding.
  std::copy_n("\xD6\xF7\xCF\xAF" "A\0\0\0", 8, img.Record(Region::kInput, 1));
  EXPECT_TRUE(SetParam(img, {Region::kInput, 1}, "name", "\xE5\xB8\xAD B", error)) << error;
  // The character refused for in1 above is also refused here as an addition, even though the text
  // set just before was accepted.
  EXPECT_EQ(SetParam(img, {Region::kInput, 1}, "name", "\xE5\xB8\xAD\xE4\xB8\xBB", error).status, ParamStatus::kBadValue);
}

}  // namespace
}  // namespace zorvan
