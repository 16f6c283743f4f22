// Request builders and composite actions, checked on the queue before anything is sent.
#include "core/protocol/command.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace zorvan {
namespace {

using test::Head;
using test::HeadOf;

// Builders run against the fixture's ConsoleState, and tests read the resulting queue back through
// QueuedPackets or Heads.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest() : command(state, notes) {
    state.transport = Transport::kNetwork;  // builders only; the engine thread stays parked
  }
  // Decodes the header of each queued packet, in queue order.
  std::vector<Head> Heads() {
    std::vector<Head> out;
    for (const auto& p : command.QueuedPackets()) out.push_back(HeadOf(p));
    return out;
  }
  ConsoleState state;
  test::QueueNotifier notes;
  Command command;
};

// Requests leave in the order they came, also while new ones keep arriving as old ones leave.
TEST(SendQueue, FirstInFirstOutWhileFillingAndDraining) {
  SendDataQueue q;
  int next_in = 0, next_out = 0;
  // Each entry carries its sequence number in progress, so pop can check that entries leave in the
  // order they were pushed.
  const auto push = [&] {
    SendData d;
    d.packet.progress = static_cast<int16_t>(next_in++);
    q.push_back(std::move(d));
  };
  const auto pop = [&] {
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.front().packet.progress, next_out++);
    q.pop_front();
  };
  // Each round pushes two and pops one, 600 times, which leaves 600 more entries; it then checks
  // the stored order by iterating and drains the queue.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 600; ++i) {
      push();
      push();
      pop();
    }
    // After the first round next_in is 1200 and next_out is 600, so 600 entries remain.
    EXPECT_EQ(q.size(), static_cast<size_t>(next_in - next_out));
    int expected = next_out;
    for (const SendData& d : q) EXPECT_EQ(d.packet.progress, expected++);
    while (!q.empty()) pop();
  }
  EXPECT_EQ(next_out, next_in);
  // clear() on a non-empty queue leaves it empty with size 0.
  push();
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.size(), 0u);
}

TEST_F(CommandTest, NothingIsQueuedWithoutALink) {
  // With no link, every builder returns false and queues nothing.
  state.transport = Transport::kNone;
  EXPECT_FALSE(command.ConnectionQueries());
  EXPECT_FALSE(command.ReadCurrentProgram());
  EXPECT_FALSE(command.WriteAllPrograms());
  EXPECT_EQ(command.QueueSize(), 0u);
}

TEST_F(CommandTest, ReadingProgramZeroIssuesTwoLockReadsAndSixteenChannelReads) {
  // Reading the running program asks for two lock records, for programs 0 and 31, then for 16
  // channel records.
  ASSERT_TRUE(command.ReadCurrentProgram());
  const auto packets = command.QueuedPackets();
  ASSERT_EQ(packets.size(), 18u);
  EXPECT_EQ(HeadOf(packets[0]), (Head{cmd::kLock, 0, lock_sub::kRead, 0, 0, 12}));
  EXPECT_EQ(HeadOf(packets[1]), (Head{cmd::kLock, 31, lock_sub::kRead, 0, 0, 12}));
  for (int i = 0; i < 16; ++i) {
    const Packet& p = packets[2 + i];
    // The first eight reads go to group 1 and the rest to group 2, each on channels 0 to 7; i = 11
    // becomes group 2, channel 3.
    EXPECT_EQ(HeadOf(p), (Head{cmd::kRead, 0, static_cast<uint8_t>(i < 8 ? 1 : 2), static_cast<uint8_t>(i % 8), 0, 8}));
    EXPECT_TRUE(p.progress_flag);
    // Progress counts only the channel reads, 0 to 15, and only the last one ends the bulk; the
    // notifier is told a bulk size of 16.
    EXPECT_EQ(p.progress, i);
    EXPECT_EQ(p.last_of_bulk, i == 15);
  }
  EXPECT_TRUE(state.busy);
  EXPECT_EQ(notes.bulk_sizes(), std::vector<int>{16});
}

TEST_F(CommandTest, WritingTheCurrentProgramMutesRewritesAndRestores) {
  // The shadow stands for what the device holds; the restore values come from it, not from the
  // image.
  state.shadow = state.image;
  state.shadow.SetU8(Region::kOutput, 3, out_field::kOn, 0);  // the device had output 4 muted
  ASSERT_TRUE(command.WriteCurrentProgram());
  const auto packets = command.QueuedPackets();
  // A name write and two lock writes come first, then three passes of 16: mute, full rewrite,
  // restore.
  ASSERT_EQ(packets.size(), 3u + 16 + 16 + 16);
  EXPECT_EQ(HeadOf(packets[0]), (Head{cmd::kWrite, 0, 3, item::kProgramName, 0, 16}));
  EXPECT_EQ(HeadOf(packets[1]), (Head{cmd::kLock, 0, lock_sub::kWrite, 0, 0, 12}));
  EXPECT_EQ(HeadOf(packets[2]), (Head{cmd::kLock, 31, lock_sub::kWrite, 0, 0, 12}));
  for (int i = 0; i < 16; ++i) {
    const auto g = static_cast<uint8_t>(i < 8 ? 1 : 2);
    const auto ch = static_cast<uint8_t>(i % 8);
    const Packet& mute = packets[3 + i];
    const Packet& whole = packets[19 + i];
    const Packet& restore = packets[35 + i];
    EXPECT_EQ(HeadOf(mute), (Head{cmd::kWrite, 0, g, ch, 1, 8}));
    EXPECT_EQ(mute.data()[0], 0) << "on flag is off while rewriting";
    // Full records are 120 bytes in group 1 and 112 in group 2, written at block 0.
    EXPECT_EQ(HeadOf(whole), (Head{cmd::kWrite, 0, g, ch, 0, g == 1 ? 120 : 112}));
    EXPECT_EQ(whole.data()[8], 0);
    EXPECT_EQ(HeadOf(restore), (Head{cmd::kWrite, 0, g, ch, 1, 8}));
    // Output 4 is group 2, channel 3. It was muted on the device, so the restore keeps it off
    // while all the others go back on.
    EXPECT_EQ(restore.data()[0], (g == 2 && ch == 3) ? 0 : 1);
  }
  // Index 34 is the last full rewrite (19 + 15), so the bulk ends there and the restores follow
  // it.
  EXPECT_TRUE(packets[34].last_of_bulk);
  // The image's own on flag is left alone by the muting passes.
  EXPECT_EQ(state.image.U8(Region::kInput, 0, in_field::kOn), 1);
}

TEST_F(CommandTest, ConnectionQueriesInOrder) {
  // The order is handshake, version, network name, 31 program names (programs 0 to 30), startup,
  // settings and conference: 37 requests.
  ASSERT_TRUE(command.ConnectionQueries());
  EXPECT_FALSE(state.handshake_pending) << "pending only once the handshake request is sent";
  const auto heads = Heads();
  ASSERT_EQ(heads.size(), 3u + 31 + 3);
  EXPECT_EQ(heads[0].channel, item::kHandshake);
  EXPECT_EQ(heads[1].channel, item::kVersion);
  EXPECT_EQ(heads[2].channel, item::kNetworkName);
  // The name read is marked so that an empty reply counts as valid.
  EXPECT_EQ(command.QueuedPackets()[2].expected, ExpectedReply::kNameMayBeEmpty);
  for (int p = 0; p <= 30; ++p) EXPECT_EQ(heads[3 + p], (Head{cmd::kRead, static_cast<uint8_t>(p), 3, 0, 0, 8}));
  EXPECT_EQ(heads[34].channel, item::kStartup);
  EXPECT_EQ(heads[35].channel, item::kSettings);
  EXPECT_EQ(heads[36].channel, item::kConference);
}

TEST_F(CommandTest, BankTransfersUseBlock119AndEndOnProgramThirty) {
  // Each of programs 1 to 30 takes one bank lock read and 16 channel reads at block 119: 30 × 17 =
  // 510 packets.
  ASSERT_TRUE(command.ReadAllPrograms());
  auto packets = command.QueuedPackets();
  ASSERT_EQ(packets.size(), 30u * 17);
  EXPECT_EQ(HeadOf(packets[0]), (Head{cmd::kLock, 1, lock_sub::kBankRead, 0, 0, 12}));
  EXPECT_EQ(HeadOf(packets[1]), (Head{cmd::kRead, 1, 1, 0, 119, 8}));
  int last_count = 0;
  for (const auto& p : packets) last_count += p.last_of_bulk;
  EXPECT_EQ(last_count, 1);
  EXPECT_TRUE(packets.back().last_of_bulk);
  // Progress counts channel reads only: 30 × 16 = 480 reads, numbered 0 to 479.
  EXPECT_EQ(packets.back().progress, 479);

  command.CloseLink(Transport::kNetwork);  // empties the queue
  state.transport = Transport::kNetwork;
  // Values set on program 30 mark the last program's packets, so their payloads can be found at
  // the end of the queue.
  state.programs.Program(30).image.SetI16(Region::kOutput, 7, out_field::kGain, 222);
  state.programs.Program(30).lock[0] = 0x5;
  ASSERT_TRUE(command.WriteAllPrograms());
  packets = command.QueuedPackets();
  // Writing takes 18 packets per program, 540 in all; the lock write is 17th from the end and is
  // followed by the program's 16 channel writes.
  ASSERT_EQ(packets.size(), 30u * 18);
  const Packet& lock = packets[packets.size() - 17];
  EXPECT_EQ(HeadOf(lock), (Head{cmd::kLock, 30, lock_sub::kBankWrite, 0, 0, 12}));
  EXPECT_EQ(lock.data()[0], 0x5);
  EXPECT_EQ(GetI16(packets.back().data() + out_field::kGain), 222);
  // The last packet is program 30, group 2, channel 7 at block 119, 112 bytes, and carries the
  // gain of 222 set above.
  EXPECT_EQ(HeadOf(packets.back()), (Head{cmd::kWrite, 30, 2, 7, 119, 112}));
}

TEST_F(CommandTest, SystemWritesCarryTheirRecordsAndExpectations) {
  // The name length, not the buffer size, sets the payload length of the name write.
  state.records.network_name_length = 5;
  std::memcpy(state.records.network_name.data(), "Hall5", 5);
  command.QueueSystemWrite(0, item::kNetworkName);
  command.QueueSystemWrite(0, item::kFactoryReset);
  int packed = 0;
  // pack_settings runs when the settings write is queued, so the payload holds what it packed;
  // data()[3] == 1 shows it ran once.
  command.pack_settings = [&](ConsoleState& s) { s.records.settings[3] = static_cast<uint8_t>(++packed); };
  command.QueueSystemWrite(0, item::kSettings);
  const auto packets = command.QueuedPackets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].length(), 5);
  EXPECT_EQ(packets[0].expected, ExpectedReply::kRenameAck);
  EXPECT_EQ(packets[1].length(), 8);
  EXPECT_EQ(packets[1].expected, ExpectedReply::kFactoryResetAck);
  // The name write carries 5 bytes, the factory reset 8 and the settings 54, each with the reply
  // kind it expects.
  EXPECT_EQ(packets[2].length(), 54);
  EXPECT_EQ(packets[2].data()[3], 1);
}

TEST_F(CommandTest, SerialRequestsCarryTheDeviceId) {
  state.transport = Transport::kSerial;
  // On serial each frame carries a device ID byte, taken from the state unless the request names
  // another.
  state.device_id = 17;
  command.QueueSystemRead(0, item::kVersion);
  command.QueueIdProbe(42);
  command.QueueSetDeviceId(9);
  const auto packets = command.QueuedPackets();
  EXPECT_EQ(packets[0].frame[off::kDeviceId], 17);
  EXPECT_EQ(packets[0].frame[off::kLink], 1);
  EXPECT_EQ(packets[1].frame[off::kDeviceId], 42);
  // The ID probe addresses ID 42 directly, is marked as part of the ID search and records 42 as
  // its progress.
  EXPECT_TRUE(packets[1].id_search);
  EXPECT_EQ(packets[1].progress, 42);
  EXPECT_EQ(packets[2].frame[off::kDeviceId], 17) << "addressed to the device as it was";
  EXPECT_EQ(packets[2].data()[0], 9);
  // state.device_id becomes 9 as soon as the change is queued, while the frame itself still goes
  // to 17.
  EXPECT_EQ(state.device_id, 9);
}

// Replies dispatched straight into the state.
class DispatchTest : public CommandTest {
 protected:
  // Puts the request in the network send buffer and clears the buffers as before a send. It then
  // builds a reply frame from the request's bytes and reports whether Receive accepted it.
  bool Reply(const Packet& request, uint8_t reply_command, std::vector<uint8_t> data) {
    Packet& tx = command.SendBuffer(Transport::kNetwork);
    tx = request;
    command.ClearBuffers(Transport::kNetwork, false);  // as a link does before each attempt
    const auto bytes = test::MakeReply(test::FrameBytes(request), reply_command, data.data(),
                                       static_cast<int>(data.size()));
    return command.Receive(Transport::kNetwork, bytes.data(), bytes.size()) == RxResult::kAccepted;
  }
  // Builds an 8-byte network request for the given command, program, group, channel and block,
  // with the reply kind it expects.
  Packet Req(uint8_t c, uint8_t p, uint8_t g, uint8_t ch, uint8_t b, ExpectedReply e = ExpectedReply::kNone) {
    Packet r = Packet::Request();
    r.SetHead(c, Transport::kNetwork, 0, p, g, ch, b, 8);
    r.expected = e;
    r.Finalise(1);
    return r;
  }
};

TEST_F(DispatchTest, SystemItems) {
  EXPECT_TRUE(Reply(Req(cmd::kRead, 0, 3, item::kStartup, 0), cmd::kData, {40}));
  // The startup reply byte 40 is stored as program 30.
  EXPECT_EQ(state.records.startup_program, 30);

  // meters only while armed
  EXPECT_TRUE(Reply(Req(cmd::kRead, 0, 3, item::kMeters, 0), cmd::kData, std::vector<uint8_t>(16, 9)));
  EXPECT_EQ(state.meters.levels[0], 0);
  EXPECT_FALSE(notes.WaitFor(Note::kMeters, std::chrono::milliseconds(0)));
  state.meters.armed = true;
  // Once armed, the 16 levels are copied, the arm is cleared and a kMeters note is posted, so each
  // arming takes one reply.
  EXPECT_TRUE(Reply(Req(cmd::kRead, 0, 3, item::kMeters, 0), cmd::kData, std::vector<uint8_t>(16, 9)));
  EXPECT_EQ(state.meters.levels[15], 9);
  EXPECT_FALSE(state.meters.armed);
  EXPECT_TRUE(notes.WaitFor(Note::kMeters, std::chrono::milliseconds(0)));

  // an empty answer only for the network name
  state.records.network_name_length = 3;
  // An empty reply to another read is refused. The name read accepts one only with
  // kNameMayBeEmpty, and then clears the stored length to 0.
  EXPECT_FALSE(Reply(Req(cmd::kRead, 0, 3, item::kVersion, 0), cmd::kEmpty, {}));
  EXPECT_TRUE(Reply(Req(cmd::kRead, 0, 3, item::kNetworkName, 0, ExpectedReply::kNameMayBeEmpty), cmd::kEmpty, {}));
  EXPECT_EQ(state.records.network_name_length, 0);

  EXPECT_TRUE(Reply(Req(cmd::kRead, 5, 3, item::kProgramName, 0), cmd::kData, {'T', 'a', 'l', 'k'}));
  EXPECT_EQ(FieldToText(state.programs.Program(5).name.data(), 16), "Talk");

  // the ID search ends on device 250
  EXPECT_TRUE(Reply(Req(cmd::kRead, 0, 3, item::kDeviceId, 0), cmd::kData, {17}));
  EXPECT_TRUE(state.ids.found[17]);
  EXPECT_FALSE(notes.WaitFor(Note::kLinkLost, std::chrono::milliseconds(0)));
  EXPECT_TRUE(Reply(Req(cmd::kRead, 0, 3, item::kDeviceId, 0), cmd::kData, {250}));
  auto end = notes.WaitFor(Note::kLinkLost, std::chrono::milliseconds(0));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->lparam, 0);
}

TEST_F(DispatchTest, AcknowledgementsOfRenameAndReset) {
  // A rename acknowledgement posts kNetworkAck with wparam 3 and lparam 2; the acknowledgement of
  // an ordinary write posts nothing.
  EXPECT_TRUE(Reply(Req(cmd::kWrite, 0, 3, item::kNetworkName, 0, ExpectedReply::kRenameAck), cmd::kAck, {}));
  auto n = notes.WaitFor(Note::kNetworkAck, std::chrono::milliseconds(0));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->wparam, 3);
  EXPECT_EQ(n->lparam, 2);
  EXPECT_TRUE(Reply(Req(cmd::kWrite, 0, 1, 0, 1), cmd::kAck, {}));
  EXPECT_FALSE(notes.WaitFor(Note::kNetworkAck, std::chrono::milliseconds(0)));
}

TEST_F(DispatchTest, LockRecordsByProgram) {
  // Flag n is bit n % 8 of byte n / 8: 0x01 in byte 1 sets flag 8, and 0x80 in byte 4 sets flag
  // 39. Bytes 6 to 11 hold the password, with its spaces trimmed.
  const std::vector<uint8_t> rec = {0xFF, 0x01, 0, 0, 0x80, 0, ' ', 'x', 'Y', '9', '8', ' '};
  EXPECT_TRUE(Reply(Req(cmd::kLock, 0, lock_sub::kRead, 0, 0), cmd::kData, rec));
  EXPECT_EQ(state.locks.flags[7], 1);
  EXPECT_EQ(state.locks.flags[8], 1);
  EXPECT_EQ(state.locks.flags[39], 1);
  EXPECT_EQ(state.locks.password, "xY98");
  EXPECT_EQ(state.fixed_locks.flags[0], 0);

  // Program 31's record goes to fixed_locks: 0x03 in byte 0 sets flags 0 and 1, and 0x80 in byte 3
  // sets flag 31.
  EXPECT_TRUE(Reply(Req(cmd::kLock, 31, lock_sub::kRead, 0, 0), cmd::kData, {0x03, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(state.fixed_locks.flags[1], 1);
  EXPECT_EQ(state.fixed_locks.flags[31], 1);
  EXPECT_EQ(state.locks.flags[31], 0) << "the fixed record leaves the live flags alone";

  // Another program's record sets flag 2 (0x04) in both the live and the fixed flags. Live flags
  // beyond 31 are not touched, so flag 39 keeps its earlier 1.
  EXPECT_TRUE(Reply(Req(cmd::kLock, 7, lock_sub::kRead, 0, 0), cmd::kData, {0x04, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(state.locks.flags[2], 1);
  EXPECT_EQ(state.fixed_locks.flags[2], 1);
  EXPECT_EQ(state.locks.flags[39], 1) << "system locks beyond flag 31 are left alone";

  // A bank read stores the raw record in that program's lock bytes.
  EXPECT_TRUE(Reply(Req(cmd::kLock, 12, lock_sub::kBankRead, 0, 0), cmd::kData, rec));
  EXPECT_EQ(state.programs.Program(12).lock[0], 0xFF);
}

TEST_F(DispatchTest, ChannelDataGoesToTheShadowOrTheProgramStore) {
  std::vector<uint8_t> record(kOutputRecordSize, 0);
  record[out_field::kGain] = 44;
  // Block 119 addresses the program store; output 4 of program 9 receives the record.
  Packet stored = Req(cmd::kRead, 9, 2, 4, 119);
  EXPECT_TRUE(Reply(stored, cmd::kData, record));
  EXPECT_EQ(state.programs.Program(9).image.I16(Region::kOutput, 4, out_field::kGain), 44);
  EXPECT_FALSE(notes.WaitFor(Note::kAllProgramsRead, std::chrono::milliseconds(0)));
  // The all-programs note waits for the packet marked as the last of the bulk.
  stored.last_of_bulk = true;
  EXPECT_TRUE(Reply(stored, cmd::kData, record));
  EXPECT_TRUE(notes.WaitFor(Note::kAllProgramsRead, std::chrono::milliseconds(0)));

  // Program 0 at block 0 is the running program. Its record goes to the shadow, and the last
  // record of the bulk also copies it into the image.
  Packet running = Req(cmd::kRead, 0, 2, 7, 0);
  running.last_of_bulk = true;
  EXPECT_TRUE(Reply(running, cmd::kData, record));
  EXPECT_EQ(state.shadow.I16(Region::kOutput, 7, out_field::kGain), 44);
  EXPECT_EQ(state.image.I16(Region::kOutput, 7, out_field::kGain), 44) << "adopted on the last record";
  EXPECT_TRUE(notes.WaitFor(Note::kProgramRead, std::chrono::milliseconds(0)));
}

TEST_F(DispatchTest, ReplyForAnotherProgramIsRejectedAndLeavesBuffers) {
  const Packet request = Req(cmd::kRead, 3, 3, item::kProgramName, 0);
  Packet other = request;
  // The reply names program 4 while the request asked for program 3.
  other.frame[off::kProgram] = 4;
  command.SendBuffer(Transport::kNetwork) = request;
  const auto bytes = test::MakeReply(test::FrameBytes(other), cmd::kData, reinterpret_cast<const uint8_t*>("abc"), 3);
  // A mismatched reply is rejected: the receive buffer is flagged, the send buffer stays ready for
  // a retry, and program 4's name is not written.
  EXPECT_EQ(command.Receive(Transport::kNetwork, bytes.data(), bytes.size()), RxResult::kRejected);
  EXPECT_TRUE(command.ReceiveBuffer(Transport::kNetwork).error);
  EXPECT_TRUE(command.SendBuffer(Transport::kNetwork).ready) << "kept for the link's retry";
  EXPECT_EQ(FieldToText(state.programs.Program(4).name.data(), 16), "");
  // Bytes for a link that is not the active one are ignored.
  EXPECT_EQ(command.Receive(Transport::kUsb, bytes.data(), bytes.size()), RxResult::kIncomplete);
}

}  // namespace
}  // namespace zorvan
