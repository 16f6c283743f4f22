/*
 * Checks the camera support. ConferenceRecord packs its fields into ConferenceBytes at fixed
 * offsets, and Unpack turns them back into an equal record. CameraTemplates holds one frame table
 * for Pelco-D and one for Sony VISCA. SetAddress, SetSpeed and SetPreset patch those frames in
 * place, and each returns true only when something changed. Every Pelco-D frame keeps byte 6 as
 * the checksum of bytes 1 to 5 after each patch, and patching one protocol leaves the other table
 * as it was.
 */
#include "core/operations/camera.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvan {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kPelco = CameraProtocol::kPelcoD;
constexpr auto kVisca = CameraProtocol::kSonyVisca;

// Copies the frame into a plain byte vector, so whole frames can be compared with EXPECT_EQ and
// printed when a check fails.
Bytes FrameOf(const CameraTemplates& t, CameraProtocol p, int type) {
  auto f = t.Frame(p, type);
  return {f.begin(), f.end()};
}

TEST(ConferenceRecord, DefaultsAndLayout) {
  const ConferenceBytes d = ConferenceRecord::StartDefaults().Pack();
  // The start defaults put 1 in bytes 0 to 17 and 0 in bytes 18 to 22.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(d[i], 1) << i;
  for (int i = 18; i < 23; ++i) EXPECT_EQ(d[i], 0) << i;

  ConferenceRecord r = ConferenceRecord::StartDefaults();
  r.presets[7] = 128;
  r.panoramic_preset = 99;
  r.addresses[0] = 255;
  r.panoramic_address = 17;
  r.response = 30;
  r.release = 100;
  r.protocol = 1;
  // The offsets traced here are presets[7] at 7, panoramic_preset at 8, addresses[0] at 9,
  // panoramic_address at 17, response at 18, release at 20 and protocol at 22.
  const ConferenceBytes b = r.Pack();
  EXPECT_EQ(b[7], 128);
  EXPECT_EQ(b[8], 99);
  EXPECT_EQ(b[9], 255);
  EXPECT_EQ(b[17], 17);
  EXPECT_EQ(b[18], 30);
  // A response of 30 fills byte 18 and leaves byte 19 at 0.
  EXPECT_EQ(b[19], 0);
  EXPECT_EQ(b[20], 100);
  EXPECT_EQ(b[22], 1);
  // Unpack of the packed bytes must give back a record equal to r, field for field.
  EXPECT_EQ(ConferenceRecord::Unpack(b), r);
}

TEST(CameraTemplates, StartTables) {
  const CameraTemplates t;
  const struct {
    CameraProtocol p;
    int type;
    Bytes bytes;
  } cases[] = {
      {kPelco, 0, {0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29}}, {kPelco, 3, {0xFF, 0x01, 0x00, 0x02, 0x20, 0x00, 0x23}},
      {kPelco, 4, {0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02}}, {kPelco, 10, {0xFF, 0x01, 0x00, 0x07, 0x00, 0x01, 0x09}},
      {kPelco, 12, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {kVisca, 0, {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x03, 0x01, 0xFF}},
      {kVisca, 13, {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x03, 0x03, 0xFF}},
      {kVisca, 6, {0x81, 0x01, 0x04, 0x07, 0x35, 0xFF}}, {kVisca, 15, {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF}},
      {kVisca, 10, {0x81, 0x01, 0x04, 0x3F, 0x02, 0x01, 0xFF}},
      {kVisca, 11, {0x81, 0x01, 0x04, 0x3F, 0x01, 0x01, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameOf(t, c.p, c.type), c.bytes) << int(c.p) << " type " << c.type;
  // Every Pelco-D type from 0 to 12 must carry a correct checksum in byte 6, not only the types
  // listed above.
  for (int type = 0; type <= 12; ++type)
    EXPECT_EQ(t.Frame(kPelco, type)[6], PelcoChecksum(t.Frame(kPelco, type))) << type;
  // Types a table does not have.
  EXPECT_TRUE(t.Frame(kVisca, 4).empty());
  EXPECT_TRUE(t.Frame(kPelco, 13).empty());
  // Shown values are not the raw bytes. The shown Pelco-D speed is 33 while the Up frame carries
  // 0x20, and the shown VISCA preset is 2 while its preset frames carry 0x01.
  EXPECT_EQ(t.ShownAddress(kPelco), 1);
  EXPECT_EQ(t.ShownSpeed(kPelco), 33);
  EXPECT_EQ(t.ShownPreset(kPelco), 1);
  EXPECT_EQ(t.ShownAddress(kVisca), 1);
  EXPECT_EQ(t.ShownSpeed(kVisca), 12);
  EXPECT_EQ(t.ShownPreset(kVisca), 2);
}

TEST(CameraTemplates, PelcoPatching) {
  CameraTemplates t;
  EXPECT_TRUE(t.SetAddress(kPelco, 2));
  EXPECT_EQ(FrameOf(t, kPelco, cam::kStop), (Bytes{0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02}));
  // With address 2 the Up checksum is 0x02 + 0x08 + 0x20 = 0x2A. Stop is just the address, so
  // 0x02.
  EXPECT_EQ(FrameOf(t, kPelco, cam::kUp), (Bytes{0xFF, 0x02, 0x00, 0x08, 0x00, 0x20, 0x2A}));
  EXPECT_FALSE(t.SetAddress(kPelco, 2));  // same again: no change to report
  EXPECT_TRUE(t.SetAddress(kPelco, 1));

  EXPECT_TRUE(t.SetSpeed(kPelco, 64));
  // Speed 64 writes 0x3F into the speed byte, so the checksum becomes 0x01 + 0x08 + 0x3F = 0x48.
  // Left carries it in byte 4 instead of byte 5.
  EXPECT_EQ(FrameOf(t, kPelco, cam::kUp), (Bytes{0xFF, 0x01, 0x00, 0x08, 0x00, 0x3F, 0x48}));
  EXPECT_EQ(FrameOf(t, kPelco, cam::kLeft), (Bytes{0xFF, 0x01, 0x00, 0x04, 0x3F, 0x00, 0x44}));
  EXPECT_EQ(FrameOf(t, kPelco, cam::kDown)[5], 0x3F);
  EXPECT_EQ(FrameOf(t, kPelco, cam::kRight)[4], 0x3F);
  EXPECT_EQ(t.ShownSpeed(kPelco), 64);

  EXPECT_TRUE(t.SetPreset(kPelco, 128));
  // Preset 128 is written as 0x80. The checksums are 0x01 + 0x07 + 0x80 = 0x88 for go-to and 0x01
  // + 0x03 + 0x80 = 0x84 for set.
  EXPECT_EQ(FrameOf(t, kPelco, cam::kGoToPreset), (Bytes{0xFF, 0x01, 0x00, 0x07, 0x00, 0x80, 0x88}));
  EXPECT_EQ(FrameOf(t, kPelco, cam::kSetPreset), (Bytes{0xFF, 0x01, 0x00, 0x03, 0x00, 0x80, 0x84}));
  EXPECT_FALSE(t.SetPreset(kPelco, 128));

  // The sum of bytes 1-5 wraps modulo 256; 255 gives 0xFF.
  EXPECT_TRUE(t.SetAddress(kPelco, 255));
  EXPECT_EQ(FrameOf(t, kPelco, cam::kStop)[6], 0xFF);
  // 255 + 0x08 + 0x3F = 326, and 326 & 0xFF = 0x46.
  EXPECT_EQ(FrameOf(t, kPelco, cam::kUp)[6], (255 + 0x08 + 0x3F) & 0xFF);

  // The other table is untouched by PELCO_D patching.
  EXPECT_EQ(FrameOf(t, kVisca, cam::kUp)[0], 0x81);
}

TEST(CameraTemplates, ViscaPatching) {
  CameraTemplates t;
  // Speed 24 puts 0x18 in byte 4 and 0x14 in byte 5 of each of the five movement types checked
  // below.
  EXPECT_TRUE(t.SetSpeed(kVisca, 24));
  for (int type : {0, 1, 2, 3, 13}) {
    const Bytes f = FrameOf(t, kVisca, type);
    EXPECT_EQ(f[4], 0x18) << type;
    EXPECT_EQ(f[5], 0x14) << type;
  }
  // The zoom-in frame also follows the speed: byte 4 goes from 0x35 at start to 0x25.
  EXPECT_EQ(FrameOf(t, kVisca, cam::kZoomIn), (Bytes{0x81, 0x01, 0x04, 0x07, 0x25, 0xFF}));
  EXPECT_TRUE(t.SetSpeed(kVisca, 5));
  EXPECT_EQ(FrameOf(t, kVisca, cam::kRight), (Bytes{0x81, 0x01, 0x06, 0x01, 0x05, 0x05, 0x02, 0x03, 0xFF}));
  EXPECT_FALSE(t.SetSpeed(kVisca, 5));

  EXPECT_TRUE(t.SetAddress(kVisca, 7));
  // The address lands in the first byte as 0x80 plus the address: 1 gives 0x81 and 7 gives 0x87,
  // in every VISCA type.
  for (int type : {0, 1, 2, 3, 13, 6, 7, 15, 10, 11}) EXPECT_EQ(FrameOf(t, kVisca, type)[0], 0x87) << type;
  EXPECT_EQ(t.ShownAddress(kVisca), 7);
  EXPECT_FALSE(t.SetAddress(kVisca, 9));  // clamped to 7: no change

  EXPECT_FALSE(t.SetPreset(kVisca, 2));  // the dialog starts at 2
  EXPECT_TRUE(t.SetPreset(kVisca, 1));
  // Byte 5 holds the shown preset minus one: shown 2 gave 0x01 at start, and shown 1 gives 0x00.
  EXPECT_EQ(FrameOf(t, kVisca, cam::kGoToPreset), (Bytes{0x87, 0x01, 0x04, 0x3F, 0x02, 0x00, 0xFF}));
  EXPECT_EQ(FrameOf(t, kVisca, cam::kSetPreset), (Bytes{0x87, 0x01, 0x04, 0x3F, 0x01, 0x00, 0xFF}));

  // PELCO_D frames keep their own values.
  EXPECT_EQ(FrameOf(t, kPelco, cam::kUp), (Bytes{0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29}));
}

}  // namespace
}  // namespace zorvan
