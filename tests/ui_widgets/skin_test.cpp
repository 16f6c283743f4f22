#include "ui/widgets/skin.h"

#include <gtest/gtest.h>

#include <QImage>

namespace zorvan {
namespace {

TEST(SkinTest, UnknownNumbersGiveNoPicture) {
  SkinFactory skin;
  EXPECT_TRUE(skin.Pixmap(1).isNull());
  EXPECT_FALSE(skin.Has(99999));
}

// Every button keeps one size through its six states, so it does not jump when the pointer moves.
TEST(SkinTest, SixStateSetsShareOneSize) {
  SkinFactory skin;
  const int sets[][6] = {{3330, 3332, 3331, 3333, 3335, 3334}, {6060, 6062, 6061, 6063, 6065, 6064},
                         {179, 181, 180, 185, 187, 186},        {6090, 6091, 6092, 6100, 6110, 6120},
                         {3540, 3541, 3542, 3557, 3567, 3577},  {155, 157, 156, 158, 160, 159},
                         {3268, 3278, 3288, 3298, 3308, 3318},  {6263, 6265, 6264, 6260, 6262, 6261}};
  for (const auto& set : sets)
    for (int id : set) {
      ASSERT_TRUE(skin.Has(id)) << id;
      EXPECT_EQ(skin.Size(id), skin.Size(set[0])) << id;
    }
}

TEST(SkinTest, StatesAndLanguagesAreDrawnApart) {
  SkinFactory skin;
  auto img = [&](int id) { return skin.Pixmap(id).toImage(); };
  EXPECT_NE(img(3330), img(3332));  // normal vs hover
  EXPECT_NE(img(3330), img(3333));  // unchecked vs checked
  EXPECT_NE(img(6001), img(3440));  // English vs Chinese help button
  EXPECT_NE(img(6100), img(6101));  // checked show buttons carry their channel's colour
  EXPECT_NE(skin.Pixmap(222, 0).toImage(), skin.Pixmap(222, 1).toImage());  // shared picture, own caption
}

// The faders' pictures fit the margins the windows give them: the knob lies inside the channel image and
// has room to travel.
TEST(SkinTest, FaderPicturesFitTheirMargins) {
  SkinFactory skin;
  struct Fader {
    int channel, knob, active, left, top, right, bottom;
  };
  const Fader faders[] = {{3530, 3531, 3532, 17, 0, 0, 0}, {3533, 3534, 3535, 17, 0, 0, 0},
                          {3581, 3580, 3582, 22, 0, 0, 0}, {3584, 3583, 3585, 22, 0, 0, 0},
                          {6084, 6081, 6083, 37, 26, 0, 0}, {6082, 6081, 6083, 37, 26, 0, 0},
                          {3430, 207, 206, 34, 2, 0, 2},   {3418, 196, 195, 33, 0, 0, 0},
                          {211, 209, 210, 30, 0, 0, 0},    {3322, 3320, 3321, 30, 0, 0, 0},
                          {161, 162, 163, 22, 0, 0, 0}};
  for (const Fader& f : faders) {
    const QSize track = skin.Size(f.channel);
    const QSize knob = skin.Size(f.knob);
    ASSERT_TRUE(track.isValid() && knob.isValid()) << f.channel;
    EXPECT_EQ(skin.Size(f.active), knob) << f.channel;
    EXPECT_LE(f.left + knob.width(), track.width() - f.right) << f.channel;
    EXPECT_GT(track.height() - f.top - f.bottom - knob.height(), 20) << f.channel;
  }
}

}  // namespace
}  // namespace zorvan
