// The settings dialogs against the simulated device: what they show from the device's records, the rules
// between controls, the bytes the device receives for items 52 and 53, the camera control frames, the
// keys, and closing when the link is lost.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/protocol/bytes.h"
#include "ui/console/num_edit.h"
#include "ui/settings/dev_set_cap.h"
#include "ui/settings/set_up_dlg.h"
#include "ui/settings/settings_windows.h"
#include "ui/settings/webcam_btn.h"
#include "ui/app/console_windows.h"
#include "ui_console/console_fixture.h"

namespace zorvan::test {
namespace {

namespace fs = std::filesystem;

// Drives the settings dialogs against the simulated device. Each test calls Start itself, because
// the edition and the device's memory differ from test to test.
class SettingsDlgTest : public ConsoleTest {
 protected:
  // Left empty: Start brings up the device with the edition and memory a test needs, and a test
  // may tear down and start again.
  void SetUp() override {}

  // A device of the edition holding `memory` edits (applied before connecting), connected and read.
  void Start(Edition e, const std::function<void(DeviceMemory&)>& edit = {}) {
    // The device log file is named after the process id and the test name, so concurrent runs and
    // different tests never share one. It is removed first so that LoggedWrites counts only this
    // run's requests.
    log_ = fs::temp_directory_path() /
           ("zorvan-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    fs::remove(log_);
    DeviceServerOptions o;
    o.edition = e;
    o.log_path = log_.string();
    StartDevice(o);
    // Memory edits are applied to the device before ConnectAndRead, so the console reads the
    // edited values.
    if (edit) {
      DeviceMemory m = server_->primary().Memory();
      edit(m);
      server_->primary().SetMemory(m);
    }
    ConnectAndRead();
  }

  void TearDown() override {
    dialog_.reset();
    ConsoleTest::TearDown();
    fs::remove(log_);
  }

  // The dialog of the edition, shown, as the console runs it.
  SettingsDlg& Open() {
    // Sets the flag the console keeps while a settings dialog runs, then builds SetUpDlg for the J
    // edition and KYV_SetUp_Dlg for any other. It waits until the window is active so that key
    // clicks reach its fields.
    app_->state().settings_dialog_open = true;
    if (app_->state().edition == Edition::kJ)
      dialog_ = std::make_unique<SetUpDlg>(app_->state(), app_->operations());
    else
      dialog_ = std::make_unique<KYV_SetUp_Dlg>(app_->state(), app_->operations());
    // Dialog messages are recorded instead of shown; some tests wait on this list.
    dialog_->SetMessageSink([this](QWidget*, const TwinText& t) { dialog_messages_.push_back(t.en); });
    dialog_->show();
    QApplication::setActiveWindow(dialog_.get());
    dialog_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    return *dialog_;
  }

  template <typename T = QWidget>
  T* Ctl(int id) {
    T* w = dialog_->findChild<T*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }

  // In Qt, setCurrentIndex alone does not emit activated, which fires only on user interaction, so
  // the signal is emitted by hand to run the dialog's handler.
  void Choose(int combo, int index) {
    auto* c = Ctl<QComboBox>(combo);
    c->setCurrentIndex(index);
    emit c->activated(index);
  }

  // Types into a numeric field and moves the focus on, as the user does.
  void Type(int field, const QString& text) {
    // Selecting all first makes the typed text replace the old value. The Tab that follows moves
    // the focus away, which is when the field commits.
    auto* e = Ctl<NumEdit>(field);
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Tab);
  }

  SettingsRecord DeviceSettings() { return server_->primary().Memory().settings; }
  ConferenceBytes DeviceConference() { return server_->primary().Memory().conference; }

  // Heads of the write requests the device logged for a system item.
  int LoggedWrites(int item) {
    // Each log line is read as time, link, kind and hex. Only requests (req) of at least 14 bytes
    // are considered. Hex characters 8-9, 18-19 and 20-21 are bytes 4, 9 and 10, and a line counts
    // when they hold command 0xA1, group 3 and the item.
    std::ifstream in(log_);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string time, link, what, hex;
      words >> time >> link >> what >> hex;
      if (what != "req" || hex.size() < 28) continue;
      const int command = std::stoi(hex.substr(8, 2), nullptr, 16);
      const int group = std::stoi(hex.substr(18, 2), nullptr, 16);
      const int channel = std::stoi(hex.substr(20, 2), nullptr, 16);
      if (command == 0xA1 && group == 3 && channel == item) ++n;
    }
    return n;
  }

  fs::path log_;
  std::unique_ptr<SettingsDlg> dialog_;
  std::vector<std::string> dialog_messages_;
};

// The record the device starts with, packed the console's way, with a change applied.
SettingsRecord Expected(const SettingsRecord& device, const std::function<void(SystemSettings&)>& change) {
  // Unpacks a copy of the device's record, applies `change` and packs it back, so the result
  // differs from the device's bytes only where packing the change does.
  SettingsRecord rec = device;
  SystemSettings s = SystemSettings::Unpack(rec);
  change(s);
  s.PackInto(rec);
  return rec;
}

TEST_F(SettingsDlgTest, SlaveForcesDigitalAndDisablesTheCameraControls) {
  Start(Edition::kJ);
  Open();
  const SettingsRecord before = DeviceSettings();
  auto* output = Ctl<QComboBox>(2531);
  ASSERT_EQ(output->currentIndex(), 0) << "the device starts as an analog master";

  Choose(2530, 0);  // slave
  // Choosing slave forces the output to digital (index 1) and disables the output choice.
  EXPECT_EQ(output->currentIndex(), 1);
  EXPECT_FALSE(output->isEnabled());
  const SettingsRecord slave = Expected(before, [](SystemSettings& s) {
    s.device_mode = SystemSettings::kSlave;
    s.output_selection = SystemSettings::kDigital;
  });
  ASSERT_TRUE(WaitFor([&] { return DeviceSettings() == slave; })) << "device byte 0: " << int(DeviceSettings()[0]);
  EXPECT_EQ(slave[0], 0x02);
  // In slave mode this whole set of controls is disabled, while 2620, 2627, 2640 and 2647 stay
  // usable.
  for (int id : {1093, 2009, 2007, 2008, 2010, 2012, 2014, 2660, 2661, 2016, 2019, 2020, 2068, 2039, 2040, 2018, 2017})
    EXPECT_FALSE(Ctl(id)->isEnabled()) << id;
  for (int id : {2620, 2627, 2640, 2647}) EXPECT_TRUE(Ctl(id)->isEnabled()) << id << " stays enabled";

  Choose(2530, 1);  // master again: the output stays digital and may be changed
  EXPECT_TRUE(output->isEnabled());
  EXPECT_EQ(output->currentIndex(), 1);
  for (int id : {1093, 2010, 2014, 2660, 2016, 2068, 2039}) EXPECT_TRUE(Ctl(id)->isEnabled()) << id;
  // Only the mode changes back; the expected record keeps the digital output.
  const SettingsRecord master = Expected(slave, [](SystemSettings& s) { s.device_mode = SystemSettings::kMaster; });
  ASSERT_TRUE(WaitFor([&] { return DeviceSettings() == master; }));
}

TEST_F(SettingsDlgTest, ModeSwitchShowsAndEditsTheOtherSet) {
  // The discussion set gets values unlike the conference set's, so switching mode must visibly
  // change fields 6360, 6332 and 6341. For example, threshold 900 shows as -30.0dBu, where the
  // conference set's 820 shows as -38.0dBu.
  Start(Edition::kS, [](DeviceMemory& m) {
    SystemSettings s = SystemSettings::Unpack(m.settings);
    s.discussion.thresholds[0] = 900;
    s.discussion.chairman[2] = 1;
    s.discussion.simultaneous = 2;
    s.PackInto(m.settings);
  });
  Open();
  EXPECT_EQ(Ctl<NumEdit>(6360)->text(), "-38.0dBu");
  EXPECT_EQ(Ctl<QComboBox>(6332)->currentIndex(), 0);
  EXPECT_EQ(Ctl<QComboBox>(6341)->currentText(), "8");

  Choose(6340, 1);  // discussion
  EXPECT_EQ(Ctl<NumEdit>(6360)->text(), "-30.0dBu");
  EXPECT_EQ(Ctl<QComboBox>(6332)->currentIndex(), 1);
  EXPECT_EQ(Ctl<QComboBox>(6341)->currentText(), "3");

  const SettingsRecord before = DeviceSettings();
  // -12.5 dBu becomes code 1075, that is -125 + 1200. Only discussion threshold B, at offset 38 +
  // 2, changes, and the operating mode goes out as discussion.
  Type(6361, "-12.5");
  const SettingsRecord after = Expected(before, [](SystemSettings& s) {
    s.operating_mode = SystemSettings::kDiscussion;
    s.discussion.thresholds[1] = 1075;
  });
  ASSERT_TRUE(WaitFor([&] { return DeviceSettings() == after; }));
  EXPECT_EQ(GetI16(&after[22 + 2]), 820) << "conference threshold B untouched";
  EXPECT_EQ(GetI16(&after[38 + 2]), 1075);
}

TEST_F(SettingsDlgTest, ShowsReceivedValuesByTheirRules) {
  struct Case {
    int16_t reference;
    const char* shown;
  } cases[] = {{860, "6dBu"}, {935, "13dBu"}, {1040, "24dBu"}, {1100, "24dBu"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // Each case restarts the device with one reference code: 935 shows 13dBu, while 1100 shows
    // 24dBu, the same as 1040. The attenuation codes show as OFF for 200, -20.0dB for 600 and
    // 0.0dB for 800.
    Start(Edition::kS, [&](DeviceMemory& m) {
      SystemSettings s = SystemSettings::Unpack(m.settings);
      s.reference = c.reference;
      s.conference.representative_attenuation = 200;
      s.conference.cascade_attenuation = 600;
      s.discussion.representative_attenuation = 800;
      s.conference.thresholds.fill(820);
      s.PackInto(m.settings);
    });
    Open();
    EXPECT_EQ(Ctl<NumEdit>(6307)->text(), c.shown);
    EXPECT_EQ(Ctl<NumEdit>(6343)->text(), "OFF");
    EXPECT_EQ(Ctl<NumEdit>(6344)->text(), "-20.0dB");
    EXPECT_EQ(Ctl<NumEdit>(6346)->text(), "0.0dB");
    EXPECT_EQ(Ctl<NumEdit>(6342)->text(), "0.0dB") << "chairman, fixed";
    EXPECT_FALSE(Ctl(6342)->isEnabled());
    EXPECT_EQ(Ctl<NumEdit>(6363)->text(), "-38.0dBu");
    // TearDown stops the device and removes the log, so the next case's Start begins from scratch.
    dialog_.reset();
    TearDown();
  }
}

TEST_F(SettingsDlgTest, ReferenceAndAttenuationReachTheDeviceAsTheirCodes) {
  Start(Edition::kJ);
  Open();
  const SettingsRecord before = DeviceSettings();
  Type(2036, "24");
  Type(2561, "OFF");
  Type(2565, "-12.3");
  Choose(2576, 11);
  Choose(2547, 1);
  Choose(2533, 8);
  // The typed texts become codes: 24 dBu is reference 1040, and OFF is attenuation 200. On the
  // scale where 800 is 0.0dB and 600 is -20.0dB, -12.3 dB is 677.
  const SettingsRecord after = Expected(before, [](SystemSettings& s) {
    s.reference = 1040;
    s.conference.representative_attenuation = 200;
    s.discussion.cascade_attenuation = 677;
    s.optical_delay = 11;
    s.conference.chairman[7] = 1;
    s.conference.simultaneous = 8;
  });
  ASSERT_TRUE(WaitFor([&] { return DeviceSettings() == after; }));
  EXPECT_EQ(GetI16(&after[14]), 1040);
  // Byte 14 holds the reference as a 16-bit value, and the top bit of byte 2 is expected to be set
  // after these choices.
  EXPECT_EQ(after[2] & 0x80, 0x80);

  Type(2036, "3");  // clamped to 6 dBu
  EXPECT_EQ(Ctl<NumEdit>(2036)->text(), "6dBu");
  // 6 dBu goes out as 860, the same code the display cases show as 6dBu.
  ASSERT_TRUE(WaitFor([&] { return GetI16(&DeviceSettings()[14]) == 860; }));
  // Empty or unreadable text leaves a field's value as it was.
  for (const char* text : {"", "abc", "-"}) {
    Type(2580, text);
    EXPECT_EQ(Ctl<NumEdit>(2580)->text(), "-38.0dBu") << '"' << text << '"';
    Type(2036, text);
    EXPECT_EQ(Ctl<NumEdit>(2036)->text(), "6dBu") << '"' << text << '"';
  }
  // The pause gives any stray send time to arrive before the check that threshold code 820, at
  // offset 22, is still unchanged.
  QTest::qWait(200);
  EXPECT_EQ(GetI16(&DeviceSettings()[22]), 820);
}

TEST_F(SettingsDlgTest, SlaveWithAnalogOutputSaysSoAndLeavesTheChoiceOpen) {
  Start(Edition::kS, [](DeviceMemory& m) { m.settings[0] = 0x00; });  // slave, analog
  Open();
  // Opening on a slave with analog output shows a refusal and leaves the output combo enabled with
  // no selection (-1). Within 300 ms, nothing is sent for item 52.
  ASSERT_TRUE(WaitFor([&] { return !dialog_messages_.empty(); }));
  EXPECT_EQ(dialog_messages_.front(), "从机不能选择模拟输出！");
  auto* output = Ctl<QComboBox>(6306);
  EXPECT_EQ(output->currentIndex(), -1);
  EXPECT_TRUE(output->isEnabled());
  QTest::qWait(300);
  EXPECT_EQ(LoggedWrites(52), 0) << "opening sends nothing";

  // Analog stays refused on a slave; digital is taken and sent.
  Choose(6306, 0);
  // Choosing analog again adds a second message and the combo goes back to no selection. Choosing
  // digital is accepted and sets byte 0 to 0x02 in a single write of item 52.
  EXPECT_EQ(dialog_messages_.size(), 2u);
  EXPECT_EQ(output->currentIndex(), -1);
  Choose(6306, 1);
  ASSERT_TRUE(WaitFor([&] { return DeviceSettings()[0] == 0x02; }));
  EXPECT_EQ(LoggedWrites(52), 1);
}

TEST_F(SettingsDlgTest, StartupProgramIsSentOnlyWhenItChanges) {
  Start(Edition::kS, [](DeviceMemory& m) { m.startup_program = 4; });
  Open();
  auto* startup = Ctl<QComboBox>(6384);
  // Index 0 is Current Program and indices 1-30 are the device programs, so a startup_program of 4
  // selects index 4.
  ASSERT_EQ(startup->count(), 31);
  EXPECT_EQ(startup->itemText(0), "Current Program");
  EXPECT_EQ(startup->itemText(30), "Device Program30");
  EXPECT_EQ(startup->currentIndex(), 4);
  // Choosing the index already shown sends nothing, so the log holds a single write of item 24,
  // the one for 12.
  Choose(6384, 4);
  Choose(6384, 12);
  ASSERT_TRUE(WaitFor([&] { return server_->primary().Memory().startup_program == 12; }));
  EXPECT_EQ(LoggedWrites(24), 1) << "the unchanged choice sent nothing";
}

TEST_F(SettingsDlgTest, NetworkNameIsSingleByteAndSentTrimmed) {
  Start(Edition::kJ);
  Open();
  auto* name = Ctl<QLineEdit>(2072);
  name->setFocus();
  name->clear();
  QTest::keyClicks(name, "  Hall ");
  // A non-Latin character typed between the parts is refused, leaving only single-byte text. The
  // field keeps its spaces, but what the device receives after button 2070 is trimmed.
  QTest::sendKeyEvent(QTest::Click, name, Qt::Key_unknown, QString::fromUtf8("中"), Qt::NoModifier);
  QTest::keyClicks(name, "2  ");
  EXPECT_EQ(name->text(), "  Hall 2  ");
  QTest::mouseClick(Ctl(2070), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] {
    const auto n = server_->primary().Memory().network_name;
    return std::string(n.begin(), n.end()) == "Hall 2";
  }));
}

TEST_F(SettingsDlgTest, FactoryResetSendsItsItemOnce) {
  Start(Edition::kJ);
  Open();
  QTest::mouseClick(Ctl(2071), Qt::LeftButton);
  // A single click must log exactly one write of item 49.
  ASSERT_TRUE(WaitFor([&] { return LoggedWrites(49) == 1; }));
}

TEST_F(SettingsDlgTest, CameraRecordBytesReachTheDevice) {
  Start(Edition::kJ);
  Open();
  // Times are held in tenths of a second, so 3.0 goes out as 30, and 11.0 goes out as 100, the
  // 10.0 s top.
  Type(2620, "5");
  Type(2641, "9");
  Type(2660, "128");
  Type(2661, "255");
  Type(2039, "3.0");
  Type(2040, "11.0");
  ConferenceRecord want = ConferenceRecord::Unpack(DeviceConference());
  want.presets[0] = 5;
  want.addresses[1] = 9;
  want.panoramic_preset = 128;
  want.panoramic_address = 255;
  want.response = 30;
  want.release = 100;
  // Packing the expected record gives the bytes to wait for: preset 1 at byte 0, address 2 at byte
  // 10, and response and release as 16-bit values at bytes 18 and 20.
  const ConferenceBytes bytes = want.Pack();
  ASSERT_TRUE(WaitFor([&] { return DeviceConference() == bytes; }));
  EXPECT_EQ(bytes[0], 5);
  EXPECT_EQ(bytes[10], 9);
  EXPECT_EQ(GetI16(&bytes[18]), 30);
  EXPECT_EQ(GetI16(&bytes[20]), 100);
}

TEST_F(SettingsDlgTest, CameraButtonsSendTheirFramesOnPressAndRelease) {
  // Each case gives a protocol index, a camera button, and the exact frames the device must
  // receive on press and on release; button 1093 sends different frames under protocols 0 and 1.
  struct Case {
    int protocol_index;
    int button;
    std::vector<uint8_t> press, release;
  } cases[] = {
      {0, 1093, {0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29}, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {0, 2012, {0xFF, 0x01, 0x00, 0x20, 0x00, 0x00, 0x21}, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {1, 1093,
       {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x03, 0x01, 0xFF},
       {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x03, 0x03, 0xFF}},
      {1, 2013, {0x81, 0x01, 0x04, 0x07, 0x35, 0xFF}, {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF}},
  };
  Start(Edition::kJ);
  Open();
  int shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const bool saved_before = Ctl(2018)->isEnabled();
    Choose(2068, c.protocol_index);
    // Control 2010 is enabled only under protocol 0.
    EXPECT_EQ(Ctl(2010)->isEnabled(), c.protocol_index == 0) << "focus follows the protocol";
    if (c.protocol_index != shown)
      EXPECT_FALSE(Ctl(2018)->isEnabled()) << "applying a protocol disables Save";
    else
      EXPECT_EQ(Ctl(2018)->isEnabled(), saved_before) << "the same protocol again changes nothing";
    shown = c.protocol_index;
    // Counting the device's camera frames first means each press and each release must add exactly
    // one frame.
    const size_t before = server_->primary().CameraFrames().size();
    QWidget* b = Ctl(c.button);
    QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
    ASSERT_TRUE(WaitFor([&] { return server_->primary().CameraFrames().size() == before + 1; }));
    QTest::mouseRelease(b, Qt::LeftButton, {}, b->rect().center());
    ASSERT_TRUE(WaitFor([&] { return server_->primary().CameraFrames().size() == before + 2; }));
    const auto frames = server_->primary().CameraFrames();
    EXPECT_EQ(frames[before], c.press);
    EXPECT_EQ(frames[before + 1], c.release);
    // After a frame has been sent, 2018 and 2017 are enabled, whichever protocol is in use.
    EXPECT_TRUE(Ctl(2018)->isEnabled());
    EXPECT_TRUE(Ctl(2017)->isEnabled());
  }
  EXPECT_EQ(server_->primary().Memory().conference[22], 1) << "the protocol choice went out as item 53";
}

TEST_F(SettingsDlgTest, ControlAddressPatchesTheFramesAndLoadSendsPresetThenStop) {
  Start(Edition::kJ);
  Open();
  // The control address starts at 1. Typing 2 changes the address byte of the frames that follow,
  // and their last byte changes with it.
  EXPECT_EQ(Ctl<NumEdit>(2016)->text(), "1");
  Type(2016, "2");
  EXPECT_TRUE(Ctl(2017)->isEnabled());
  const size_t before = server_->primary().CameraFrames().size();
  // One click sends two frames, the preset and then the stop, and leaves both 2017 and 2018
  // disabled.
  QTest::mouseClick(Ctl(2017), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return server_->primary().CameraFrames().size() == before + 2; }));
  const auto frames = server_->primary().CameraFrames();
  EXPECT_EQ(frames[before], (std::vector<uint8_t>{0xFF, 0x02, 0x00, 0x07, 0x00, 0x01, 0x0A}));
  EXPECT_EQ(frames[before + 1], (std::vector<uint8_t>{0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02}));
  EXPECT_FALSE(Ctl(2017)->isEnabled());
  EXPECT_FALSE(Ctl(2018)->isEnabled());
}

TEST_F(SettingsDlgTest, EnterAndEscapeCommitInJAndCloseInS) {
  Start(Edition::kJ);
  Open();
  // In the J dialog both keys commit the typed value and leave the dialog open; -25 dBu, typed
  // last, reaches the device as 950.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    auto* field = Ctl<NumEdit>(2580);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, key == Qt::Key_Return ? "-20" : "-25");
    QTest::keyClick(field, key);
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(field->text(), key == Qt::Key_Return ? "-20.0dBu" : "-25.0dBu");
  }
  ASSERT_TRUE(WaitFor([&] { return GetI16(&DeviceSettings()[22]) == 950; }));

  // The S case needs a new device, so the J device is torn down first.
  dialog_.reset();
  TearDown();
  Start(Edition::kS);
  Open();
  // Escape in the S dialog closes it as rejected.
  QTest::keyClick(Ctl(6380), Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

// The S dialog closes on Enter and Escape (its one difference from J), but only after the field being typed
// in has taken its value, and the device gets it even though the dialog is gone before the engine looks.
TEST_F(SettingsDlgTest, TheSDialogClosedByAKeyStillSendsTheTypedValue) {
  Start(Edition::kS);
  // By the formula in `code`'s comment, -42 dBu gives 780 and -25 dBu gives 950.
  struct Case {
    Qt::Key key;
    const char* typed;
    int code;  // dBu x 10 + 1200
  } cases[] = {{Qt::Key_Return, "-42", 780}, {Qt::Key_Escape, "-25", 950}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    bool typed = false, closed_by_guard = false;
    QTimer poll;
    // RunSettingsDialog blocks in its modal loop, so a 20 ms timer types into field 6360 exactly
    // once, as soon as the modal dialog is up, and then presses the key.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<SettingsDlg*>(QApplication::activeModalWidget());
      if (typed || !dlg) return;
      typed = true;
      auto* field = dlg->findChild<NumEdit*>("6360");
      ASSERT_NE(field, nullptr);
      field->setFocus();
      field->selectAll();
      QTest::keyClicks(field, c.typed);
      QTest::keyClick(field, c.key);
    });
    poll.start(20);
    QTimer guard;
    guard.setSingleShot(true);
    // The 60-second guard closes any dialog still open, so a key that fails to close it makes the
    // test fail rather than hang.
    QObject::connect(&guard, &QTimer::timeout, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        closed_by_guard = true;
        w->close();
      }
    });
    guard.start(60000);
    RunSettingsDialog(*app_, *dlg_, dlg_.get());
    poll.stop();
    EXPECT_TRUE(typed);
    EXPECT_FALSE(closed_by_guard) << "the key did not close the dialog";
    // This wait runs after the dialog is gone and checks that the engine still sent the committed
    // value.
    EXPECT_TRUE(WaitFor([&] { return GetI16(&DeviceSettings()[22]) == c.code; }, 20000))
        << "the device holds " << GetI16(&DeviceSettings()[22]);
  }
}

// Closing a dialog by any means (here its close box) takes the value being typed first.
TEST_F(SettingsDlgTest, ClosingTheDialogCommitsTheFieldBeingTyped) {
  Start(Edition::kJ);
  Open();
  auto* field = Ctl<NumEdit>(2580);
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, "-33");
  // Open set the dialog's open flag directly, so the test reports the close to the operations
  // itself; -33 dBu is code 870.
  dialog_->close();
  EXPECT_FALSE(dialog_->isVisible());
  app_->operations().SettingsDialogClosed();
  EXPECT_TRUE(WaitFor([&] { return GetI16(&DeviceSettings()[22]) == 870; }, 20000));
}

// The camera section's frame is made after the help buttons; the camera help button must still take a
// real click (a click where it is seen), and asks for topic 6.
TEST_F(SettingsDlgTest, TheCameraHelpButtonOpensTopicSix) {
  Start(Edition::kJ);
  Open();
  std::vector<int> topics;
  QObject::connect(dialog_.get(), &SettingsDlg::helpRequested, [&](int t) { topics.push_back(t); });
  // For each help button, the widget at its centre must be the button itself, meaning nothing
  // built later covers it. The clicks must then ask for topics 0 to 6 in order.
  for (int id : {2078, 2079, 2080, 2081, 2082, 2083, 2084}) {
    auto* button = Ctl<QPushButton>(id);
    const QPoint centre = button->mapTo(dialog_.get(), button->rect().center());
    EXPECT_EQ(dialog_->childAt(centre), button) << id << " is covered";
    QTest::mouseClick(button, Qt::LeftButton);
  }
  EXPECT_EQ(topics, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// A camera field writes only itself: another field holding a value outside what its control can show keeps
// it on the device.
TEST_F(SettingsDlgTest, ACameraFieldEditLeavesTheOtherFieldsAsTheDeviceHoldsThem) {
  // The device holds values that the controls cannot show. Editing preset 1 must rewrite only its
  // own byte, so both of these values survive.
  Start(Edition::kJ, [](DeviceMemory& m) {
    ConferenceRecord r = ConferenceRecord::Unpack(m.conference);
    r.presets[3] = 0;    // below the field's range of 1-128
    r.release = 250;     // above 10.0 s
    m.conference = r.Pack();
  });
  Open();
  Type(2620, "5");
  ConferenceRecord want = ConferenceRecord::Unpack(DeviceConference());
  want.presets[0] = 5;
  const ConferenceBytes bytes = want.Pack();
  ASSERT_TRUE(WaitFor([&] { return DeviceConference() == bytes; }));
  const ConferenceRecord got = ConferenceRecord::Unpack(DeviceConference());
  EXPECT_EQ(got.presets[3], 0);
  EXPECT_EQ(got.release, 250);
}

// The device stops 200 ms into the modal run. The dialog must then close by itself, clear
// settings_dialog_open and leave no transport, well before the 30-second guard fires.
TEST_F(SettingsDlgTest, TheDialogClosesWhenTheLinkIsLost) {
  Start(Edition::kS);
  bool closed_by_guard = false;
  QTimer::singleShot(200, [&] { server_->Stop(); });
  QTimer::singleShot(30000, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      closed_by_guard = true;
      w->close();
    }
  });
  RunSettingsDialog(*app_, *dlg_, dlg_.get());
  EXPECT_FALSE(closed_by_guard);
  EXPECT_FALSE(app_->state().settings_dialog_open.load());
  EXPECT_EQ(app_->state().transport, Transport::kNone);
}

TEST_F(SettingsDlgTest, WithoutALinkOnlyTheCameraRecordKeepsItsChanges) {
  // The device runs but ConnectAndRead is never called, so there is no link. After reopening, the
  // settings edits are gone, while the camera field and combo 1769 keep theirs, and no camera
  // frame was sent.
  DeviceServerOptions o;
  o.edition = Edition::kJ;
  StartDevice(o);
  Open();
  Choose(2530, 0);
  Type(2580, "-20");
  Type(2620, "9");
  Choose(1769, 3);
  dialog_.reset();
  Open();
  EXPECT_EQ(Ctl<QComboBox>(2530)->currentIndex(), 1) << "settings are packed only when sent";
  EXPECT_EQ(Ctl<NumEdit>(2580)->text(), "-38.0dBu");
  EXPECT_EQ(Ctl<NumEdit>(2620)->text(), "9");
  EXPECT_EQ(Ctl<QComboBox>(1769)->currentIndex(), 3);
  EXPECT_TRUE(server_->primary().CameraFrames().empty());
}

TEST_F(SettingsDlgTest, TheSetupButtonOpensTheEditionsDialogWhileTheEngineServesTheQueue) {
  for (Edition e : {Edition::kS, Edition::kJ}) {
    Start(e);
    auto windows = AttachWindows(*app_, *dlg_);
    QString opened;
    bool flag_while_open = false;
    // Looks for the modal dialog until it is up, then closes it.
    QTimer poll;
    // OpenWindow blocks while the dialog runs. The timer records the modal widget's object name
    // and the open flag, then closes it; the J dialog is named 220 and the S dialog 122.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        opened = w->objectName();
        flag_while_open = app_->state().settings_dialog_open.load();
        w->close();
      }
    });
    poll.start(20);
    dlg_->OpenWindow(ConsoleWindow::kSettings);
    poll.stop();
    EXPECT_EQ(opened, e == Edition::kJ ? "220" : "122");
    EXPECT_TRUE(flag_while_open);
    EXPECT_FALSE(app_->state().settings_dialog_open.load());
    // The windows are released before TearDown ends the console and the device, so the next
    // edition starts from scratch.
    windows.reset();
    TearDown();
  }
}

TEST_F(SettingsDlgTest, TheSEditionHasNoCameraSectionAndNoFactoryReset) {
  Start(Edition::kS);
  Open();
  // None of the camera or factory-reset controls exist in the S dialog, and its six help buttons
  // ask for topics 0 to 5.
  for (int id : {2600, 1093, 2068, 2620, 2071, 2084})
    EXPECT_EQ(dialog_->findChild<QWidget*>(QString::number(id)), nullptr) << id;
  std::vector<int> topics;
  QObject::connect(dialog_.get(), &SettingsDlg::helpRequested, [&](int t) { topics.push_back(t); });
  for (int id : {6308, 6386, 6387, 6388, 6389, 6390}) QTest::mouseClick(Ctl(id), Qt::LeftButton);
  EXPECT_EQ(topics, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(dialog_->windowTitle(), "Setting");
}

TEST(SettingsHelp, FourteenTextsWithTheirOpeningLines) {
  // rfind(prefix, 0) == 0 checks that each text starts with its prefix. The two languages must
  // differ for every topic, and topic 7 gives an empty string.
  const char* english_starts[] = {"Digital/Analog conversion: ", "Priority settings: ", "Network: ",
                                  "Device start up Program: ", "Optical signal delay time settings: ",
                                  "Attenuation: ", "Camera settings: "};
  const char* chinese_starts[] = {"说明：\n", "说明：\n", "网络：", "设备启动程序：", "说明：\n", "说明：\n", "说明：\n"};
  for (int t = 0; t < kSettingsHelpTopics; ++t) {
    EXPECT_EQ(SettingsHelpText(t, UiLanguage::kEnglish).rfind(english_starts[t], 0), 0u) << t;
    EXPECT_EQ(SettingsHelpText(t, UiLanguage::kChinese).rfind(chinese_starts[t], 0), 0u) << t;
    EXPECT_NE(SettingsHelpText(t, UiLanguage::kEnglish), SettingsHelpText(t, UiLanguage::kChinese));
  }
  EXPECT_EQ(SettingsHelpText(7, UiLanguage::kEnglish), "");
  // The help window for topic 3 in Chinese shows that topic's text in label 2085, under a Chinese
  // title and exit button.
  Dev_Set_Cap help(3, UiLanguage::kChinese);
  EXPECT_EQ(help.windowTitle(), "帮助");
  EXPECT_EQ(help.findChild<QLabel*>("2085")->text().toStdString(), SettingsHelpText(3, UiLanguage::kChinese));
  EXPECT_EQ(help.findChild<QPushButton*>("2")->text(), "退出");
}

}  // namespace
}  // namespace zorvan::test
