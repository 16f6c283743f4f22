/*
 * Drives ConsoleOperations over a ConsoleState and a Command queue in two ways. OpsTest marks a
 * link by setting the transport by hand, so operations only queue Packets, which each test reads
 * back by header, payload, progress and the bulk sizes that the QueueNotifier recorded.
 * LinkedOpsTest sets up loopback links to a StubDevice, so connecting, reading and the device-ID
 * search run through the engine, and it waits on notes for the replies. Together the tests show
 * operations refusing to send without a link, resetting the console on a rejected version or a
 * lost link, and loading or saving scene and bank files.
 */
#include "core/operations/console_ops.h"
#include "core/protocol/data_conver.h"

#include <gtest/gtest.h>

#include <memory>

#include "../core/test_support.h"
#include "core/operations/locks.h"
#include "temp_dir.h"

namespace zorvan {
namespace {

using test::Head;
using test::HeadOf;
using test::TempDir;

// Copies exactly length() payload bytes, so a zero-length packet gives an empty vector.
std::vector<uint8_t> DataOf(const Packet& p) { return {p.data(), p.data() + p.length()}; }

// Operations checked on the queue: the link kind is set by hand, so the engine thread stays parked.
class OpsTest : public ::testing::Test {
 protected:
  // Members start in declaration order, which is state, notes, command, ops. So Command receives
  // an already built state and notifier, and ConsoleOperations receives an already built command.
  explicit OpsTest(Edition e = Edition::kS) : state(e), command(state, notes), ops(state, command) {}
  void Link() { state.transport = Transport::kNetwork; }
  std::vector<Packet> Queued() { return command.QueuedPackets(); }

  ConsoleState state;
  test::QueueNotifier notes;
  Command command;
  ConsoleOperations ops;
};

// Every sending operation must fail or report kNeedLink while the transport is unset, and the
// final check shows that nothing reached the queue.
TEST_F(OpsTest, NothingIsQueuedWithoutALink) {
  const auto settings_before = state.records.settings;
  EXPECT_EQ(ops.PerformProgramAction(true, 1, "Hall"), ProgramActionResult::kNeedLink);
  EXPECT_EQ(ops.PerformProgramAction(false, 1, "Hall"), ProgramActionResult::kNeedLink);
  EXPECT_EQ(ops.DeleteProgram(1), ProgramActionResult::kNeedLink);
  EXPECT_FALSE(ops.StoreProgram(1));
  EXPECT_FALSE(ops.ReadAllPrograms());
  EXPECT_FALSE(ops.WriteSystemItem(item::kStartup, 0));
  EXPECT_FALSE(ops.RenameNetwork("x"));
  EXPECT_FALSE(ops.NetworkFactoryReset());
  EXPECT_FALSE(ops.SendCameraFrame(cam::kUp));
  EXPECT_FALSE(ops.SendLockRecord(true));
  EXPECT_FALSE(ops.ChangeDeviceId(9));

  SystemSettings s = SystemSettings::Unpack(state.records.settings);
  s.optical_delay = 5;
  EXPECT_FALSE(ops.SendSettings(s));
  EXPECT_EQ(state.records.settings, settings_before);  // not even packed

  // These keep their change without a link.
  ConferenceRecord conf = ConferenceRecord::StartDefaults();
  conf.presets[0] = 77;
  // The record is refused for sending, yet it is still packed into state.records.conference, as
  // the next line shows.
  EXPECT_FALSE(ops.SetConferenceRecord(conf));
  EXPECT_EQ(state.records.conference[0], 77);
  EXPECT_TRUE(ops.SetStartupProgram(4));
  EXPECT_EQ(state.records.startup_program, 4);
  // Button 1093 has no frame to send without a link, but pressing it still enables the preset
  // buttons.
  EXPECT_TRUE(ops.CameraButton(1093, true));
  EXPECT_TRUE(ops.preset_buttons().save);

  EXPECT_EQ(command.QueueSize(), 0u);
}

TEST_F(OpsTest, VersionCheckPerEdition) {
  struct Case {
    Edition edition;
    const char* version;
    VersionOutcome::Result result;
  } cases[] = {
      {Edition::kS, "J-DV1.10", VersionOutcome::kWrongEdition}, {Edition::kS, "S-DV0.90", VersionOutcome::kDeviceTooOld},
      {Edition::kS, "S-DV2.01", VersionOutcome::kConsoleTooOld}, {Edition::kS, "S-DV1.99", VersionOutcome::kAccepted},
      {Edition::kJ, "J-DV1.10", VersionOutcome::kAccepted},     {Edition::kJ, "S-DV1.10", VersionOutcome::kWrongEdition},
      {Edition::kJ, "J-DV12.0", VersionOutcome::kConsoleTooOld}, {Edition::kJ, "J-DVx.10", VersionOutcome::kDeviceTooOld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Each case builds its own state, notifier, command and operations, so a reset caused by one
    // case cannot leak into the next.
    ConsoleState st(c.edition);
    test::QueueNotifier n;
    Command cmd(st, n);
    ConsoleOperations o(st, cmd);
    st.transport = Transport::kUsb;
    o.session().status = StatusMode::kConnected;
    // Gain is set away from its default of 300, so a reset after a refused version can be seen at
    // the check further down.
    st.image.SetI16(Region::kInput, 0, in_field::kGain, 111);
    // Before version_received is set, OnVersion reports kNotReceived and leaves the link in place.
    EXPECT_EQ(o.OnVersion().result, VersionOutcome::kNotReceived);  // never reported: stays connected
    std::copy_n(c.version, kVersionSize, st.records.version.begin());
    st.records.version_received = true;

    const VersionOutcome out = o.OnVersion();
    // The prefix must match the edition ("S-DV" or "J-DV"). Versions below the accepted band,
    // including the unparsable "x.10", count as device too old, and those above it count as
    // console too old.
    EXPECT_EQ(out.result, c.result);
    if (c.result == VersionOutcome::kAccepted) {
      EXPECT_EQ(st.transport, Transport::kUsb);
      EXPECT_STREQ(out.message.en, "");
      continue;
    }
    // Any outcome other than kAccepted drops the transport, resets the image and shows "NULL" as
    // the link.
    EXPECT_EQ(st.transport, Transport::kNone);
    EXPECT_EQ(st.image.I16(Region::kInput, 0, in_field::kGain), 300);  // reset to defaults
    EXPECT_EQ(o.Status().link, "NULL");
    const TwinText want = c.result == VersionOutcome::kWrongEdition  ? kMsgSoftwareVersionError
                          : c.result == VersionOutcome::kDeviceTooOld ? DeviceTooOldMessage(c.edition)
                                                                      : ConsoleTooOldMessage(c.edition);
    EXPECT_STREQ(out.message.en, want.en);
  }
  EXPECT_STREQ(kMsgSoftwareVersionError.en, "Software version is error!");
  EXPECT_NE(std::string(ConsoleTooOldMessage(Edition::kS).en).find("S-SV1.00 to S-SVC1.99"), std::string::npos);
  EXPECT_NE(std::string(DeviceTooOldMessage(Edition::kJ).en).find("J-DV1.00 to J-DV1.99"), std::string::npos);
}

TEST_F(OpsTest, StoringAProgramNamesItAndCountsSixteenSteps) {
  Link();
  // A name made only of blanks needs a name. Program numbers 0 and 31 fall outside the valid 1 to
  // 30, and neither refusal queues anything.
  EXPECT_EQ(ops.PerformProgramAction(true, 7, "   "), ProgramActionResult::kNeedName);
  EXPECT_EQ(ops.PerformProgramAction(true, 0, "x"), ProgramActionResult::kInvalidProgram);
  EXPECT_EQ(ops.PerformProgramAction(true, 31, "x"), ProgramActionResult::kInvalidProgram);
  EXPECT_EQ(command.QueueSize(), 0u);

  state.locks.flags[lock::kInputEq] = 1;
  std::string shown;
  // The name is trimmed of surrounding blanks before it is stored, shown and sent.
  ASSERT_EQ(ops.PerformProgramAction(true, 7, "  Main hall  ", &shown), ProgramActionResult::kDone);
  EXPECT_EQ(shown, "Main hall");
  EXPECT_EQ(FieldToText(state.programs.Program(7).name.data(), kNameSize), "Main hall");
  EXPECT_EQ(ops.Status().program_name, "Main hall");
  EXPECT_EQ(ops.Status().program_number, "7");
  EXPECT_TRUE(state.busy);
  // One bulk of 16 steps is announced, and it marks the state busy until the bulk finishes.
  EXPECT_EQ(notes.bulk_sizes(), std::vector<int>{16});

  const auto q = Queued();
  // Eighteen packets go out: the name write, the lock record write, and then 16 parameter writes.
  ASSERT_EQ(q.size(), 18u);
  EXPECT_EQ(HeadOf(q[0]), (Head{cmd::kWrite, 7, kGroupSystem, item::kProgramName, 0, 16}));
  EXPECT_EQ(std::string(q[0].data(), q[0].data() + 9), "Main hall");
  EXPECT_EQ(HeadOf(q[1]), (Head{cmd::kLock, 7, lock_sub::kWrite, 0, 0, 12}));
  // This fits eight flags per byte: flag 12 falls in byte 1 as bit 4, which is 0x10.
  EXPECT_EQ(q[1].data()[1], 0x10);  // flag 12 travels with the program
  EXPECT_EQ(HeadOf(q[17]), (Head{cmd::kWrite, 7, 2, 7, 0, 112}));
  EXPECT_TRUE(q[17].last_of_bulk);
  // Progress counts the 16 steps from 0, so the last of the bulk carries 15.
  EXPECT_EQ(q[17].progress, 15);
}

TEST_F(OpsTest, RecallTakesTheNameFromTheListEvenWhenEmpty) {
  Link();
  std::string long_name(20, 'n');
  // Recall stores the name passed from the list, cut to 16 characters, rather than reading a name
  // from the device.
  ASSERT_EQ(ops.PerformProgramAction(false, 3, long_name), ProgramActionResult::kDone);
  EXPECT_EQ(FieldToText(state.records.program_name.data(), kNameSize), std::string(16, 'n'));
  ASSERT_EQ(ops.PerformProgramAction(false, 4, ""), ProgramActionResult::kDone);
  EXPECT_EQ(ops.Status().program_name, "");
  const auto q = Queued();
  // Each recall queues 17 packets, a lock read and then 16 reads. So the second recall starts at
  // index 17, and its first read follows at 18.
  ASSERT_EQ(q.size(), 34u);
  EXPECT_EQ(HeadOf(q[17]), (Head{cmd::kLock, 4, lock_sub::kRead, 0, 0, 12}));
  EXPECT_EQ(HeadOf(q[18]), (Head{cmd::kRead, 4, 1, 0, 0, 8}));
}

TEST_F(OpsTest, DeletingSendsTheEmptyNameAndLockRecord) {
  Link();
  TextToField("Five", state.programs.Program(5).name.data(), kNameSize);
  TextToField("Five", state.records.program_name.data(), kNameSize);
  state.locks.flags[0] = 1;
  // Deleting clears the name locally and on the device, and sends a lock record of 12 zero bytes
  // even though flag 0 was set.
  ASSERT_EQ(ops.DeleteProgram(5), ProgramActionResult::kDone);
  EXPECT_EQ(state.programs.Program(5).name, (std::array<uint8_t, kNameSize>{}));
  EXPECT_EQ(ops.Status().program_name, "");
  const auto q = Queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(HeadOf(q[0]), (Head{cmd::kWrite, 5, kGroupSystem, item::kProgramName, 0, 16}));
  EXPECT_EQ(DataOf(q[0]), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(HeadOf(q[1]), (Head{cmd::kLock, 5, lock_sub::kWrite, 0, 0, 12}));
  EXPECT_EQ(DataOf(q[1]), std::vector<uint8_t>(12, 0));
  // Deleting starts no bulk, so the state is not marked busy.
  EXPECT_FALSE(state.busy);
}

TEST_F(OpsTest, ReadingAllProgramsCounts480Steps) {
  Link();
  ASSERT_TRUE(ops.ReadAllPrograms());
  // 480 = 30 programs × 16 steps. The queue holds 17 packets per program, the lock read plus 16
  // reads, as in a recall.
  EXPECT_EQ(notes.bulk_sizes(), std::vector<int>{480});
  EXPECT_EQ(command.QueueSize(), 30u * 17);
}

TEST_F(OpsTest, DeviceWideRecords) {
  Link();
  // Item 3 is not among the writable system items, so nothing is queued for it.
  EXPECT_FALSE(ops.WriteSystemItem(3, 0));  // only the writable items
  EXPECT_FALSE(ops.SetStartupProgram(state.records.startup_program));  // unchanged: nothing sent
  // 31 is beyond the last program, so the startup program is refused.
  EXPECT_FALSE(ops.SetStartupProgram(31));

  SystemSettings s = SystemSettings::Unpack(state.records.settings);
  s.device_mode = SystemSettings::kSlave;
  ASSERT_TRUE(ops.SendSettings(s));
  ASSERT_TRUE(ops.RenameNetwork("  lobby  "));
  ASSERT_TRUE(ops.RenameNetwork(""));
  ASSERT_TRUE(ops.NetworkFactoryReset());
  ASSERT_TRUE(ops.SetStartupProgram(30));

  const auto q = Queued();
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(HeadOf(q[0]), (Head{cmd::kWrite, 0, kGroupSystem, item::kSettings, 0, 54}));
  // Slave mode shows as bit 0 of settings byte 0 cleared, and the payload equals the packed
  // settings record now held in state.
  EXPECT_EQ(q[0].data()[0] & 1, 0);
  EXPECT_EQ(DataOf(q[0]), std::vector<uint8_t>(state.records.settings.begin(), state.records.settings.end()));
  EXPECT_EQ(HeadOf(q[1]), (Head{cmd::kWrite, 0, kGroupSystem, item::kNetworkName, 0, 5}));
  // The name is trimmed to "lobby", so the payload is 5 bytes and no blanks are sent.
  EXPECT_EQ(std::string(q[1].data(), q[1].data() + 5), "lobby");
  EXPECT_EQ(q[1].expected, ExpectedReply::kRenameAck);
  // An empty network name still goes out, as a zero-length write.
  EXPECT_EQ(q[2].length(), 0);
  EXPECT_EQ(HeadOf(q[3]), (Head{cmd::kWrite, 0, kGroupSystem, item::kFactoryReset, 0, 8}));
  EXPECT_EQ(q[3].expected, ExpectedReply::kFactoryResetAck);
  EXPECT_EQ(HeadOf(q[4]), (Head{cmd::kWrite, 0, kGroupSystem, item::kStartup, 0, 1}));
  EXPECT_EQ(q[4].data()[0], 30);

  // lparam 2 and 3 map to the rename and factory-reset acknowledgements, and any other value gives
  // an empty message.
  EXPECT_STREQ(ConsoleOperations::NetworkAckMessage(2).en, "Successfully modify the network name.");
  EXPECT_STREQ(ConsoleOperations::NetworkAckMessage(3).en, "Network Factory Reset Success.");
  EXPECT_STREQ(ConsoleOperations::NetworkAckMessage(1).en, "");
}

TEST_F(OpsTest, CameraButtonsSendTheirFrames) {
  Link();
  // PELCO_D: press and release "Up", then "Load" (go to preset followed by stop).
  EXPECT_TRUE(ops.CameraButton(1093, true));
  EXPECT_TRUE(ops.CameraButton(1093, false));
  // Pressing and releasing a movement button enables both preset buttons. Loading a preset then
  // disables both.
  EXPECT_TRUE(ops.preset_buttons().save && ops.preset_buttons().load);
  ops.CameraLoadPreset();
  EXPECT_FALSE(ops.preset_buttons().save || ops.preset_buttons().load);
  // SONY_VISCA: focus buttons are disabled; "Up" released sends the pan/tilt stop.
  ASSERT_TRUE(ops.SetCameraProtocol(CameraProtocol::kSonyVisca));
  EXPECT_FALSE(ops.SetCameraProtocol(CameraProtocol::kSonyVisca));  // the same again: nothing sent
  // Under VISCA button 2010 maps to no frame, so nothing is sent.
  EXPECT_FALSE(ops.CameraButton(2010, true));
  EXPECT_TRUE(ops.CameraButton(1093, true));
  EXPECT_TRUE(ops.CameraButton(1093, false));
  ops.CameraSavePreset();

  const auto q = Queued();
  std::vector<std::vector<uint8_t>> frames;
  for (const Packet& p : q) {
    // Only camera packets are collected. The conference record sent by the protocol change is
    // checked apart from them.
    if (p.channel() == item::kCamera) {
      EXPECT_EQ(HeadOf(p), (Head{cmd::kWrite, 0, kGroupSystem, item::kCamera, 0, p.length()}));
      frames.push_back(DataOf(p));
    }
  }
  // Expected frames in order: Pelco-D Up and Stop, then go-to-preset and Stop from the load, then
  // VISCA types 0 and 13 from the press and release, and then the set-preset frame from the save.
  const std::vector<std::vector<uint8_t>> want = {
      {0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29},
      {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01},
      {0xFF, 0x01, 0x00, 0x07, 0x00, 0x01, 0x09},
      {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01},
      {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x03, 0x01, 0xFF},
      {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x03, 0x03, 0xFF},
      {0x81, 0x01, 0x04, 0x3F, 0x01, 0x01, 0xFF},
  };
  EXPECT_EQ(frames, want);
  // The protocol change itself went out as the conference record.
  ASSERT_EQ(q.size(), want.size() + 1);
  // Four Pelco-D frames came before the protocol change, so its conference record sits at index 4,
  // with the protocol value 1 in byte 22.
  EXPECT_EQ(HeadOf(q[4]), (Head{cmd::kWrite, 0, kGroupSystem, item::kConference, 0, 23}));
  EXPECT_EQ(q[4].data()[22], 1);

  EXPECT_EQ(CameraButtonFrameType(2012, false, CameraProtocol::kSonyVisca), cam::kZoomStop);
  EXPECT_EQ(CameraButtonFrameType(2013, true, CameraProtocol::kPelcoD), cam::kZoomOut);
  EXPECT_EQ(CameraButtonFrameType(2014, true, CameraProtocol::kPelcoD), cam::kIrisOpen);
  // A button id with no mapping gives -1 for any protocol.
  EXPECT_EQ(CameraButtonFrameType(9999, true, CameraProtocol::kPelcoD), -1);
}

TEST_F(OpsTest, CameraControlFieldsEnablePresetButtonsOnlyOnChange) {
  ops.preset_buttons().Set(false);
  // Setting the speed to the value it already has changes no frame, so the preset buttons stay
  // off.
  EXPECT_FALSE(ops.SetCameraSpeed(33));  // the start value
  EXPECT_FALSE(ops.preset_buttons().save);
  EXPECT_TRUE(ops.SetCameraAddress(2));
  EXPECT_TRUE(ops.preset_buttons().save && ops.preset_buttons().load);
  // Without a link the new address is still patched into the local frames: the Stop checksum
  // becomes 0x02.
  EXPECT_EQ(ops.camera_frames().Frame(CameraProtocol::kPelcoD, cam::kStop)[6], 0x02);
}

TEST_F(OpsTest, LockRecordAndPassword) {
  // Without a link the password is kept and reported as stored, but nothing is queued.
  EXPECT_TRUE(ops.StorePassword("Abc123"));  // without a link: kept, not sent
  EXPECT_EQ(state.locks.password, "Abc123");
  EXPECT_EQ(command.QueueSize(), 0u);

  Link();
  // With no lock flag set yet, SendLockRecord(false) sends nothing.
  EXPECT_FALSE(ops.SendLockRecord(false));
  // "abc" is refused and the stored password stays "Abc123".
  EXPECT_FALSE(ops.StorePassword("abc"));
  EXPECT_EQ(state.locks.password, "Abc123");
  state.locks.flags[lock::kSetting] = 1;
  EXPECT_TRUE(ops.SendLockRecord(true));
  EXPECT_TRUE(ops.StorePassword(""));
  const auto q = Queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(HeadOf(q[0]), (Head{cmd::kLock, 0, lock_sub::kWrite, 0, 0, 12}));
  // The 12-byte lock record carries six flag bytes and then six password characters. The kSetting
  // flag shows as 0x20 in byte 4.
  EXPECT_EQ(DataOf(q[0]), (std::vector<uint8_t>{0, 0, 0, 0, 0x20, 0, 'A', 'b', 'c', '1', '2', '3'}));
  // An empty password is sent as six blanks.
  EXPECT_EQ(DataOf(q[1]), (std::vector<uint8_t>{0, 0, 0, 0, 0x20, 0, ' ', ' ', ' ', ' ', ' ', ' '}));
}

TEST_F(OpsTest, LinkLostMessages) {
  struct Case {
    int lparam;
    const char* message;
    Transport link = Transport::kNetwork;
  } cases[] = {{2, "Modify the network name fails."},
               {3, "Network Factory Reset Failed."},
               {0, kMsgLinkLost.en},
               {0, kMsgLinkLost.en, Transport::kUsb},
               {kLostDeviceRemoved, "Unable to Open USB", Transport::kUsb}};  // unplugged
  // Each case sets the same session state first, because the previous case's link loss has reset
  // all of it.
  for (const Case& c : cases) {
    state.transport = c.link;
    ops.session().status = StatusMode::kConnected;
    ops.session().current_program = 4;
    state.busy = true;
    state.locks.flags[1] = 1;
    state.settings_dialog_open = true;
    TextToField("Main hall", state.records.program_name.data(), kNameSize);
    const LinkLostOutcome out = ops.OnLinkLost(c.link, c.lparam);
    // lparam 2 and 3 report the failed rename and factory reset, 0 reports the plain link loss,
    // and kLostDeviceRemoved on USB reports that the device cannot be opened.
    EXPECT_STREQ(out.message.en, c.message);
    EXPECT_FALSE(out.search_ended);
    // Every case closes the settings dialog and clears busy, the lock flags and the current
    // program.
    EXPECT_TRUE(out.close_settings);
    EXPECT_EQ(state.transport, Transport::kNone);
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(state.locks.flags[1], 0);
    EXPECT_EQ(ops.session().current_program, 0);
    EXPECT_EQ(ops.Status().program_number, "NULL");
    EXPECT_EQ(ops.Status().program_name, "NULL");  // the reset's default, as PROG and LINK
  }
  // The reset applies the reset values of the settings record.
  EXPECT_EQ(SystemSettings::Unpack(state.records.settings), SystemSettings::ResetDefaults());
}

TEST_F(OpsTest, SceneLoadWithoutALinkChangesTheConsoleOnly) {
  TempDir dir;
  SceneContent scene;
  TextToField("Stored", scene.name.data(), kNameSize);
  SetFactoryDefaults(scene.image);
  scene.image.SetI16(Region::kOutput, 1, out_field::kGain, 222);
  scene.lock_flags[lock::kOutputEq] = 1;
  const std::string path = dir.File("hall.dia1s");
  ASSERT_EQ(WriteSceneFile(path, Edition::kS, scene), FileError::kNone);

  // With no link the scene only changes the console: image and fixed locks are adopted and nothing
  // is queued.
  const FileOutcome out = ops.LoadScene(path);
  ASSERT_TRUE(out.done);
  EXPECT_EQ(state.image, scene.image);
  EXPECT_EQ(state.fixed_locks.flags[lock::kOutputEq], 1);
  // The shown name comes from the file name without its extension, and the number shows "PC" for a
  // file rather than a device program.
  EXPECT_EQ(ops.Status().program_name, "hall");
  EXPECT_EQ(ops.Status().program_number, "PC");
  EXPECT_EQ(command.QueueSize(), 0u);
  EXPECT_FALSE(state.busy);
}

TEST_F(OpsTest, RefusedSceneChangesNothing) {
  TempDir dir;
  SceneContent scene;
  SetFactoryDefaults(scene.image);
  scene.image.SetI16(Region::kInput, 0, in_field::kGain, 1);
  scene.lock_flags[0] = 1;
  // Two bad files: one cut short by ten bytes, and one encoded for the J edition while this
  // console is S.
  auto bytes = EncodeScene(Edition::kS, scene);
  bytes.resize(bytes.size() - 10);
  const std::string path = dir.File("cut.dia1s");
  TempDir::Write(path, bytes);
  TempDir::Write(dir.File("other.dia1s"), EncodeScene(Edition::kJ, scene));

  const ParameterImage image_before = state.image;
  const auto name_before = state.records.program_name;
  for (const std::string& p : {path, dir.File("other.dia1s")}) {
    const FileOutcome out = ops.LoadScene(p);
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.error, FileError::kBadContent);
  }
  // A file that does not exist fails to read, with an error distinct from bad content.
  EXPECT_EQ(ops.LoadScene(dir.File("none.dia1s")).error, FileError::kCannotRead);
  EXPECT_EQ(state.image, image_before);
  EXPECT_EQ(state.records.program_name, name_before);
  // Neither refusal touched the image, the name, the lock flags or the connection status.
  EXPECT_EQ(state.locks.flags[0], 0);
  EXPECT_EQ(ops.session().status, StatusMode::kNotConnected);
}

TEST_F(OpsTest, SceneLoadWhileLinkedWritesTheCurrentProgram) {
  TempDir dir;
  SceneContent scene;
  TextToField("Stored", scene.name.data(), kNameSize);
  SetFactoryDefaults(scene.image);
  scene.image.SetU8(Region::kInput, 2, in_field::kOn, 0);
  const std::string path = dir.File("conference12.dia1s");
  ASSERT_EQ(WriteSceneFile(path, Edition::kS, scene), FileError::kNone);
  Link();
  ASSERT_TRUE(ops.LoadScene(path).done);
  const auto q = Queued();
  // Loading while linked rewrites the current program on the device as one bulk of 16 steps, 51
  // packets in all.
  ASSERT_EQ(q.size(), 51u);
  // The device gets the name stored in the file; the console shows the one from the file name.
  EXPECT_EQ(std::string(q[0].data(), q[0].data() + 6), "Stored");
  // The shown name is taken from the file name stem and is cut to "conferenc".
  EXPECT_EQ(ops.Status().program_name, "conferenc");
  EXPECT_EQ(q[3 + 2].data()[0], 0);        // muted while rewritten
  EXPECT_EQ(q[35 + 2].data()[0], 0);       // input 3 stays off afterwards
  EXPECT_EQ(q[35 + 3].data()[0], 1);
  EXPECT_EQ(state.image, scene.image);     // the on flags are back
  // Image and shadow both end equal to the scene, so a later change scan has nothing left to send.
  EXPECT_EQ(state.shadow, scene.image);
  EXPECT_EQ(notes.bulk_sizes(), std::vector<int>{16});
}

TEST_F(OpsTest, SceneSaveAppendsTheExtensionAndNamesTheProgram) {
  TempDir dir;
  state.locks.password = "Secret";
  // The path has no extension, so ".dia1s" is appended and returned in out.path.
  const FileOutcome out = ops.SaveScene(dir.File("hall"));
  ASSERT_TRUE(out.done);
  EXPECT_EQ(out.path, dir.File("hall.dia1s"));
  const auto bytes = TempDir::Read(out.path);
  ASSERT_EQ(bytes.size(), 1932u);
  // The file ends in six zero bytes even though a password is set.
  EXPECT_EQ(std::string(bytes.end() - 6, bytes.end()), std::string(6, '\0'));
  EXPECT_EQ(ops.Status().program_name, "hall");
  EXPECT_EQ(ops.Status().program_number, "PC");

  const FileOutcome failed = ops.SaveScene(dir.File("missing/x"));
  EXPECT_FALSE(failed.done);
  EXPECT_EQ(failed.error, FileError::kCannotWrite);
  // A failed save leaves the shown program name as it was.
  EXPECT_EQ(ops.Status().program_name, "hall");
}

TEST_F(OpsTest, BankSaveAndLoadAndWriteAll) {
  TempDir dir;
  for (int p = 1; p <= kProgramCount; ++p) {
    SetFactoryDefaults(state.programs.Program(p).image);
    TextToField("P" + std::to_string(p), state.programs.Program(p).name.data(), kNameSize);
  }
  const FileOutcome saved = ops.SaveBank(dir.File("all"));
  ASSERT_TRUE(saved.done);
  EXPECT_EQ(saved.path, dir.File("all.dat1s"));

  // Without a link, or without the extension in the path: silently nothing.
  EXPECT_FALSE(ops.LoadBankAndWriteAll(saved.path).done);
  Link();
  const FileOutcome wrong = ops.LoadBankAndWriteAll(dir.File("all.bin"));
  EXPECT_FALSE(wrong.done);
  EXPECT_EQ(wrong.error, FileError::kNone);

  // The names are overwritten first, so the check on program 30 shows that they came back from the
  // file.
  for (auto& slot : state.programs.all) slot.name.fill('z');
  const FileOutcome loaded = ops.LoadBankAndWriteAll(saved.path);
  ASSERT_TRUE(loaded.done);
  EXPECT_EQ(FieldToText(state.programs.Program(30).name.data(), kNameSize), "P30");
  // Each of the 30 programs queues 18 packets, the name, the lock record and 16 writes as in a
  // store, under one bulk of 480.
  EXPECT_EQ(command.QueueSize(), 30u * 18);
  EXPECT_EQ(notes.bulk_sizes(), std::vector<int>{480});
}

// Through the engine and an in-process device.
class LinkedOpsTest : public ::testing::Test {
 protected:
  LinkedOpsTest() : command(state, notes), ops(state, command) {
    for (Transport t : {Transport::kNetwork, Transport::kSerial})
      command.SetLink(t, std::make_unique<LoopbackLink>(command, t, [this](const std::vector<uint8_t>& req) {
                        return Answer(req);
                      }));
  }
  // The engine is shut down in the destructor body, before any member is destroyed, so the link
  // callbacks cannot reach the device or state once they are gone.
  ~LinkedOpsTest() override { command.Shutdown(); }

  std::vector<uint8_t> Answer(const std::vector<uint8_t>& req) {
    const bool probe = req[off::kCommand] == cmd::kRead && req[off::kGroup] == kGroupSystem &&
                       req[off::kChannel] == item::kDeviceId;
    // Only device ids 3 and 17 answer a device-id probe. Any other id gets an empty reply, as if
    // no device were there.
    if (probe && req[off::kDeviceId] != 3 && req[off::kDeviceId] != 17) return {};  // nobody there
    return device(req);
  }

  ConsoleState state;
  test::QueueNotifier notes;
  test::StubDevice device;
  Command command;
  ConsoleOperations ops;
};

TEST_F(LinkedOpsTest, ConnectQueriesReadsAndDisconnectResets) {
  state.image.SetI16(Region::kInput, 0, in_field::kGain, 123);
  ASSERT_TRUE(ops.Connect(Transport::kNetwork, "192.168.1.50"));
  // A second Connect on an open link is refused.
  EXPECT_FALSE(ops.Connect(Transport::kNetwork, "192.168.1.50"));  // already open
  ASSERT_TRUE(notes.WaitFor(Note::kProgramRead).has_value());
  ASSERT_TRUE(notes.WaitFor(Note::kVersion).has_value());
  EXPECT_EQ(ops.OnVersion().result, VersionOutcome::kAccepted);

  const auto edits = device.Edits();
  // The reads go in a fixed order: handshake, version and network name; then the names of programs
  // 0 to 30 at edits 3 to 33; then startup, settings and conference; and then the lock records,
  // the last of them for the fixed-lock program.
  ASSERT_GE(edits.size(), 37u + 18u);
  const uint8_t first_items[] = {item::kHandshake, item::kVersion, item::kNetworkName};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(edits[i][off::kChannel], first_items[i]);
  for (int p = 0; p <= kProgramCount; ++p) {
    EXPECT_EQ(edits[3 + p][off::kChannel], item::kProgramName);
    EXPECT_EQ(edits[3 + p][off::kProgram], p);
  }
  EXPECT_EQ(edits[34][off::kChannel], item::kStartup);
  EXPECT_EQ(edits[35][off::kChannel], item::kSettings);
  EXPECT_EQ(edits[36][off::kChannel], item::kConference);
  EXPECT_EQ(edits[37][off::kCommand], cmd::kLock);
  EXPECT_EQ(edits[38][off::kProgram], kFixedLockProgram);
  // The conference record arrived: "Load" is offered, "Save" not.
  EXPECT_FALSE(ops.preset_buttons().save);
  EXPECT_TRUE(ops.preset_buttons().load);
  // The device's image was adopted (its gain, not the console's 123).
  EXPECT_EQ(state.image.I16(Region::kInput, 0, in_field::kGain), 300);
  // The link text stays "NULL" until OnProgramRead refreshes the console status.
  EXPECT_EQ(ops.Status().link, "NULL");  // until the console has refreshed
  ops.OnProgramRead();
  EXPECT_EQ(ops.Status().link, "192.168.1.50");
  EXPECT_EQ(ops.Status().program_number, "0");
  EXPECT_TRUE(notes.WaitFor(Note::kMeters).has_value());

  // Disconnecting drops the transport, disarms the meters and resets the status texts.
  ops.Disconnect();
  EXPECT_EQ(state.transport, Transport::kNone);
  EXPECT_FALSE(state.meters.armed);
  EXPECT_EQ(ops.Status().link, "NULL");
  EXPECT_EQ(ops.Status().program_number, "NULL");
}

TEST_F(LinkedOpsTest, DeviceIdSearchFindsTheAnsweringDevices) {
  ASSERT_TRUE(ops.SearchDeviceIds("/dev/null"));
  // The search sends 250 probes, and the last progress value reported is 250.
  EXPECT_TRUE(test::Eventually([&] { return notes.progress().size() >= 250; }));
  EXPECT_EQ(notes.progress().back(), 250);
  EXPECT_TRUE(test::Eventually([&] { return command.QueueSize() == 0; }));
  // The serial link reports the unanswered last probe as a lost link.
  const LinkLostOutcome out = ops.OnLinkLost(Transport::kSerial, 0);
  EXPECT_TRUE(out.search_ended);
  EXPECT_STREQ(out.message.en, "");
  EXPECT_EQ(ops.FoundDeviceIds(), (std::vector<int>{3, 17}));
  // The first id found, 3, becomes the device id.
  EXPECT_EQ(state.device_id, 3);
  EXPECT_FALSE(ops.session().search_mode);
  EXPECT_EQ(state.transport, Transport::kNone);
}

}  // namespace
}  // namespace zorvan
