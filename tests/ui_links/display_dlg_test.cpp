// The transfer progress window: shown with its owner disabled while the busy flag is set, blinking, the end
// notice, hiding by itself or at once on a lost link, and its texts in both languages.
#include "ui/links/core_state.h"  // first: see there

#include <QTest>

#include "ui/links/display_dlg.h"
#include "ui_links_support.h"

namespace zorvan {
namespace {

const QColor kNavy{0, 0, 128};
const QColor kRed{255, 0, 0};

class Transfer : public ::testing::Test {
 protected:
  // Timers stopped by long intervals unless a test asks for quick ones.
  void Make(DisplayTimings t = {std::chrono::hours(1), std::chrono::hours(1)}) {
    dlg = std::make_unique<DisplayDlg>(state, &owner, t);
  }

  ConsoleState state;
  QWidget owner;
  std::unique_ptr<DisplayDlg> dlg;
};

TEST_F(Transfer, ShowsWithTheOwnerDisabledAndBlinksWhileBusy) {
  Make();
  EXPECT_FALSE(dlg->isVisible());
  owner.show();
  state.busy = true;
  dlg->ShowTransfer();
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_FALSE(owner.isEnabled());
  EXPECT_TRUE(dlg->isEnabled());
  EXPECT_EQ(dlg->pos(), QPoint(500, 400));
  EXPECT_EQ(dlg->windowTitle(), "Data transmission");
  EXPECT_EQ(dlg->Notice(), "Data transmission");
  EXPECT_EQ(dlg->NoticeColour(), kNavy);
  dlg->Tick();
  EXPECT_EQ(dlg->NoticeColour(), kRed);
  dlg->Tick();
  EXPECT_EQ(dlg->NoticeColour(), kNavy);
  EXPECT_FALSE(dlg->Ending());
}

TEST_F(Transfer, WhenTheBusyFlagClearsItShowsTheEndAndHidesItself) {
  Make({std::chrono::milliseconds(5), std::chrono::milliseconds(20)});
  owner.show();
  state.busy = true;
  dlg->ShowTransfer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->NoticeColour() == kRed; }));
  state.busy = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->Notice() == "End of data transmission"; }));
  EXPECT_FALSE(owner.isEnabled()) << "still held during the end notice";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->isVisible(); }));
  EXPECT_TRUE(owner.isEnabled());
}

TEST_F(Transfer, ALostLinkHidesItAtOnce) {
  Make();
  owner.show();
  state.busy = true;
  dlg->ShowTransfer();
  dlg->HideTransfer();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_TRUE(owner.isEnabled());
  EXPECT_FALSE(dlg->Ending());

  // Hidden during the end notice too; a new transfer after that starts clean.
  dlg->ShowTransfer();
  state.busy = false;
  dlg->Tick();
  ASSERT_TRUE(dlg->Ending());
  dlg->HideTransfer();
  EXPECT_FALSE(dlg->Ending());
  state.busy = true;
  dlg->ShowTransfer();
  EXPECT_EQ(dlg->Notice(), "Data transmission");
}

TEST_F(Transfer, ClosingTheWindowDoesNothing) {
  Make();
  state.busy = true;
  dlg->ShowTransfer();
  dlg->close();
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_FALSE(owner.isEnabled());
}

TEST_F(Transfer, TextsFollowTheLanguage) {
  state.language = UiLanguage::kChinese;
  Make();
  state.busy = true;
  dlg->ShowTransfer();
  EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("数据传输"));
  EXPECT_EQ(dlg->Notice(), QString::fromUtf8("数据正在传输中"));
  EXPECT_EQ(uitest::Shot(*dlg, "display_dlg_zh").size(), dlg->size());
  state.busy = false;
  dlg->Tick();
  EXPECT_EQ(dlg->Notice(), QString::fromUtf8("数据传输结束"));
  uitest::Shot(*dlg, "display_dlg_zh_end");

  dlg->HideTransfer();
  state.language = UiLanguage::kEnglish;
  state.busy = true;
  dlg->ShowTransfer();
  EXPECT_EQ(dlg->Notice(), "Data transmission");
  uitest::Shot(*dlg, "display_dlg_en");
  state.busy = false;
  dlg->Tick();
  EXPECT_EQ(dlg->Notice(), "End of data transmission");
  uitest::Shot(*dlg, "display_dlg_en_end");
}

}  // namespace
}  // namespace zorvan
