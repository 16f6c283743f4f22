// The main console driven like a user would: clicks, drags and typing against a simulated device.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include "console_fixture.h"
#include "ui/console/num_edit.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/com_height_box.h"
#include "ui/widgets/slamp.h"

namespace zorvan::test {
namespace {

// The gain every strip holds before a test touches it; tests compare against it to show that a
// strip was left alone or was put back by a reset.
constexpr int kDefaultGain = 300;

// True only when none of the SLamp::kLamps lamps is lit, indicators included, so a meter counts as
// dark only when it is wholly blank.
bool AllDark(SLamp* meter) {
  for (int i = 0; i < SLamp::kLamps; ++i)
    if (meter->LampOn(i)) return false;
  return true;
}

// The five level lamps of an input meter (lamps 1-5; the others are indicators).
bool InputLevelDark(SLamp* meter) {
  for (int i = 1; i <= 5; ++i)
    if (meter->LampOn(i)) return false;
  return true;
}

TEST_F(ConsoleTest, OpensOnFirstInputWithActionRowAndNoLanguageButton) {
  ShowAndActivate();
  // 1280 x 655 is the console's design size at zoom 1, the same size the layout zoom tests use as
  // their design.
  EXPECT_EQ(dlg_->size(), QSize(1280, 655));
  EXPECT_EQ(dlg_->selection().kind, ChannelSelection::kInput);
  EXPECT_EQ(dlg_->selection().input, 0);
  EXPECT_TRUE(Control(4880)->isVisible());
  EXPECT_TRUE(Control(4766)->isVisible());
  EXPECT_FALSE(Control(3600)->isVisible());
  // With no link up, both status fields read "NULL"; the disconnect tests expect them to go back
  // to this text.
  EXPECT_EQ(Control<QLineEdit>(1867)->text(), "NULL");
  EXPECT_EQ(Control<QLineEdit>(1866)->text(), "NULL");
}

TEST_F(ConsoleTest, FaderDragWritesGainAndDeviceReceivesIt) {
  // The device image is read before the window shows, so a changed gain has a live link to travel
  // over.
  ConnectAndRead();
  ShowAndActivate();
  auto* fader = Control<BitmapSlider>(4041);  // input 2
  // A negative drag moves the knob up, so the gain must end above 300; the assertion catches a
  // drag that did nothing.
  DragFader(fader, -12);
  const int value = fader->GetPos();
  ASSERT_GT(value, kDefaultGain);
  // Index 1 is input 2. The image and the spin button 4841 must both carry the fader's value, so
  // the three stay in step after a drag.
  EXPECT_EQ(ImageI16(Region::kInput, 1, in_field::kGain), value);
  EXPECT_EQ(Control<NumSpinButton>(4841)->GetPos(), value);
  // The device write is asynchronous, so the device copy is polled rather than read at once.
  EXPECT_TRUE(WaitFor([&] { return DeviceImage().I16(Region::kInput, 1, in_field::kGain) == value; }));
  // Nothing else of the device's input 2 moved.
  EXPECT_EQ(DeviceImage().I16(Region::kInput, 2, in_field::kGain), kDefaultGain);
}

TEST_F(ConsoleTest, LinkedStripsFollowGainButKeepTheirOtherSettings) {
  {
    // The image is edited under image_lock, the lock every read of it in these tests also takes.
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    // Link value 3 is group C and 1 is group A, so after these lines inputs 2 and 5 alone share C.
    app_->state().image.SetU8(Region::kInput, 1, in_field::kLink, 3);  // input 2, "Link C"
    app_->state().image.SetU8(Region::kInput, 4, in_field::kLink, 3);  // input 5, "Link C"
    app_->state().image.SetU8(Region::kInput, 2, in_field::kLink, 1);  // input 3 leaves C for A
    // A delay of its own on input 5 shows whether a gain change drags other settings along with
    // it.
    app_->state().image.SetI16(Region::kInput, 4, in_field::kDelay, 77);
  }
  // The direct image edits do not reach the controls by themselves; RefreshFromImage makes the
  // strips show the new link groups.
  dlg_->RefreshFromImage();
  ShowAndActivate();
  DragFader(Control<BitmapSlider>(4041), -15);
  const int value = ImageI16(Region::kInput, 1, in_field::kGain);
  ASSERT_NE(value, kDefaultGain);
  // The partner's gain, fader 4044 and spin 4844 all take input 2's value, while its delay of 77
  // stays, so only the gain is shared.
  EXPECT_EQ(ImageI16(Region::kInput, 4, in_field::kGain), value);
  EXPECT_EQ(Control<BitmapSlider>(4044)->GetPos(), value);
  EXPECT_EQ(Control<NumSpinButton>(4844)->GetPos(), value);
  EXPECT_EQ(ImageI16(Region::kInput, 4, in_field::kDelay), 77);
  // Strips outside the group stay where they were.
  EXPECT_EQ(ImageI16(Region::kInput, 2, in_field::kGain), kDefaultGain);
  // Input 3 left group C, so its image value and its fader both stay at 300.
  EXPECT_EQ(Control<BitmapSlider>(4042)->GetPos(), kDefaultGain);
}

TEST_F(ConsoleTest, LinkGroupJoinCopiesSettingsAndSendsWholeRecord) {
  ConnectAndRead();
  {
    // Inputs 1 and 2 share group A; input 2 has settings of its own.
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    // Distinct delays of 40 and 55 on the two members of group A let the test see which member's
    // settings are copied to a newcomer.
    app_->state().image.SetU8(Region::kInput, 1, in_field::kLink, 1);
    app_->state().image.SetI16(Region::kInput, 0, in_field::kDelay, 40);
    app_->state().image.SetI16(Region::kInput, 1, in_field::kDelay, 55);
    app_->state().image.SetI16(Region::kInput, 1, in_field::kGain, 250);
    // Input 5 is switched off so the test can show that joining a group does not copy the on/off
    // flag.
    app_->state().image.SetU8(Region::kInput, 4, in_field::kOn, 0);
  }
  dlg_->RefreshFromImage();
  // The device must already hold input 2's delay of 55 before the join, so the later device check
  // sees only what the join itself sent.
  ASSERT_TRUE(WaitFor([&] { return DeviceImage().I16(Region::kInput, 1, in_field::kDelay) == 55; }));
  ShowAndActivate();
  auto* list = Control<ComHeightBox>(4064);  // input 5
  list->setFocus();
  // Home picks the list's first entry, "Link A", which is stored as link value 1.
  QTest::keyClick(list, Qt::Key_Home);  // "Link A"
  EXPECT_EQ(ImageU8(Region::kInput, 4, in_field::kLink), 1);
  // Input 2 was found last: its settings win; name, on/off and crosspoints stay input 5's own.
  EXPECT_EQ(ImageI16(Region::kInput, 4, in_field::kDelay), 55);
  // Gain 250 comes from input 2, the member whose settings win, and fader 4044 must follow it.
  EXPECT_EQ(ImageI16(Region::kInput, 4, in_field::kGain), 250);
  EXPECT_EQ(Control<BitmapSlider>(4044)->GetPos(), 250);
  EXPECT_EQ(ImageU8(Region::kInput, 4, in_field::kOn), 0);
  EXPECT_EQ(ImageU8(Region::kInput, 4, in_field::kName), 'E');
  EXPECT_EQ(ImageU8(Region::kInput, 4, in_field::kCrosspoint + 4), 120);
  // The shadow already holds the record, so only the queued whole-record write can carry it.
  EXPECT_TRUE(WaitFor([&] {
    // One snapshot of the device image is taken so both fields are checked against the same copy.
    const ParameterImage dev = DeviceImage();
    return dev.I16(Region::kInput, 4, in_field::kDelay) == 55 && dev.U8(Region::kInput, 4, in_field::kLink) == 1;
  }));
  // Choosing the group it is already in changes nothing.
  {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    // The delay is set to 60 by hand; if the second Home ran the copy again, it would go back to
    // 55.
    app_->state().image.SetI16(Region::kInput, 4, in_field::kDelay, 60);
  }
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_EQ(ImageI16(Region::kInput, 4, in_field::kDelay), 60);
}

// Channel names are held in the device's code page (GBK here). The strips take no double-byte typing, but a
// Chinese name set elsewhere shows as itself, can be edited, and goes back as GBK.
TEST_F(ConsoleTest, ChannelNamesShowAndTravelInTheDevicesCodePage) {
  // Returns the name field's eight raw bytes, zero padding included, so a comparison also covers
  // the padding.
  const auto name_bytes = [](const ParameterImage& img, int ch) {
    return std::string(reinterpret_cast<const char*>(img.Record(Region::kInput, ch) + in_field::kName), 8);
  };
  // The name is put in the simulated device's memory before connecting, so it reaches the console
  // through the normal read and not through the console's own image.
  DeviceMemory m = server_->primary().Memory();
  PutNameField("\xD6\xF7\xCF\xAF" "A", m.running.Record(Region::kInput, 2) + in_field::kName, 8);  // 主席A
  server_->primary().SetMemory(m);
  ConnectAndRead();
  ShowAndActivate();
  auto* name = Control<QLineEdit>(4072);
  // The field holds device code-page bytes, not UTF-8, so this check shows the console converts
  // them for display.
  EXPECT_EQ(name->text(), QString::fromUtf8("主席A"));

  name->setFocus();
  QTest::keyClick(name, Qt::Key_End);
  // End then Backspace removes the single-byte last character, and "1" takes its place.
  QTest::keyClick(name, Qt::Key_Backspace);
  QTest::keyClicks(name, "1");
  // There is no key code for this character, so a key press carrying it as text is sent straight
  // to the field.
  QKeyEvent wide(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("会"));
  QApplication::sendEvent(name, &wide);  // refused: a double-byte character
  EXPECT_EQ(name->text(), QString::fromUtf8("主席1"));
  QTest::keyClick(name, Qt::Key_Return);
  // The (pointer, 8) constructor keeps the three trailing zero bytes, which a plain literal would
  // end at.
  const std::string stored("\xD6\xF7\xCF\xAF" "1\0\0\0", 8);
  {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    EXPECT_EQ(name_bytes(app_->state().image, 2), stored);
  }
  // The same eight bytes must then reach the device's copy of input 3.
  EXPECT_TRUE(WaitFor([&] { return name_bytes(DeviceImage(), 2) == stored; }));

  // A name the code page cannot hold is refused as the program names are; the text stays to be corrected.
  auto* other = Control<QLineEdit>(4073);
  other->setFocus();
  // setText skips the typing filter, so a character the code page lacks reaches the field; setText
  // also clears the modified flag, which is set again so Return commits.
  other->setText(QString::fromUtf8("Mic \xF0\x9F\x8E\xA4"));
  other->setModified(true);
  QTest::keyClick(other, Qt::Key_Return);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.back(), QString::fromUtf8(kMsgNameNotInCodePage.en));
  EXPECT_EQ(other->text(), QString::fromUtf8("Mic \xF0\x9F\x8E\xA4"));
  // Index 3 is input 4: its stored name still starts with 'D', so the refused name wrote nothing
  // to the image.
  EXPECT_EQ(ImageU8(Region::kInput, 3, in_field::kName), 'D');
}

TEST_F(ConsoleTest, MasterOnOffRestoresLastLevel) {
  ShowAndActivate();
  auto* field = Control<NumEdit>(1726);
  auto* fader = Control<BitmapSlider>(1730);
  // True only when every one of the kChannels inputs has the given master value.
  auto master_of_all = [&](int value) {
    for (int ch = 0; ch < kChannels; ++ch)
      if (ImageI16(Region::kInput, ch, in_field::kMaster) != value) return false;
    return true;
  };
  struct Case {
    const char* typed;
    int level;     // written into all eight inputs
    int restored;  // after off and on again
  };
  // Traced: "-10" stores 500, one click gives 0 and a second gives 500 again; "-60" stores 0, and
  // the single click then brings it to 120 with the button checked.
  const Case cases[] = {{"-10", 500, 500}, {"-60", 0, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, c.typed);
    QTest::keyClick(field, Qt::Key_Return);  // commits through the focus change
    EXPECT_TRUE(master_of_all(c.level));
    EXPECT_EQ(fader->GetPos(), c.level);
    // For the -10 case this click turns the master off; for the -60 case it turns the master back
    // on.
    Click(1725);
    if (c.level != 0) {
      EXPECT_TRUE(master_of_all(0));
      EXPECT_EQ(fader->GetPos(), 0);
      Click(1725);
    }
    EXPECT_TRUE(master_of_all(c.restored));
    EXPECT_EQ(fader->GetPos(), c.restored);
    EXPECT_EQ(Control<BitButton>(1725)->GetCheck(), 1);
  }
  // The outputs were never touched.
  EXPECT_EQ(ImageI16(Region::kOutput, 0, out_field::kMaster), 120);
}

TEST_F(ConsoleTest, GridTogglesRememberLevels) {
  ShowAndActivate();
  {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    // A remembered level of 100 for row 2, column 5 makes the second case switch on at 100 rather
    // than at 120.
    app_->state().crosspoint_memory[2][5] = 100;  // as the matrix panel leaves it
  }
  struct Case {
    int row, col, on_level;
  };
  for (const Case c : {Case{0, 3, 120}, Case{2, 5, 100}}) {
    // Ids run ten to a row: row 0, column 3 is 4763 and row 2, column 5 is 4785.
    const int id = 4760 + 10 * c.row + c.col;
    Click(id);
    EXPECT_EQ(ImageU8(Region::kInput, c.row, in_field::kCrosspoint + c.col), c.on_level);
    EXPECT_EQ(Control<BitButton>(id)->GetCheck(), 1);
    Click(id);
    EXPECT_EQ(ImageU8(Region::kInput, c.row, in_field::kCrosspoint + c.col), 0);
    // The third click brings back the level held before the cell was switched off, not a fixed
    // level.
    Click(id);
    EXPECT_EQ(ImageU8(Region::kInput, c.row, in_field::kCrosspoint + c.col), c.on_level);
  }
  // With the matrix lock on the grid takes no clicks.
  app_->state().locks.flags[10] = 1;
  // A changed lock flag has no effect on the controls until ApplyFunctionLocks runs.
  dlg_->ApplyFunctionLocks();
  Click(4760);
  EXPECT_EQ(ImageU8(Region::kInput, 0, in_field::kCrosspoint), 120);
}

TEST_F(ConsoleTest, MetersFollowTheDevice) {
  server_->primary().SetClock([] { return 5.0; });  // a steady signal
  ConnectAndRead();
  auto* meter = Control<SLamp>(4950);
  // The level lamps must light before the lamp-by-lamp check is worth running.
  ASSERT_TRUE(WaitFor([&] { return !InputLevelDark(meter); })) << "input 1 shows no level";
  // Each report is shown as decoded, on every channel.
  ASSERT_TRUE(WaitFor([&] {
    // The levels are copied under the lock and compared after it is released; inputs take the
    // first kChannels entries and outputs the next kChannels.
    std::array<uint8_t, kMeterCount> levels;
    {
      std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
      levels = app_->state().meters.levels;
    }
    for (int n = 0; n < kChannels; ++n) {
      const auto in = SLamp::DecodeInput(levels[n]);
      const auto out = SLamp::DecodeOutput(levels[kChannels + n]);
      for (int i = 0; i < SLamp::kLamps; ++i)
        if (Control<SLamp>(4950 + n)->LampOn(i) != (in[i] != 0) ||
            Control<SLamp>(4960 + n)->LampOn(i) != (out[i] != 0))
          return false;
    }
    return true;
  }));
  // More than three further updates show the console keeps asking for meter data instead of
  // stopping after one reply.
  const int before = meter_updates_;
  ASSERT_TRUE(WaitFor([&] { return meter_updates_ > before + 3; })) << "the meter request is not re-armed";
  // Muting input 1 on the console silences its level lamps through the device.
  Click(4020);
  EXPECT_TRUE(WaitFor([&] { return InputLevelDark(meter); }));
}

TEST_F(ConsoleTest, DisconnectResetsConsoleAndMeters) {
  server_->primary().SetClock([] { return 5.0; });
  ConnectAndRead();
  // While connected, button 1728 is checked, field 1867 shows the device address and 1866 shows
  // "0".
  EXPECT_EQ(Control<BitButton>(1728)->GetCheck(), 1);
  EXPECT_EQ(Control<QLineEdit>(1867)->text().toStdString(), address_);
  EXPECT_EQ(Control<QLineEdit>(1866)->text(), "0");
  ASSERT_TRUE(WaitFor([&] { return !AllDark(Control<SLamp>(4950)); }));
  Control<BitmapSlider>(4040)->SetPos(200);
  // Both the fader and the stored gain move away from 300, so the reset that follows has a change
  // to undo.
  dlg_->SetGain(Region::kInput, 0, 200);

  // A second click on the connect button disconnects.
  Click(1728);
  EXPECT_EQ(app_->state().transport, Transport::kNone);
  EXPECT_EQ(Control<BitButton>(1728)->GetCheck(), 0);
  EXPECT_EQ(Control<QLineEdit>(1867)->text(), "NULL");
  EXPECT_EQ(Control<QLineEdit>(1866)->text(), "NULL");
  EXPECT_EQ(ImageI16(Region::kInput, 0, in_field::kGain), kDefaultGain);
  EXPECT_EQ(Control<BitmapSlider>(4040)->GetPos(), kDefaultGain);
  for (int n = 0; n < kChannels; ++n) {
    EXPECT_TRUE(AllDark(Control<SLamp>(4950 + n)));
    EXPECT_TRUE(AllDark(Control<SLamp>(4960 + n)));
  }
  // Disconnecting by hand shows no message, unlike a lost link.
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ConsoleTest, LostLinkResetsConsoleAndSaysSo) {
  ConnectAndRead();
  // A change made before the link drops lets the test show that the image is reset to defaults.
  dlg_->SetGain(Region::kOutput, 3, 100);
  server_->Stop();
  // Noticing a dead link takes longer than the default wait, hence 8000 ms.
  ASSERT_TRUE(WaitFor([&] { return app_->state().transport == Transport::kNone; }, 8000));
  ASSERT_TRUE(WaitFor([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.back().toStdString(), kMsgLinkLost.en);
  // A write whose acknowledgement was lost may have arrived: the text claims no more than that.
  EXPECT_TRUE(messages_.back().contains("may not have reached the device"));
  EXPECT_EQ(titles_.back(), "Information");
  EXPECT_EQ(Control<BitButton>(1728)->GetCheck(), 0);
  EXPECT_EQ(Control<QLineEdit>(1867)->text(), "NULL");
  EXPECT_EQ(ImageI16(Region::kOutput, 3, out_field::kGain), kDefaultGain);
  EXPECT_EQ(Control<BitmapSlider>(1711)->GetPos(), kDefaultGain);
}

TEST_F(ConsoleTest, AnUnpluggedUsbDeviceSaysUsbCannotBeOpened) {
  // The USB link on this test's simulated device, with an in-use lock of its own.
  LinkSettings links = FastLinks();
  // The lock path carries the process id, so test processes that run at once do not share a lock
  // file.
  const QString lock = QDir::temp().filePath(QString("zorvan-usb-console-%1.lock").arg(QCoreApplication::applicationPid()));
  links.usb.lock_path = lock.toStdString();
  // The standard links are installed again with the USB link pointed at the simulated device's USB
  // side.
  InstallStandardLinks(app_->command(), &server_->Usb(), links);
  // The chooser answers USB at once, so no dialog stops the test.
  dlg_->SetConnectChooser([](QWidget*) { return std::optional<ConnectChoice>(ConnectChoice{Transport::kUsb, "", 0}); });
  ConnectAndRead();
  EXPECT_EQ(Control<QLineEdit>(1867)->text(), "USB");
  dlg_->SetGain(Region::kOutput, 3, 100);

  // Unplugging drops the link under the console, which must report it and reset as for a lost
  // network link.
  server_->Usb().Unplug();
  ASSERT_TRUE(WaitFor([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.back(), "Unable to Open USB");
  EXPECT_EQ(app_->state().transport, Transport::kNone);
  EXPECT_EQ(Control<BitButton>(1728)->GetCheck(), 0);
  EXPECT_EQ(Control<QLineEdit>(1867)->text(), "NULL");
  EXPECT_EQ(ImageI16(Region::kOutput, 3, out_field::kGain), kDefaultGain);
  QFile::remove(lock);
}

TEST_F(ConsoleTest, EnterCommitsNameAndFocusesConnectEscapeNeverCloses) {
  ShowAndActivate();
  auto* name = Control<QLineEdit>(4071);  // input 2
  QTest::mouseClick(name, Qt::LeftButton);
  ASSERT_TRUE(name->hasFocus());
  name->selectAll();
  QTest::keyClicks(name, "Vocals-12");  // nine characters: the ninth is refused
  QTest::keyClick(name, Qt::Key_Return);
  // Return commits the name and moves focus to the connect button.
  EXPECT_TRUE(Control(1728)->hasFocus());
  std::string stored;
  {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    const uint8_t* rec = app_->state().image.Record(Region::kInput, 1);
    // The record's first eight bytes are copied; this matches the name only because the name field
    // opens the record.
    stored.assign(rec, rec + 8);
  }
  EXPECT_EQ(stored, "Vocals-1");

  QTest::mouseClick(name, Qt::LeftButton);
  QTest::keyClick(name, Qt::Key_Escape);
  // Escape goes first to the field, then to the dialog itself; the dialog must stay open either
  // way.
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_FALSE(name->hasFocus());
}

TEST_F(ConsoleTest, ClicksAreIgnoredWhileTransferRuns) {
  ShowAndActivate();
  // While the transfer window is shown, the console takes no clicks.
  transfer_.shown = true;
  Click(4020);
  Click(4762);
  Click(4010);
  // None of the three clicks took effect: input 1 is still on, its crosspoint is still 0 and the
  // selection is unchanged.
  EXPECT_EQ(ImageU8(Region::kInput, 0, in_field::kOn), 1);
  EXPECT_EQ(ImageU8(Region::kInput, 0, in_field::kCrosspoint + 2), 0);
  EXPECT_EQ(dlg_->selection().kind, ChannelSelection::kInput);
  transfer_.shown = false;
  // The same click works once the flag is cleared, so the refusal came from the transfer and not
  // from the control.
  Click(4020);
  EXPECT_EQ(ImageU8(Region::kInput, 0, in_field::kOn), 0);
}

TEST_F(ConsoleTest, ViewsSwitchBetweenChannelAndMatrix) {
  ShowAndActivate();
  Click(4013);  // output 4
  EXPECT_EQ(dlg_->selection().kind, ChannelSelection::kOutput);
  EXPECT_EQ(Control<BitButton>(4013)->GetCheck(), 1);
  // Selecting input 2 clears the output button, so only one strip is selected at a time.
  Click(4001);  // input 2 after output 4
  EXPECT_EQ(Control<BitButton>(4013)->GetCheck(), 0);
  EXPECT_EQ(dlg_->selection().input, 1);
  // Button 1093 switches to the matrix view, which hides the strip controls checked below.
  Click(1093);
  EXPECT_TRUE(dlg_->MatrixView());
  EXPECT_FALSE(Control(4880)->isVisible());
  EXPECT_FALSE(Control(1730)->isVisible());
  EXPECT_FALSE(Control(4760)->isVisible());
  EXPECT_EQ(Control<BitButton>(1093)->GetCheck(), 1);
  Click(4005);
  EXPECT_FALSE(dlg_->MatrixView());
  EXPECT_TRUE(Control(4880)->isVisible());
  // Control 3600 stays hidden in both views, as in the opening test.
  EXPECT_FALSE(Control(3600)->isVisible());
}

TEST_F(ConsoleTest, LanguageSwitchChangesTextsAndLocksFollow) {
  dlg_->ToggleLanguage();
  EXPECT_EQ(app_->state().language, UiLanguage::kChinese);
  EXPECT_EQ(Control<QComboBox>(4060)->itemText(0), QString::fromUtf8("联调A"));
  EXPECT_EQ(Control<QComboBox>(4120)->itemText(7), QString::fromUtf8("联调8"));
  // The connect button's picture changes with the language: 179 here and 6060 after switching
  // back.
  EXPECT_EQ(Control<BitButton>(1728)->CurrentImage(), 179);
  app_->state().locks.flags[0] = 1;   // input names
  app_->state().locks.flags[19] = 1;  // output gains
  // Both lock flags take effect only after ApplyFunctionLocks: the locked name field reads the
  // lock word and is disabled, and the locked output fader is hidden.
  dlg_->ApplyFunctionLocks();
  EXPECT_EQ(Control<QLineEdit>(4070)->text(), QString::fromUtf8("锁定"));
  EXPECT_FALSE(Control(4070)->isEnabled());
  EXPECT_TRUE(Control<BitmapSlider>(1708)->isHidden());
  EXPECT_EQ(Control<QLineEdit>(4100)->text(), QString::fromUtf8("锁定"));
  dlg_->ToggleLanguage();
  // A locked field's text follows a later language switch as well.
  EXPECT_EQ(Control<QLineEdit>(4070)->text(), "Lock");
  EXPECT_EQ(Control<BitButton>(1728)->CurrentImage(), 6060);
  EXPECT_FALSE(Control(3600)->isVisible());
}

struct VersionCase {
  const char* device;
  // Each case pairs a device version string with the message expected after connecting to it.
  const char* message;  // empty: the connection stays
};

class VersionTest : public ConsoleTest, public ::testing::WithParamInterface<VersionCase> {
 protected:
  // Each case starts a device that reports its own version string before the test connects.
  void SetUp() override {
    DeviceServerOptions o;
    o.version = GetParam().device;
    StartDevice(o);
  }
};

TEST_P(VersionTest, MismatchDisconnectsThenTells) {
  Click(1728);
  const std::string expected = GetParam().message;
  if (expected.empty()) {
    // Reading programs means the version check passed; the short wait gives a late disconnect time
    // to show.
    ASSERT_TRUE(WaitFor([&] { return program_reads_ > 0; }));
    QTest::qWait(50);
    EXPECT_EQ(app_->state().transport, Transport::kNetwork);
    EXPECT_TRUE(messages_.empty());
    return;
  }
  ASSERT_TRUE(WaitFor([&] { return !messages_.empty(); }));
  // The first message is checked, so the version message must come before any other.
  EXPECT_EQ(messages_.front().toStdString(), expected);
  EXPECT_EQ(titles_.front(), "Information");
  EXPECT_EQ(app_->state().transport, Transport::kNone);
  EXPECT_EQ(Control<BitButton>(1728)->GetCheck(), 0);
  EXPECT_EQ(Control<QLineEdit>(1867)->text(), "NULL");
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTest,
    ::testing::Values(
        VersionCase{"J-DV1.10", "Software version is error!"},
        VersionCase{"S-DV0.90",
                    "If device version is lower than the software version, only the device at version, S-DV1.00 "
                    "to S-DV1.99, can be connected with this software."},
        VersionCase{"S-DV2.01",
                    "If software version is lower than the device version, only the software at version, S-SV1.00 "
                    "to S-SVC1.99, can be connected with this device."},
        VersionCase{"S-DV1.99", ""}));

}  // namespace
}  // namespace zorvan::test

namespace zorvan::test {
namespace {

TEST_F(ConsoleTest, LinkLostDuringATransferSaysWhatItLeftOnTheDevice) {
  DeviceServerOptions options;
  // Every write after the 20th closes the connection: the scene write stops at its fourth channel record.
  options.faults.push_back(*ParseFault("close:kind=write:after=20"));
  // The faulty device replaces the fixture's default one before connecting.
  StartDevice(options);
  ConnectAndRead();
  {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    // The transfer is started under the image lock; true means it began.
    ASSERT_TRUE(app_->operations().WriteCurrentProgram());
  }
  // A full scene transfer over a closing link can take long, hence 30000 ms.
  ASSERT_TRUE(WaitFor([&] { return !messages_.empty(); }, 30000));
  const std::string text = messages_.back().toStdString();
  // rfind with a start of 0 finds the text only at position 0, so this checks that the message
  // begins with it.
  EXPECT_EQ(text.rfind("The scene transfer stopped part-way: the device acknowledged 22 of 51 writes", 0), 0u) << text;
  EXPECT_NE(text.find("The device may be left with channels switched off. Repeating the transfer completes it."),
            std::string::npos)
      << text;
  EXPECT_EQ(app_->state().transport, Transport::kNone);
}

}  // namespace
}  // namespace zorvan::test
