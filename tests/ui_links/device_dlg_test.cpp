// The device dialog: which choices it offers by link kind and device-ID lock, its results, Enter with OK
// disabled, and its texts in both languages.
#include "ui/links/core_state.h"  // first: see there

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "core/operations/locks.h"
#include "ui/links/device_dlg.h"
#include "ui_links_support.h"

namespace zorvan {
namespace {

using uitest::Control;

// Fills the offered ID list through uitest::Offer (3 and 17 by default), then sets the link kind
// and sets or clears the device-ID lock flag. It must run before DeviceDlg is built, because every
// test checks the controls straight after construction.
void Prepare(ConsoleState& state, Transport link, bool locked, std::vector<int> offered = {3, 17}) {
  uitest::Offer(state, offered);
  state.transport = link;
  state.locks.flags[lock::kDeviceId] = locked ? 1 : 0;
}

TEST(DeviceDlg, EnableRulesFollowTheLinkKindAndTheLock) {
  struct Case {
    Transport link;
    bool locked;
    // Each row gives the expected enabled state of the change pair (radio 1775 and list 1769), of
    // the reconnect pair (radio 1776 and list 1888) and of OK (1), and whether the change radio
    // starts checked. Example: USB while locked has everything disabled and reconnect preselected.
    bool change_on, reconnect_on, ok_on, change_checked;
  } cases[] = {
      {Transport::kNone, false, false, true, true, true},
      {Transport::kSerial, false, true, true, true, true},
      {Transport::kUsb, false, true, false, true, true},
      {Transport::kNetwork, false, true, false, true, true},
      {Transport::kSerial, true, false, true, true, false},
      {Transport::kUsb, true, false, false, false, false},
      {Transport::kNetwork, true, false, false, false, false},
      {Transport::kNone, true, false, true, false, false},
  };
  for (const Case& c : cases) {
    ConsoleState state;
    Prepare(state, c.link, c.locked);
    DeviceDlg dlg(state);
    // The failure label carries the enum's integer value plus " locked", so a failing row can be
    // told apart from the others.
    const std::string what = "link " + std::to_string(static_cast<int>(c.link)) + (c.locked ? " locked" : "");
    EXPECT_EQ(Control<QRadioButton>(dlg, 1775)->isEnabled(), c.change_on) << what;
    EXPECT_EQ(Control<QComboBox>(dlg, 1769)->isEnabled(), c.change_on) << what;
    EXPECT_EQ(Control<QRadioButton>(dlg, 1776)->isEnabled(), c.reconnect_on) << what;
    EXPECT_EQ(Control<QComboBox>(dlg, 1888)->isEnabled(), c.reconnect_on) << what;
    EXPECT_EQ(Control<QPushButton>(dlg, 1)->isEnabled(), c.ok_on) << what;
    // The two radios are checked exclusively: the reconnect radio must be checked exactly when the
    // change radio is not.
    EXPECT_EQ(Control<QRadioButton>(dlg, 1775)->isChecked(), c.change_checked) << what;
    EXPECT_EQ(Control<QRadioButton>(dlg, 1776)->isChecked(), !c.change_checked) << what;
  }
}

TEST(DeviceDlg, ListsEveryIdToChangeToAndTheOfferedIdsToReconnectTo) {
  ConsoleState state;
  Prepare(state, Transport::kSerial, false, {3, 17});
  DeviceDlg dlg(state);
  QComboBox* all = Control<QComboBox>(dlg, 1769);
  // The change list holds every ID from 1 to 250, so index i shows i+1.
  ASSERT_EQ(all->count(), 250);
  EXPECT_EQ(all->itemText(0), "1");
  EXPECT_EQ(all->itemText(249), "250");
  // The change list starts at its first entry, ID 1.
  EXPECT_EQ(all->currentIndex(), 0);
  QComboBox* offered = Control<QComboBox>(dlg, 1888);
  // The reconnect list holds only the offered IDs, in the order given, with the first one chosen.
  ASSERT_EQ(offered->count(), 2);
  EXPECT_EQ(offered->itemText(1), "17");
  EXPECT_EQ(offered->currentIndex(), 0);
}

TEST(DeviceDlg, OkReportsTheChosenActionAndId) {
  {
    ConsoleState state;
    Prepare(state, Transport::kSerial, false);
    DeviceDlg dlg(state);
    dlg.show();
    // Index 8 shows "9", so OK must report kChange with id 9.
    Control<QComboBox>(dlg, 1769)->setCurrentIndex(8);
    QTest::mouseClick(Control<QPushButton>(dlg, 1), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Choice().action, DeviceChoice::kChange);
    EXPECT_EQ(dlg.Choice().id, 9);
  }
  {
    ConsoleState state;
    Prepare(state, Transport::kSerial, false);
    DeviceDlg dlg(state);
    dlg.show();
    // The reconnect radio has to be clicked first; otherwise OK would report kChange from the
    // preselected change radio.
    Control<QRadioButton>(dlg, 1776)->click();
    Control<QComboBox>(dlg, 1888)->setCurrentIndex(1);
    QTest::mouseClick(Control<QPushButton>(dlg, 1), Qt::LeftButton);
    EXPECT_EQ(dlg.Choice().action, DeviceChoice::kReconnect);
    EXPECT_EQ(dlg.Choice().id, 17);
  }
  {
    ConsoleState state;
    // Nothing is offered, so the reconnect list is empty and OK still reports kReconnect, with id
    // 0.
    Prepare(state, Transport::kSerial, false, {});
    DeviceDlg dlg(state);
    dlg.show();
    Control<QRadioButton>(dlg, 1776)->click();
    QTest::mouseClick(Control<QPushButton>(dlg, 1), Qt::LeftButton);
    EXPECT_EQ(dlg.Choice().action, DeviceChoice::kReconnect);
    EXPECT_EQ(dlg.Choice().id, 0) << "nothing offered";
  }
}

TEST(DeviceDlg, EnterActsAsOkOrAsEscapeWhenOkIsDisabled) {
  struct Case {
    Transport link;
    bool locked;
    QDialog::DialogCode result;
    DeviceChoice::Action action;
  } cases[] = {
      {Transport::kSerial, false, QDialog::Accepted, DeviceChoice::kChange},
      {Transport::kUsb, true, QDialog::Rejected, DeviceChoice::kNone},
  };
  for (const Case& c : cases) {
    ConsoleState state;
    Prepare(state, c.link, c.locked);
    DeviceDlg dlg(state);
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Return);
    // The dialog must hide in both cases, whether Enter accepted or rejected it.
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), c.result);
    EXPECT_EQ(dlg.Choice().action, c.action);
  }
}

TEST(DeviceDlg, TextsFollowTheLanguage) {
  struct Case {
    UiLanguage lang;
    const char* caption;
    const char* change;
    const char* reconnect;
    const char* ok;
    const char* shot;
  } cases[] = {
      {UiLanguage::kEnglish, "Device ID", "Change Current Device ID to", "Re_Connect to Device ID", "OK",
       "device_dlg_en"},
      {UiLanguage::kChinese, "设备 ID", "更改当前设备ID", "重新连接到另外一台设备", "确定", "device_dlg_zh"},
  };
  for (const Case& c : cases) {
    ConsoleState state;
    state.language = c.lang;
    Prepare(state, Transport::kSerial, false);
    DeviceDlg dlg(state);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(Control<QRadioButton>(dlg, 1775)->text(), QString::fromUtf8(c.change));
    EXPECT_EQ(Control<QRadioButton>(dlg, 1776)->text(), QString::fromUtf8(c.reconnect));
    EXPECT_EQ(Control<QPushButton>(dlg, 1)->text(), QString::fromUtf8(c.ok));
    // Shot shows the dialog before grabbing it, so the picture must match the dialog's size. The
    // picture is saved only when ZORVAN_UI_SHOTS is set.
    EXPECT_EQ(uitest::Shot(dlg, c.shot).size(), dlg.size());
  }
}

}  // namespace
}  // namespace zorvan
