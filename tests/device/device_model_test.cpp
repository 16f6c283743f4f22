/*
 * Checks the simulated device's request handling by sending request frames to a DeviceModel and
 * inspecting each reply and the memory left behind. The fixture's Ask builds a frame with the
 * shared Request helper, keeps it in rq and passes it to Answer. ExpectAddressing compares a reply
 * against that kept request, so it must follow the Ask whose reply it checks. The tests cover
 * parameter blocks and whole channels, bank transfers to stored programs, program recall, lock
 * records, system items, camera frames, rejected requests and power-on. Memory() snapshots let a
 * test compare the state before and after a request.
 */
#include "device/device_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/meters.h"
#include "device_test_util.h"

namespace zorvan {
namespace {

using test::DataOf;
using test::Request;

class DeviceModelTest : public ::testing::Test {
 protected:
  // Device id 1 and the eight-byte version text. The system-item test expects exactly these back
  // from the device-id and version items.
  DeviceModel dev{1, "S-DV1.10"};

  // Reads pass no data, so they carry eight zero bytes. Every call overwrites rq, which makes the
  // latest request the reference for ExpectAddressing.
  Packet Ask(uint8_t command, uint8_t p, uint8_t g, uint8_t c, uint8_t b,
             const std::vector<uint8_t>& data = std::vector<uint8_t>(8, 0)) {
    rq = Request(command, p, g, c, b, data);
    return dev.Answer(rq);
  }
  // The reply must echo the request's addressing and carry a valid checksum.
  void ExpectAddressing(const Packet& rep, uint8_t command, int length) {
    EXPECT_EQ(rep.command(), command);
    EXPECT_EQ(rep.length(), length);
    // The six addressing bytes must match the request. The command and length are checked
    // separately above because a reply replaces them.
    for (int at : {off::kLink, off::kDeviceId, off::kProgram, off::kGroup, off::kChannel, off::kBlock})
      EXPECT_EQ(rep.frame[at], rq.frame[at]) << "byte " << at;
    // The checksum sits right after the data and the trailer right after it, so both offsets move
    // with the length. An empty or ack reply has length 0 and puts the checksum at off::kData
    // itself.
    EXPECT_EQ(rep.frame[off::kData + length], FrameChecksum(rep.frame.data(), length));
    EXPECT_EQ(rep.frame[off::kData + length + 1], kTrailer);
    EXPECT_LE(rep.frame[off::kNoise], 100);
  }
  // Gives deterministic bytes that differ by seed, so each channel, group or program gets
  // distinguishable data. Byte i is seed*31 + 7*i taken modulo 256; seed 1 gives 31, 38, 45 and so
  // on.
  static std::vector<uint8_t> Pattern(int n, int seed) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7);
    return v;
  }
  Packet rq;
};

TEST_F(DeviceModelTest, BlockWriteThenReadBack) {
  const auto data = Pattern(8, 1);
  ExpectAddressing(Ask(cmd::kWrite, 0, 1, 2, 5, data), cmd::kAck, 0);
  // The read carries eight zero bytes, but the reply length comes from the block. A block read
  // here returns the eight bytes just written.
  const Packet rep = Ask(cmd::kRead, 0, 1, 2, 5);
  ExpectAddressing(rep, cmd::kData, 8);
  EXPECT_EQ(DataOf(rep), data);
  // Neighbouring blocks are untouched.
  EXPECT_EQ(GetI16(dev.Memory().running.Record(Region::kInput, 2) + in_field::kGain), 300);
}

TEST_F(DeviceModelTest, WholeChannelWriteThenReadBack) {
  // Block 0 addresses a whole channel: 120 bytes for group 1 and 112 for group 2. The
  // malformed-request test rejects an input's 120-byte length when it is sent to group 2.
  for (const auto& [group, size] : {std::pair{1, 120}, std::pair{2, 112}}) {
    const auto data = Pattern(size, group);
    ExpectAddressing(Ask(cmd::kWrite, 0, static_cast<uint8_t>(group), 7, 0, data), cmd::kAck, 0);
    const Packet rep = Ask(cmd::kRead, 0, static_cast<uint8_t>(group), 7, 0);
    ExpectAddressing(rep, cmd::kData, size);
    EXPECT_EQ(DataOf(rep), data);
  }
}

// Block 119 on program 12 reaches the stored copy directly. The running image is snapshotted after
// the writes, so the checks below test only that the reads leave the running image and current
// program 0 untouched.
TEST_F(DeviceModelTest, BankTransferOfAWholeProgramUsesBlock119WithoutRecall) {
  // Store program 12 channel by channel, as the all-programs write does.
  for (int ch = 0; ch < 8; ++ch) {
    ExpectAddressing(Ask(cmd::kWrite, 12, 1, static_cast<uint8_t>(ch), 119, Pattern(120, ch)), cmd::kAck, 0);
    ExpectAddressing(Ask(cmd::kWrite, 12, 2, static_cast<uint8_t>(ch), 119, Pattern(112, 10 + ch)), cmd::kAck, 0);
  }
  const ParameterImage running_before = dev.Memory().running;
  for (int ch = 0; ch < 8; ++ch) {
    EXPECT_EQ(DataOf(Ask(cmd::kRead, 12, 1, static_cast<uint8_t>(ch), 119)), Pattern(120, ch));
    EXPECT_EQ(DataOf(Ask(cmd::kRead, 12, 2, static_cast<uint8_t>(ch), 119)), Pattern(112, 10 + ch));
  }
  EXPECT_TRUE(dev.Memory().running == running_before);
  EXPECT_EQ(dev.Memory().current_program, 0);
}

TEST_F(DeviceModelTest, RecallingAProgramMakesItRunning) {
  // The name and lock record are stored before the recall so that the test can check what the
  // recall copies.
  Ask(cmd::kWrite, 4, 3, item::kProgramName, 0, Pattern(16, 4));
  // Program 4's record carries 0x0F, 0x01, system byte 0xFF and password "abcdef". The next line
  // gives program 0 the byte 0x21 and password "pw". The expected result below takes its first two
  // bytes from program 4 and its system byte and password from program 0.
  Ask(cmd::kLock, 4, lock_sub::kWrite, 0, 0, {0x0F, 0x01, 0, 0, 0xFF, 0, 'a', 'b', 'c', 'd', 'e', 'f'});
  Ask(cmd::kLock, 0, lock_sub::kWrite, 0, 0, {0, 0, 0, 0, 0x21, 0, 'p', 'w', ' ', ' ', ' ', ' '});
  // Unlike block 119, block 0 on program 4 ends with program 4 running. The checks come after both
  // these writes and the reads, so they hold for the pair together.
  for (int ch = 0; ch < 8; ++ch) Ask(cmd::kWrite, 4, 1, static_cast<uint8_t>(ch), 0, Pattern(120, ch));
  for (int ch = 0; ch < 8; ++ch) {
    const Packet rep = Ask(cmd::kRead, 4, 1, static_cast<uint8_t>(ch), 0);
    ExpectAddressing(rep, cmd::kData, 120);
    EXPECT_EQ(DataOf(rep), Pattern(120, ch));
  }
  const DeviceMemory m = dev.Memory();
  EXPECT_EQ(m.current_program, 4);
  EXPECT_EQ(0, std::memcmp(m.running.Record(Region::kInput, 3), Pattern(120, 3).data(), 120));
  // The running name must equal the 16-byte name stored for program 4 above.
  EXPECT_EQ(m.running_name, m.programs.Program(4).name);
  // Function locks come with the program; system locks and the password stay the device's.
  const LockRecord current{0x0F, 0x01, 0, 0, 0x21, 0, 'p', 'w', ' ', ' ', ' ', ' '};
  EXPECT_EQ(m.current_lock, current);
  // Program 0 with block 0 addresses the running image, so after the recall it returns program 4's
  // input channel 3 data.
  EXPECT_EQ(DataOf(Ask(cmd::kRead, 0, 1, 3, 0)), Pattern(120, 3));
}

TEST_F(DeviceModelTest, ProgramNames) {
  // Programs 0, 1 and 30 accept 16-byte names. Program 31 answers a name read with an empty reply.
  for (const int p : {0, 1, 30}) {
    const auto name = Pattern(16, p + 3);
    ExpectAddressing(Ask(cmd::kWrite, static_cast<uint8_t>(p), 3, item::kProgramName, 0, name), cmd::kAck, 0);
    const Packet rep = Ask(cmd::kRead, static_cast<uint8_t>(p), 3, item::kProgramName, 0);
    ExpectAddressing(rep, cmd::kData, 16);
    EXPECT_EQ(DataOf(rep), name);
  }
  EXPECT_EQ(Ask(cmd::kRead, 31, 3, item::kProgramName, 0).command(), cmd::kEmpty);
}

TEST_F(DeviceModelTest, LockRecordsOfPrograms0And31And1To30) {
  struct Case {
    uint8_t program, write_sub, read_sub;
  };
  // Programs 0 and 31 each have one record, and 1 to 30 are stored programs. Program 17 uses the
  // bank pair. Program 18 writes with the plain sub-command and reads with the bank one, and still
  // expects the same 12 bytes back.
  const Case cases[] = {{0, lock_sub::kWrite, lock_sub::kRead},        {31, lock_sub::kWrite, lock_sub::kRead},
                        {1, lock_sub::kWrite, lock_sub::kRead},        {30, lock_sub::kWrite, lock_sub::kRead},
                        {17, lock_sub::kBankWrite, lock_sub::kBankRead}, {18, lock_sub::kWrite, lock_sub::kBankRead}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.program));
    const auto rec = Pattern(12, c.program);
    ExpectAddressing(Ask(cmd::kLock, c.program, c.write_sub, 0, 0, rec), cmd::kAck, 0);
    const Packet rep = Ask(cmd::kLock, c.program, c.read_sub, 0, 0);
    ExpectAddressing(rep, cmd::kData, 12);
    EXPECT_EQ(DataOf(rep), rec);
  }
  // The three kinds are distinct records.
  const DeviceMemory m = dev.Memory();
  // Each case wrote Pattern with a different seed, so "not equal" proves that programs 0, 31 and 1
  // keep separate records.
  EXPECT_NE(m.current_lock, m.fixed_lock);
  EXPECT_NE(m.current_lock, m.programs.Program(1).lock);
  // Bank sub-commands exist only for stored programs.
  EXPECT_EQ(Ask(cmd::kLock, 0, lock_sub::kBankRead, 0, 0).command(), cmd::kEmpty);
  EXPECT_EQ(Ask(cmd::kLock, 31, lock_sub::kBankWrite, 0, 0, Pattern(12, 1)).command(), cmd::kEmpty);
}

TEST_F(DeviceModelTest, FactoryLockRecordHasNoPassword) {
  const Packet rep = Ask(cmd::kLock, 0, lock_sub::kRead, 0, 0);
  // A fresh device has six zero flag bytes and a password of six spaces.
  EXPECT_EQ(DataOf(rep), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, ' ', ' ', ' ', ' ', ' ', ' '}));
}

TEST_F(DeviceModelTest, NetworkNameEmptyAnswerThenStored) {
  // The network name starts absent and is answered with an empty reply. It accepts up to 255
  // bytes, the largest length a byte holds, and a factory reset makes it absent again.
  ExpectAddressing(Ask(cmd::kRead, 0, 3, item::kNetworkName, 0), cmd::kEmpty, 0);
  const std::vector<uint8_t> name{'h', 'a', 'l', 'l', ' ', '2'};
  ExpectAddressing(Ask(cmd::kWrite, 0, 3, item::kNetworkName, 0, name), cmd::kAck, 0);
  EXPECT_EQ(DataOf(Ask(cmd::kRead, 0, 3, item::kNetworkName, 0)), name);
  const std::vector<uint8_t> longest(255, 'x');
  Ask(cmd::kWrite, 0, 3, item::kNetworkName, 0, longest);
  EXPECT_EQ(DataOf(Ask(cmd::kRead, 0, 3, item::kNetworkName, 0)), longest);
  ExpectAddressing(Ask(cmd::kWrite, 0, 3, item::kFactoryReset, 0), cmd::kAck, 0);
  EXPECT_EQ(Ask(cmd::kRead, 0, 3, item::kNetworkName, 0).command(), cmd::kEmpty);
}

TEST_F(DeviceModelTest, SystemItemsAnswerWithTheirLengths) {
  struct Case {
    uint8_t item;
    int length;
  };
  // Each system item read must return its fixed length with correct addressing and checksum.
  for (const auto& c : {Case{item::kMeters, 16}, Case{item::kVersion, 8}, Case{item::kDeviceId, 1},
                        Case{item::kStartup, 1}, Case{item::kSettings, 54}, Case{item::kConference, 23},
                        Case{item::kHandshake, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.item));
    ExpectAddressing(Ask(cmd::kRead, 0, 3, c.item, 0), cmd::kData, c.length);
  }
  EXPECT_EQ(Ask(cmd::kRead, 0, 3, item::kHandshake, 0).data()[0], kHandshakeAnswer);
  EXPECT_EQ(DataOf(Ask(cmd::kRead, 0, 3, item::kVersion, 0)),
            (std::vector<uint8_t>{'S', '-', 'D', 'V', '1', '.', '1', '0'}));
  EXPECT_EQ(Ask(cmd::kRead, 0, 3, item::kDeviceId, 0).data()[0], 1);
  // Conference record factory state: 18 ones then 5 zeros.
  const auto conf = DataOf(Ask(cmd::kRead, 0, 3, item::kConference, 0));
  // The factory conference record has ones in bytes 0 to 17 and zeros from byte 18, so these two
  // checks sit on that boundary.
  EXPECT_EQ(conf[17], 1);
  EXPECT_EQ(conf[18], 0);
}

TEST_F(DeviceModelTest, DeviceWideRecordsWriteThenReadBack) {
  for (const auto& [it, size] : {std::pair{item::kSettings, 54}, std::pair{item::kConference, 23}}) {
    const auto data = Pattern(size, it);
    ExpectAddressing(Ask(cmd::kWrite, 0, 3, it, 0, data), cmd::kAck, 0);
    EXPECT_EQ(DataOf(Ask(cmd::kRead, 0, 3, it, 0)), data);
  }
  // A start-up program of 7 is stored as given. Writing 40 reads back as 30, so the value is
  // capped at 30.
  Ask(cmd::kWrite, 0, 3, item::kStartup, 0, {7});
  EXPECT_EQ(Ask(cmd::kRead, 0, 3, item::kStartup, 0).data()[0], 7);
  Ask(cmd::kWrite, 0, 3, item::kStartup, 0, {40});
  EXPECT_EQ(Ask(cmd::kRead, 0, 3, item::kStartup, 0).data()[0], 30);
}

TEST_F(DeviceModelTest, CameraFramesAreAcknowledgedAndRecorded) {
  const std::vector<uint8_t> pelco{0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29};
  const std::vector<uint8_t> visca_zoom{0x81, 0x01, 0x04, 0x07, 0x02, 0xFF};
  // A seven-byte and a six-byte camera frame are acknowledged. A three-byte frame gets an empty
  // reply and is not recorded, and the recorded list keeps arrival order.
  ExpectAddressing(Ask(cmd::kWrite, 0, 3, item::kCamera, 0, pelco), cmd::kAck, 0);
  ExpectAddressing(Ask(cmd::kWrite, 0, 3, item::kCamera, 0, visca_zoom), cmd::kAck, 0);
  EXPECT_EQ(Ask(cmd::kWrite, 0, 3, item::kCamera, 0, {1, 2, 3}).command(), cmd::kEmpty);
  EXPECT_EQ(dev.CameraFrames(), (std::vector<std::vector<uint8_t>>{pelco, visca_zoom}));
}

TEST_F(DeviceModelTest, MalformedRequestsGetAnEmptyAnswerAndChangeNothing) {
  const DeviceMemory before = dev.Memory();
  struct Case {
    uint8_t command, program, group, channel, block;
    int length;
  };
  // Settings one byte short of 54, a device id with no data, writes to the version and meters
  // items, a lock record one byte short of 12, lock program 32, lock sub-command 0x77 and command
  // 0x99 are all refused.
  const Case cases[] = {
      {cmd::kWrite, 0, 1, 0, 15, 8},    // no block 15 on inputs
      {cmd::kWrite, 0, 2, 0, 14, 8},    // nor 14 on outputs
      {cmd::kWrite, 0, 1, 8, 0, 8},     // no channel 9
      {cmd::kWrite, 0, 1, 0, 0, 200},   // oversized
      {cmd::kWrite, 0, 2, 0, 0, 120},   // an input's length for an output
      {cmd::kWrite, 31, 1, 0, 0, 8},    // no program 31 of parameters
      {cmd::kWrite, 0, 1, 0, 119, 120}, // bank transfer of the running program
      {cmd::kWrite, 0, 4, 0, 0, 8},     // no group 4
      {cmd::kWrite, 0, 3, item::kSettings, 0, 53},
      {cmd::kWrite, 0, 3, item::kDeviceId, 0, 0},
      {cmd::kWrite, 0, 3, item::kVersion, 0, 8},
      {cmd::kWrite, 0, 3, item::kMeters, 0, 16},
      {cmd::kLock, 0, lock_sub::kWrite, 0, 0, 11},
      {cmd::kLock, 32, lock_sub::kRead, 0, 0, 8},
      {cmd::kLock, 0, 0x77, 0, 0, 12},
      {0x99, 0, 1, 0, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.command) << " p" << int(c.program) << " g" << int(c.group)
                                    << " c" << int(c.channel) << " b" << int(c.block) << " n" << c.length);
    // Every case sends Pattern(length, 9) and must get an empty, zero-length reply that still
    // echoes the addressing.
    ExpectAddressing(Ask(c.command, c.program, c.group, c.channel, c.block, Pattern(c.length, 9)), cmd::kEmpty, 0);
  }
  // Comparing the whole memory shows that no refused request changed any part of it.
  EXPECT_TRUE(dev.Memory() == before);
}

TEST_F(DeviceModelTest, PowerOnLoadsTheStartupProgram) {
  // Group 2, channel 5, block 119 stores output channel 5 of program 9 without recalling it.
  Ask(cmd::kWrite, 9, 2, 5, 119, Pattern(112, 5));
  dev.PowerOn();
  EXPECT_EQ(dev.Memory().current_program, 0);  // start-up program 0: the running program stays
  Ask(cmd::kWrite, 0, 3, item::kStartup, 0, {9});
  dev.PowerOn();
  EXPECT_EQ(dev.Memory().current_program, 9);
  // After start-up program 9 is loaded, a read of the running program's output 5 returns what was
  // stored in program 9.
  EXPECT_EQ(DataOf(Ask(cmd::kRead, 0, 2, 5, 0)), Pattern(112, 5));
}

}  // namespace
}  // namespace zorvan
