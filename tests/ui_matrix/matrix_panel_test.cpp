// The matrix panel in the console's matrix view, against the simulated device.
#include <QLineEdit>

#include <functional>

#include "ui/editors/matrix_panel.h"
#include "ui/console/num_edit.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui_console/console_fixture.h"

namespace zorvan::test {
namespace {

class MatrixPanelTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    panel_ = new InMicDlg(app_->state(), app_->skin(), dlg_->MatrixArea());
    panel_->SetMessageSink([this](const TwinText& text) { reports_.push_back(text.Pick(app_->state().language)); });
    dlg_->SetPanels(nullptr, nullptr, panel_);
    dlg_->SelectStrip(ChannelSelection::kNone, 0);
  }

  const InMicDlg::Cell& CellOf(int a, int k) { return panel_->CellAt(a, k); }
  uint8_t Crosspoint(int a, int k) { return ImageU8(Region::kInput, a, in_field::kCrosspoint + k); }
  uint8_t Memory(int a, int k) {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    return app_->state().crosspoint_memory[a][k];
  }
  void SetCrosspoint(int a, int k, uint8_t v) {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    app_->state().image.SetU8(Region::kInput, a, in_field::kCrosspoint + k, v);
  }
  void TypeLevel(int a, int k, const char* text) {
    NumEdit* field = CellOf(a, k).field;
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);  // commits through the focus change
  }
  void ClickButton(int a, int k) {
    BitButton* b = CellOf(a, k).button;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  }
  // Cell shows `text`, its button `on`, its fader `level`.
  void ExpectCell(int a, int k, const char* text, bool on, int level) {
    SCOPED_TRACE(testing::Message() << "cell " << a << "," << k);
    EXPECT_EQ(CellOf(a, k).field->text(), text);
    EXPECT_EQ(CellOf(a, k).button->GetCheck(), on ? 1 : 0);
    EXPECT_EQ(CellOf(a, k).fader->GetPos(), level);
  }

  InMicDlg* panel_ = nullptr;
  std::vector<std::string> reports_;
};

TEST_F(MatrixPanelTest, DefaultsShowTheDiagonalAndControlsCarryTheirIds) {
  EXPECT_TRUE(panel_->isVisible() || !dlg_->isVisible());
  EXPECT_FALSE(panel_->isHidden());
  for (int a = 0; a < kChannels; ++a)
    for (int k = 0; k < kChannels; ++k) {
      ExpectCell(a, k, a == k ? "0.0" : "OFF", a == k, a == k ? 120 : 0);
      const int id = 10 * a + k;
      EXPECT_EQ(CellOf(a, k).button->objectName(), QString::number(4440 + id));
      EXPECT_EQ(CellOf(a, k).field->objectName(), QString::number(4520 + id));
      EXPECT_EQ(CellOf(a, k).spin->objectName(), QString::number(4600 + id));
      EXPECT_EQ(CellOf(a, k).fader->objectName(), QString::number(4680 + id));
    }
  // Choosing a strip hides the panel; the matrix view shows it again.
  dlg_->SelectStrip(ChannelSelection::kInput, 0);
  EXPECT_TRUE(panel_->isHidden());
  dlg_->SelectStrip(ChannelSelection::kNone, 0);
  EXPECT_FALSE(panel_->isHidden());
}

// Every kind of edit changes one crosspoint byte and the memory as the level rules say, and the simulated
// device receives the changed matrix block.
TEST_F(MatrixPanelTest, EachKindOfEditReachesTheDevice) {
  ShowAndActivate();
  ConnectAndRead();
  struct Step {
    const char* what;
    std::function<void()> act;
    int a, k;
    uint8_t level;   // crosspoint afterwards
    uint8_t memory;  // remembered level afterwards
    const char* shown;
  };
  const Step steps[] = {
      {"type -10 dB", [&] { TypeLevel(2, 5, "-10"); }, 2, 5, 100, 100, "-10.0"},
      {"button off", [&] { ClickButton(2, 5); }, 2, 5, 0, 100, "OFF"},
      {"button on restores", [&] { ClickButton(2, 5); }, 2, 5, 100, 100, "-10.0"},
      {"spin up", [&] { QTest::mouseClick(CellOf(2, 5).spin, Qt::LeftButton, {}, QPoint(3, 2)); }, 2, 5, 101, 101,
       "-9.5"},
      {"fader to the bottom", [&] {
         CellOf(4, 4).fader->setFocus();
         QTest::keyClick(CellOf(4, 4).fader, Qt::Key_End);
       }, 4, 4, 0, 120, "OFF"},
      {"never-set crosspoint on", [&] { ClickButton(0, 3); }, 0, 3, 120, 120, "0.0"},
      {"type -60 is off", [&] { TypeLevel(6, 6, "-60"); }, 6, 6, 0, 120, "OFF"},
      {"type beyond 0 dB", [&] { TypeLevel(7, 1, "12"); }, 7, 1, 120, 120, "0.0"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(Crosspoint(s.a, s.k), s.level);
    EXPECT_EQ(Memory(s.a, s.k), s.memory);
    ExpectCell(s.a, s.k, s.shown, s.level != 0, s.level);
    EXPECT_TRUE(WaitFor([&] {
      return DeviceImage().U8(Region::kInput, s.a, in_field::kCrosspoint + s.k) == s.level;
    })) << "the device did not get the block";
  }
  // The fader memory: after the bottom, the button brings 0 dB.
  ClickButton(4, 4);
  EXPECT_EQ(Crosspoint(4, 4), 120);
}

TEST_F(MatrixPanelTest, CrosspointsAreNeverCopiedAcrossALinkGroup) {
  ShowAndActivate();
  ConnectAndRead();
  {
    // Inputs 2 and 4 in group 3.
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    app_->state().image.SetU8(Region::kInput, 1, in_field::kLink, kLinkBaseInput + 2);
    app_->state().image.SetU8(Region::kInput, 3, in_field::kLink, kLinkBaseInput + 2);
  }
  const ParameterImage before = DeviceImage();
  TypeLevel(1, 0, "-20");
  dlg_->SelectStrip(ChannelSelection::kInput, 1);
  Click(4760 + 10 * 1 + 2);  // compact grid: input 2 to output 3 on
  ASSERT_TRUE(WaitFor([&] {
    const ParameterImage now = DeviceImage();
    return now.U8(Region::kInput, 1, in_field::kCrosspoint) == 80 &&
           now.U8(Region::kInput, 1, in_field::kCrosspoint + 2) == 120;
  }));
  const ParameterImage after = DeviceImage();
  for (int k = 0; k < kChannels; ++k) {
    EXPECT_EQ(Crosspoint(3, k), before.U8(Region::kInput, 3, in_field::kCrosspoint + k)) << k;
    EXPECT_EQ(after.U8(Region::kInput, 3, in_field::kCrosspoint + k),
              before.U8(Region::kInput, 3, in_field::kCrosspoint + k)) << k;
  }
}

TEST_F(MatrixPanelTest, LockTenLocksBothGrids) {
  ShowAndActivate();
  struct Case {
    UiLanguage language;
    const char* lock_text;
  };
  const Case cases[] = {{UiLanguage::kEnglish, "Lock"}, {UiLanguage::kChinese, "锁定"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock_text);
    if (app_->state().language != c.language) dlg_->ToggleLanguage();
    app_->state().locks.flags[lock::kInputMatrix] = 1;
    dlg_->ApplyFunctionLocks();
    for (int a = 0; a < kChannels; ++a)
      for (int k = 0; k < kChannels; ++k) {
        EXPECT_EQ(CellOf(a, k).field->text(), QString::fromUtf8(c.lock_text));
        EXPECT_TRUE(CellOf(a, k).fader->isHidden());
        EXPECT_FALSE(CellOf(a, k).button->isEnabled());
      }
    ClickButton(0, 0);
    ClickButton(1, 2);
    EXPECT_EQ(Crosspoint(0, 0), 120);
    EXPECT_EQ(Crosspoint(1, 2), 0);
    // The compact grid of the channel view takes no clicks either.
    dlg_->SelectStrip(ChannelSelection::kInput, 0);
    Click(4760 + 3);
    EXPECT_EQ(Crosspoint(0, 3), 0);
    EXPECT_FALSE(Control<BitButton>(4760 + 3)->isEnabled());

    app_->state().locks.flags[lock::kInputMatrix] = 0;
    dlg_->ApplyFunctionLocks();
    dlg_->SelectStrip(ChannelSelection::kNone, 0);
    ExpectCell(0, 0, "0.0", true, 120);
    EXPECT_FALSE(CellOf(0, 0).fader->isHidden());
    ClickButton(1, 2);
    EXPECT_EQ(Crosspoint(1, 2), 120);
    ClickButton(1, 2);
  }
}

// A code above 120 (a damaged file or device record) is reported once, the cell keeps what it showed with
// its button on, and nothing is written until the user edits the cell.
TEST_F(MatrixPanelTest, DamagedCrosspointShowsAsOnAndChangesNothing) {
  ShowAndActivate();
  TypeLevel(3, 3, "-5");  // the cell shows -5.0 before the damaged load
  SetCrosspoint(0, 1, 200);
  SetCrosspoint(3, 3, 121);
  reports_.clear();
  panel_->LoadMatrix();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], "Set Pos Error!");
  ExpectCell(0, 1, "OFF", true, 0);
  ExpectCell(3, 3, "-5.0", true, 110);
  EXPECT_EQ(Crosspoint(0, 1), 200);
  EXPECT_EQ(Crosspoint(3, 3), 121);
  EXPECT_EQ(Memory(0, 1), 120);
  // The user's edit replaces the code: the button switches the crosspoint off, then on at the memory.
  ClickButton(0, 1);
  ExpectCell(0, 1, "OFF", false, 0);
  EXPECT_EQ(Crosspoint(0, 1), 0);
  ClickButton(0, 1);
  EXPECT_EQ(Crosspoint(0, 1), 120);
  TypeLevel(3, 3, "-1");
  EXPECT_EQ(Crosspoint(3, 3), 118);
}

}  // namespace
}  // namespace zorvan::test
