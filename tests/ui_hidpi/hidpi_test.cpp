// Pictures and windows on a screen of device pixel ratio 2 carry full-resolution detail, not a 1x drawing
// blown up to 2x2-pixel blocks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "../ui_console/console_fixture.h"
#include "ui/app/console_windows.h"
#include "ui/locks/lock_data_dlg.h"
#include "ui/reports/data_view_dlg.h"
#include "ui/settings/set_up_dlg.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/bmp_box.h"
#include "ui/widgets/skin.h"

namespace zorvan::test {
namespace {

// For each skin picture the test asks for a 1x and a 2x pixmap and checks device and logical
// sizes; for a picture of logical size 40x20, the 1x pixmap must be 40x20 at ratio 1, the 2x one
// 80x40 at ratio 2, and LogicalSize of the 2x one must give 40x20 again.
TEST(HiDpiPictureTest, PicturesAreDrawnAtTheRatioAskedAndKeepTheirLogicalSize) {
  SkinFactory skin;
  struct Case {
    const char* what;
    int id;
    int language;
  };
  const Case cases[] = {{"button with caption", 3330, 1},    {"Chinese button", 3440, 0},
                        {"shared caption, Chinese", 222, 0}, {"fader track with scale", 3530, 1},
                        {"fader knob", 3531, 1},             {"selected strip frame", 148, 1},
                        {"console background", 130, 1},      {"master fader with title", 6084, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(skin.Has(c.id));
    const QPixmap one = skin.Pixmap(c.id, c.language);
    const QPixmap two = skin.Pixmap(c.id, c.language, 2.0);
    EXPECT_EQ(one.devicePixelRatio(), 1.0);
    EXPECT_EQ(one.size(), skin.Size(c.id));
    EXPECT_EQ(two.devicePixelRatio(), 2.0);
    EXPECT_EQ(two.size(), skin.Size(c.id) * 2);
    EXPECT_EQ(SkinFactory::LogicalSize(two), skin.Size(c.id));
    // Same picture, finer: the 1x drawing blown up differs wherever an edge or a caption is not on the
    // logical pixel grid, and only a true 2x drawing has detail inside 2x2-pixel blocks.
    const QImage blown = one.toImage().scaled(two.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Converting to the blown-up image's format makes pixel() return values in the same encoding,
    // so the count below compares colours and not storage layouts.
    const QImage fine = two.toImage().convertToFormat(blown.format());
    int differ = 0;
    for (int y = 0; y < fine.height(); ++y)
      for (int x = 0; x < fine.width(); ++x) differ += fine.pixel(x, y) != blown.pixel(x, y);
    EXPECT_GT(differ, 0) << "2x is a blown-up 1x drawing";
    EXPECT_GT(FinePixels(two.toImage()), 0);
    // Cached per ratio: asking again gives the same picture, and 1x is unchanged by the 2x request.
    EXPECT_EQ(skin.Pixmap(c.id, c.language, 2.0).cacheKey(), two.cacheKey());
    // Images are compared rather than cache keys, so this checks only that the 1x content stays
    // the same after the 2x request.
    EXPECT_EQ(skin.Pixmap(c.id, c.language).toImage(), one.toImage());
  }
}

// Controls lay out in logical pixels at 2x: the same sizes and knob positions as with 1x pictures.
TEST(HiDpiControlTest, ControlsKeepTheirLogicalGeometry) {
  SkinFactory skin;
  struct Fader {
    int channel, knob, left, top;
  };
  // Each case pairs a track picture with its knob picture and the margins the knob travels inside;
  // the two faders use different margins.
  for (const Fader f : {Fader{3530, 3531, 17, 0}, Fader{6084, 6081, 37, 26}}) {
    SCOPED_TRACE(f.channel);
    // sharp loads its pictures by ID through the skin, while plain is handed ready-made 1x
    // pixmaps; both must end with the same geometry.
    BitmapSlider sharp, plain;
    // Stops the case if the widget does not report ratio 2, since every check below would then
    // compare 1x with 1x.
    ASSERT_EQ(sharp.devicePixelRatioF(), 2.0);
    sharp.SetSkin(&skin);
    ASSERT_TRUE(sharp.SetChannelImage(f.channel));
    ASSERT_TRUE(sharp.SetKnobImage(f.knob));
    plain.SetChannelImage(skin.Pixmap(f.channel, 1, 1.0));
    plain.SetKnobImage(skin.Pixmap(f.knob, 1, 1.0));
    EXPECT_EQ(sharp.size(), skin.Size(f.channel));
    for (BitmapSlider* s : {&sharp, &plain}) {
      s->SetMargins(f.left, f.top, 0, 0);
      s->SetRange(0, 420);
    }
    // The values cover both ends of the 0..420 range and two points between, so a scale or offset
    // error in knob placement shows at some position.
    for (int value : {0, 77, 300, 420}) {
      sharp.SetPos(value);
      plain.SetPos(value);
      EXPECT_EQ(sharp.KnobCentre(), plain.KnobCentre()) << value;
    }
  }
  // Button and frame take their size from the picture's logical size, not from the 2x device size,
  // and the button's sizeHint does too.
  BitButton button;
  button.SetSkin(&skin);
  button.SetImages(3330, 3332, 3331);
  EXPECT_EQ(button.size(), skin.Size(3330));
  EXPECT_EQ(button.sizeHint(), skin.Size(3330));
  BmpBox frame;
  frame.SetSkin(&skin);
  ASSERT_TRUE(frame.SetBitmap(148));
  EXPECT_EQ(frame.size(), skin.Size(148));
  EXPECT_GT(FinePixels(frame.grab().toImage()), 0);
}

class HiDpiWindowTest : public ConsoleTest {
 protected:
  // Windows are attached to the app and dialog the base fixture made, the connection is read, and
  // only then is the console shown and activated, so grabs see a painted window.
  void SetUp() override {
    ConsoleTest::SetUp();
    windows_ = AttachWindows(*app_, *dlg_);
    ConnectAndRead();
    ShowAndActivate();
  }
  void TearDown() override {
    // windows_ is released before the base fixture's TearDown runs, while the app and dialog it
    // was attached to are still in place.
    windows_.reset();
    ConsoleTest::TearDown();
  }
  std::unique_ptr<ConsoleWindows> windows_;
};

// Every skinned control of `window` shows its picture at full resolution.
void ExpectSharpControls(QWidget& window) {
  // Counting checked controls makes a window with no visible skinned control fail instead of
  // passing with no checks.
  int checked = 0;
  auto check = [&](QWidget* w) {
    // Hidden controls are skipped, since a grab of a widget that is not shown says nothing about
    // what the user sees.
    if (!w->isVisible()) return;
    ++checked;
    const QPixmap shot = w->grab();
    EXPECT_EQ(shot.devicePixelRatio(), 2.0) << w->objectName().toStdString();
    EXPECT_EQ(shot.size(), w->size() * 2) << w->objectName().toStdString();
    EXPECT_GT(FinePixels(shot.toImage()), 0) << "blocky control " << w->objectName().toStdString();
  };
  for (auto* w : window.findChildren<BitButton*>()) check(w);
  for (auto* w : window.findChildren<BitmapSlider*>()) check(w);
  for (auto* w : window.findChildren<BmpBox*>()) check(w);
  EXPECT_GT(checked, 0) << "no skinned control shown";
}

TEST_F(HiDpiWindowTest, TheConsoleAndItsPanelsAreSharpInBothLanguages) {
  struct Case {
    const char* what;
    UiLanguage language;
    ChannelSelection::Kind kind;
  };
  const Case cases[] = {{"input panel, English", UiLanguage::kEnglish, ChannelSelection::kInput},
                        {"output panel, Chinese", UiLanguage::kChinese, ChannelSelection::kOutput},
                        {"matrix view", UiLanguage::kEnglish, ChannelSelection::kNone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ToggleLanguage flips the language, so it is called only when the current one differs from
    // the case's.
    if (dlg_->language() != c.language) dlg_->ToggleLanguage();
    dlg_->SelectStrip(c.kind, 2);
    // Pending events from the language switch and the strip selection are handled before the grab.
    QApplication::processEvents();
    const QPixmap shot = dlg_->grab();
    EXPECT_EQ(shot.devicePixelRatio(), 2.0);
    EXPECT_EQ(shot.size(), dlg_->size() * 2);
    ExpectSharpControls(*dlg_);
  }
}

TEST_F(HiDpiWindowTest, DialogsAreDrawnAtFullResolution) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<QWidget>()> make;
  };
  ConsoleState& state = app_->state();
  ConsoleOperations& ops = app_->operations();
  const Case cases[] = {
      {"settings", [&] { return std::make_unique<SetUpDlg>(state, ops); }},
      {"locks", [&] { return std::make_unique<LockDataDlg>(state, ops, [] {}); }},
      {"report", [&] { return std::make_unique<DataViewDlg>(state); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each dialog is built only inside its own iteration and destroyed at its end, so the three
    // never exist together.
    std::unique_ptr<QWidget> window = c.make();
    window->show();
    // Waiting for exposure makes the grab run on a shown window; the case stops here if it never
    // appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QPixmap shot = window->grab();
    EXPECT_EQ(shot.devicePixelRatio(), 2.0);
    EXPECT_EQ(shot.size(), window->size() * 2);
    EXPECT_GT(FinePixels(shot.toImage()), 0);
  }
}

}  // namespace
}  // namespace zorvan::test
