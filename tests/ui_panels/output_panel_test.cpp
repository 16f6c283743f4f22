// The output panel: compressor and limiter, crossover families and slopes, the ninth band.
#include "panel_fixture.h"

#include <QStyleOptionFrame>
#include <QTemporaryDir>

#include "core/operations/edit_history.h"
#include "core/operations/parameter_files.h"
#include "ui/programs/program_files.h"

namespace zorvan::test {
namespace {

constexpr int kXo = out_field::kCrossover;

TEST_F(PanelTest, OutputCompressorAndLimiterHoldEachOther) {
  struct Case {
    int field;
    const char* typed;
    int offset;
    int stored;
    const char* shown;
  };
  // Compressor level -20 dB (100), limiter threshold -10 dB (200).
  const Case cases[] = {
      {4260, "-10", out_field::kCompLevel, 200, "-10.0"},
      {4260, "0", out_field::kCompLevel, 200, "-10.0"},       // not above the limiter
      {4270, "-25", out_field::kLimThreshold, 100, "-20.0"},  // not below the compressor
      {4270, "30", out_field::kLimThreshold, 500, "OFF"},
  };
  Open(Region::kOutput, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SetRecord(Region::kOutput, 0, [](uint8_t* r) {
      PutI16(r + out_field::kCompLevel, 100);
      PutI16(r + out_field::kLimThreshold, 200);
    });
    TypeInto(Out<NumEdit>(c.field), c.typed);
    EXPECT_EQ(I16(Region::kOutput, 0, c.offset), c.stored);
    EXPECT_EQ(Out<NumEdit>(c.field)->text(), c.shown);
  }
}

// A scene whose compressor level is above its limiter threshold: the panel shows the held level, the one
// the device gets, and there is nothing to undo back to the file's value.
TEST_F(PanelTest, ASceneCompressorAboveItsLimiterIsHeldWhereItIsLoaded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("hall.dia1s").toStdString();
  SceneContent scene;
  {
    std::scoped_lock lock(app_->state().image_lock);
    scene.image = app_->state().image;
  }
  scene.image.SetI16(Region::kOutput, 1, out_field::kCompLevel, 300);    // -0.0 dB
  scene.image.SetI16(Region::kOutput, 1, out_field::kLimThreshold, 100);  // -20.0 dB
  ASSERT_EQ(WriteSceneFile(path, app_->state().edition, scene), FileError::kNone);
  ConnectAndRead();
  Open(Region::kOutput, 1);
  ProgramFiles files(*app_, *dlg_);
  files.SetFileChooser([&](QWidget*, const FileRequest&) { return QString::fromStdString(path); });
  ASSERT_TRUE(files.LoadScene(dlg_.get()));
  EXPECT_EQ(I16(Region::kOutput, 1, out_field::kCompLevel), 100);
  EXPECT_EQ(Out<NumEdit>(4260)->text(), "-20.0");
  EXPECT_EQ(Out<NumSpinButton>(4264)->GetPos(), 100);
  EXPECT_TRUE(WaitFor([&] { return DeviceImage().I16(Region::kOutput, 1, out_field::kCompLevel) == 100; }));
  // The history's starting point is the held value: no change is left over for the next step to take back.
  EditHistory history;
  EXPECT_FALSE(history.Commit(app_->state()));
}

// A five-digit frequency is wider than its field in a wide font (DejaVu Sans, Arial's stand-in here) and
// once zoomed: the field once scrolled and cut the leading digit off ("L0000", "0000"). Whole and centred now.
TEST_F(PanelTest, AFiveDigitFrequencyShowsWholeAtEveryZoom) {
  Open(Region::kOutput, 0);
  auto* field = Out<NumEdit>(4138);  // EQ9 frequency
  ASSERT_EQ(field->text(), "10000");
  for (const QSize size : {QSize(1280, 655), QSize(768, 393), QSize(640, 328)}) {
    SCOPED_TRACE(size.width());
    dlg_->resize(size);
    ASSERT_TRUE(WaitFor([&] { return field->width() < 42 || size.width() == 1280; }));
    QStyleOptionFrame opt;
    opt.initFrom(field);
    // Below 100 % the zoom widens the text room with negative text margins.
    const QRect contents =
        field->style()->subElementRect(QStyle::SE_LineEditContents, &opt, field).marginsRemoved(field->textMargins());
    // Columns with text ink (light on the dark field), inside the frame.
    const QImage picture = field->grab().toImage();
    int first = -1, last = -1;
    for (int x = 0; x < picture.width(); ++x)
      for (int y = 2; y < picture.height() - 2; ++y)
        if (qGray(picture.pixel(x, y)) > 100) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    ASSERT_GE(first, 0);
    const int dpr = static_cast<int>(picture.devicePixelRatio());
    // Fits where QLineEdit would scroll (antialiasing may reach one pixel past the advance).
    EXPECT_LE(last - first, (contents.width() - 4) * dpr);
    EXPECT_LE(std::abs(first - (picture.width() - 1 - last)), 3 * dpr);  // centred, so nothing was cut
  }
}

TEST_F(PanelTest, FamilyAndSlopeReachTheCurveModelAndTheLinkGroup) {
  struct Case {
    int list;
    int entry;
    int offset;
    bool low_pass;
  };
  const Case cases[] = {{4230, 1, kXo + xover_field::kHiFamily, true},   // "Bessel"
                        {4231, 4, kXo + xover_field::kHiSlope, true},    // 36 dB/oct
                        {4220, 2, kXo + xover_field::kLoFamily, false},  // "BTWorth"
                        {4221, 6, kXo + xover_field::kLoSlope, false}};  // 48 dB/oct
  Group(Region::kOutput, {1, 6}, 3);
  for (int ch : {1, 6})
    SetRecord(Region::kOutput, ch, [](uint8_t* r) {
      PutI16(r + kXo + xover_field::kLoFreq, 200);
      PutI16(r + kXo + xover_field::kHiFreq, 2000);
      r[kXo + xover_field::kLoFamily] = 0;
      r[kXo + xover_field::kHiFamily] = 0;
      r[kXo + xover_field::kLoSlope] = 0;
      r[kXo + xover_field::kHiSlope] = 0;
    });
  Open(Region::kOutput, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    CFilter& model = c.low_pass ? app_->models().Model(Region::kOutput, 1).LowPassFilter()
                                : app_->models().Model(Region::kOutput, 1).HighPassFilter();
    CFilter& linked = c.low_pass ? app_->models().Model(Region::kOutput, 6).LowPassFilter()
                                 : app_->models().Model(Region::kOutput, 6).HighPassFilter();
    const auto before = model.Response();
    Choose(Out<QComboBox>(c.list), c.entry);
    EXPECT_EQ(U8(Region::kOutput, 1, c.offset), c.entry);
    EXPECT_EQ(U8(Region::kOutput, 6, c.offset), c.entry);
    EXPECT_NE(model.Response(), before);
    // The linked output's model follows its record.
    EXPECT_EQ(linked.Response(), model.Response());
  }
}

TEST_F(PanelTest, LanguageSwitchKeepsTheFamilies) {
  SetRecord(Region::kOutput, 0, [](uint8_t* r) {
    r[kXo + xover_field::kLoFamily] = 2;
    r[kXo + xover_field::kHiFamily] = 1;
  });
  Open(Region::kOutput, 0);
  dlg_->ToggleLanguage();
  EXPECT_EQ(Out<QComboBox>(4220)->currentText(), QString::fromUtf8("巴特沃斯"));
  EXPECT_EQ(Out<QComboBox>(4230)->currentText(), QString::fromUtf8("贝塞尔"));
  dlg_->ToggleLanguage();
  EXPECT_EQ(Out<QComboBox>(4220)->currentText(), "BTWorth");
  EXPECT_EQ(Out<QComboBox>(4230)->currentText(), "Bessel");
}

TEST_F(PanelTest, DamagedFamilyAndSlopeShowNothingUntilEdited) {
  Open(Region::kOutput, 2);
  messages_.clear();
  SetRecord(Region::kOutput, 2, [](uint8_t* r) {
    r[kXo + xover_field::kLoFamily] = 5;
    r[kXo + xover_field::kHiSlope] = 12;
    PutI16(r + out_field::kCompRelease, 6000);  // beyond 5000 ms
  });
  EXPECT_EQ(Out<QComboBox>(4220)->currentIndex(), -1);
  EXPECT_EQ(Out<QComboBox>(4231)->currentIndex(), -1);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.front(), "Set Pos Error!");
  EXPECT_EQ(U8(Region::kOutput, 2, kXo + xover_field::kLoFamily), 5);
  EXPECT_EQ(U8(Region::kOutput, 2, kXo + xover_field::kHiSlope), 12);
  EXPECT_EQ(I16(Region::kOutput, 2, out_field::kCompRelease), 6000);
  Choose(Out<QComboBox>(4220), 0);
  EXPECT_EQ(U8(Region::kOutput, 2, kXo + xover_field::kLoFamily), 0);
}

TEST_F(PanelTest, NinthBandAndBypassCoverAllNineBands) {
  Open(Region::kOutput, 0);
  TypeInto(Out<NumEdit>(4168), "4");
  const int band9 = out_field::kEq + 8 * kBlockSize;
  EXPECT_EQ(I16(Region::kOutput, 0, band9 + eq_field::kGain), 440);
  EXPECT_EQ(Out<BitButton>(1093)->GetCheck(), 0);
  ClickWidget(Out(1093));
  EXPECT_EQ(I16(Region::kOutput, 0, band9 + eq_field::kGain), 400);
  EXPECT_EQ(Out<BitButton>(1093)->GetCheck(), 1);
  ClickWidget(Out(1093));
  EXPECT_EQ(I16(Region::kOutput, 0, band9 + eq_field::kGain), 440);
  // Back from "Hi-Shelf" to "Parameter": bandwidth and Q return.
  Choose(Out<QComboBox>(4243), kHighShelf);
  EXPECT_FALSE(Out(4143)->isVisible());
  Choose(Out<QComboBox>(4243), kPeaking);
  EXPECT_TRUE(Out(4143)->isVisible());
  EXPECT_TRUE(Out(4153)->isVisible());
}

}  // namespace
}  // namespace zorvan::test
