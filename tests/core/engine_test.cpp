// The send engine against an in-process device that answers at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/protocol/command.h"
#include "test_support.h"

namespace zorvan {
namespace {

using test::Eventually;

using test::kIn;
using test::kOut;

// The four addressing bytes of a logged request; the defaulted == lets whole vectors of them be
// compared, and operator<< below lets a failing EXPECT_EQ print them.
struct Edit {
  uint8_t command, group, channel, block;
  bool operator==(const Edit&) const = default;
};
// Prints the command in hex and switches back to decimal before the group, channel and block.
std::ostream& operator<<(std::ostream& os, const Edit& e) {
  return os << "{" << std::hex << int(e.command) << std::dec << " g" << int(e.group) << " c" << int(e.channel) << " b"
            << int(e.block) << "}";
}

// A link that takes frames and never answers.
class SilentLink : public Link {
 public:
  // Defaults to the network transport; the USB test passes kUsb so the engine files the link under
  // that slot.
  explicit SilentLink(Transport kind = Transport::kNetwork) : kind_(kind) {}
  Transport kind() const override { return kind_; }
  // Open always succeeds and ignores the address.
  bool Open(const std::string&) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  // Only counts frames; tests poll `sent` to know a request has gone out and the engine is now
  // waiting for a reply that never comes.
  void Transmit() override { ++sent; }
  // Atomic because Transmit and the test's polling of this counter can run on different threads.
  std::atomic<int> sent{0};

 private:
  Transport kind_;
  std::atomic<bool> open_{false};
};

// Fixture running the engine over a LoopbackLink whose replies come from a StubDevice in the same
// process, with no real transport.
class EngineTest : public ::testing::Test {
 protected:
  // command is built from state and notes, which are declared before it and so already exist; the
  // link holds device by reference through std::ref.
  EngineTest() : command(state, notes) {
    command.SetLink(Transport::kNetwork, std::make_unique<LoopbackLink>(command, Transport::kNetwork, std::ref(device)));
  }
  // Shuts the engine down before members are destroyed, while device and the link still exist.
  ~EngineTest() override { command.Shutdown(); }

  // Opens the link and waits out the traffic that opening causes, then records the edit count in
  // `base` so NewEdits reports only the test's own changes.
  void Open() {
    ASSERT_TRUE(command.OpenLink(Transport::kNetwork, "loopback"));
    WaitIdle();
    base = device.Edits().size();
  }
  // Idle: the queue is empty and meter polls have gone out since the last edit.
  void WaitIdle() {
    ASSERT_TRUE(Eventually([&] { return command.QueueSize() == 0; }));
    const size_t seen = device.Count();
    // Count includes meter polls, so three further requests of any kind after the queue drains
    // give a scan that is still sending image differences time to finish before the log is read.
    ASSERT_TRUE(Eventually([&] { return device.Count() >= seen + 3; }));
  }
  // Reduces each edit logged since `base` to its addressing bytes; Edits has already dropped meter
  // polls.
  std::vector<Edit> NewEdits() {
    std::vector<Edit> out;
    auto all = device.Edits();
    for (size_t i = base; i < all.size(); ++i)
      out.push_back({all[i][off::kCommand], all[i][off::kGroup], all[i][off::kChannel], all[i][off::kBlock]});
    return out;
  }
  template <typename F>
  void EditImage(F&& f) {
    // Tests take image_lock whenever they touch state, because the engine reads the image
    // concurrently.
    std::scoped_lock lock(state.image_lock);
    f(state.image);
  }

  ConsoleState state;
  test::QueueNotifier notes;
  test::StubDevice device;
  Command command;
  // Index into device.Edits() where this test's edits begin; stays zero unless Open runs.
  size_t base = 0;
};

TEST_F(EngineTest, AFaderEditReachesTheDeviceAsOneBlockWrite) {
  Open();
  EditImage([](ParameterImage& img) { img.SetI16(kIn, 1, in_field::kGain, 345); });
  WaitIdle();
  // 345 in the device's memory shows the engine wrote the image's value, not only some packet.
  EXPECT_EQ(device.Memory().I16(kIn, 1, in_field::kGain), 345);
  const auto all = device.Edits();
  // Edits counts every non-meter request since construction, so opening the link itself must send
  // none.
  ASSERT_EQ(all.size(), 1u);
  // 24 bytes is the 16-byte empty frame plus one 8-byte block.
  EXPECT_EQ(all[0].size(), 24u);
  EXPECT_EQ(all[0][off::kCommand], cmd::kWrite);
  EXPECT_EQ(all[0][off::kLink], 3);
}

TEST_F(EngineTest, TwoEditsInOneBlockMakeOnePacketAndInputsGoFirst) {
  {
    // Made before the link opens so that the scan sees them together.
    std::scoped_lock lock(state.image_lock);
    ASSERT_TRUE(command.OpenLink(Transport::kNetwork, "loopback"));
    state.image.SetI16(kOut, 0, out_field::kName, 0x3131);
    state.image.SetI16(kIn, 7, in_field::kEq + 7 * 8, 4000);
    state.image.SetI16(kIn, 7, in_field::kEq + 7 * 8 + 2, 410);
  }
  WaitIdle();
  // StubDevice casts the group byte to Region, so group 1 is inputs and group 2 outputs; both
  // equaliser fields of input 7 fall in block 14 and go as one write, ahead of the output name
  // though that was set first.
  EXPECT_EQ(NewEdits(), (std::vector<Edit>{{cmd::kWrite, 1, 7, 14}, {cmd::kWrite, 2, 0, 0}}));
  EXPECT_EQ(device.Memory().I16(kIn, 7, in_field::kEq + 7 * 8 + 2), 410);
}

TEST_F(EngineTest, CompressorIsLoweredBeforeTheLimiterThreshold) {
  Open();
  {
    std::scoped_lock lock(state.image_lock);
    // The device holds compressor 400 under threshold 450; the user lowers both below 400.
    state.image.SetI16(kOut, 2, out_field::kCompLevel, 300);
    state.image.SetI16(kOut, 2, out_field::kLimThreshold, 350);
    state.shadow.SetI16(kOut, 2, out_field::kCompLevel, 400);
    state.shadow.SetI16(kOut, 2, out_field::kLimThreshold, 450);
  }
  WaitIdle();
  // Expected order: block 3 carrying the compressor lowered to the new threshold 350, then block 2
  // with the threshold 350, then block 3 again with the compressor at 300, so the compressor never
  // sits above the threshold along the way.
  auto edits = device.Edits();
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[0][off::kBlock], 3);
  // Block 3 starts at record byte 24 (3 × 8), so the compressor level lies at data offset
  // kCompLevel − 24.
  EXPECT_EQ(GetI16(edits[0].data() + off::kData + (out_field::kCompLevel - 24)), 350) << "threshold as compressor";
  EXPECT_EQ(edits[1][off::kBlock], 2);
  EXPECT_EQ(edits[2][off::kBlock], 3);
  EXPECT_EQ(device.Memory().I16(kOut, 2, out_field::kCompLevel), 300);
}

TEST_F(EngineTest, CompressorAtOrBelowTheNewThresholdNeedsNoExtraPacket) {
  Open();
  {
    std::scoped_lock lock(state.image_lock);
    state.image.SetI16(kOut, 2, out_field::kCompLevel, 400);
    state.shadow.SetI16(kOut, 2, out_field::kCompLevel, 400);
    state.image.SetI16(kOut, 2, out_field::kLimThreshold, 450);
  }
  WaitIdle();
  // 400 is not above the new threshold 450, so only the threshold's block 2 goes out.
  EXPECT_EQ(NewEdits(), (std::vector<Edit>{{cmd::kWrite, 2, 2, 2}}));
}

TEST_F(EngineTest, AnImageWithTheCompressorAboveTheThresholdSettles) {
  Open();
  {
    std::scoped_lock lock(state.image_lock);
    state.image.SetI16(kOut, 2, out_field::kLimThreshold, 450);  // compressor stays at 500
  }
  WaitIdle();
  EXPECT_EQ(NewEdits(), (std::vector<Edit>{{cmd::kWrite, 2, 2, 3}, {cmd::kWrite, 2, 2, 2}}));
  EXPECT_EQ(device.Memory().I16(kOut, 2, out_field::kCompLevel), 450);
  EXPECT_EQ(state.image.I16(kOut, 2, out_field::kCompLevel), 450);
}

TEST_F(EngineTest, FeedbackMasterIsOnePacket) {
  Open();
  {
    std::scoped_lock lock(state.image_lock);
    SetAllFeedback(state.image, state.shadow, false);
  }
  WaitIdle();
  // Though every input's feedback byte changes, a single block write addressed to input 0, block
  // 2, is expected.
  EXPECT_EQ(NewEdits(), (std::vector<Edit>{{cmd::kWrite, 1, 0, 2}}));
  for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(state.image.U8(kIn, ch, in_field::kAllFeedback), 0);
}

TEST_F(EngineTest, QueueOutranksTheScan) {
  Open();
  {
    std::scoped_lock lock(state.image_lock);
    for (int ch = 0; ch < kChannels; ++ch) {
      // Two queued whole-channel writes per channel give 16 requests, each logged with block 0.
      command.QueueChannelWrite(kIn, ch);
      command.QueueChannelWrite(kOut, ch);
    }
    state.image.SetI16(kIn, 4, in_field::kGain, 100);  // the fader moves meanwhile
    command.SetQueueEvent();
  }
  WaitIdle();
  const auto edits = NewEdits();
  ASSERT_EQ(edits.size(), 17u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(edits[i].block, 0);
  // The gain moved after queuing still goes out, as a separate block-1 scan write after all 16
  // queued requests.
  EXPECT_EQ(edits[16], (Edit{cmd::kWrite, 1, 4, 1}));
}

TEST_F(EngineTest, MetersArePolledWhileIdle) {
  Open();
  for (int round = 0; round < 3; ++round) {
    {
      std::scoped_lock lock(state.image_lock);
      // Each round re-arms the meters; getting a note every round shows polling continues while
      // idle.
      state.meters.armed = true;
    }
    ASSERT_TRUE(notes.WaitFor(Note::kMeters));
    std::scoped_lock lock(state.image_lock);
    // 0x21 is the byte StubDevice fills every meter level with.
    EXPECT_EQ(state.meters.levels[3], 0x21);
  }
}

TEST_F(EngineTest, ConnectingReadsTheDeviceProgram) {
  ParameterImage theirs;
  SetFactoryDefaults(theirs);
  theirs.SetI16(kOut, 5, out_field::kGain, 111);
  theirs.SetU8(kIn, 2, in_field::kCrosspoint + 6, 0);
  // The device starts from factory defaults with two changes, so the program read must carry the
  // device's values into the image.
  device.SetMemory(theirs);
  Open();
  ASSERT_TRUE(command.ConnectionQueries());
  ASSERT_TRUE(command.ReadCurrentProgram());
  ASSERT_TRUE(notes.WaitFor(Note::kVersion));
  ASSERT_TRUE(notes.WaitFor(Note::kProgramRead));
  std::scoped_lock lock(state.image_lock);
  EXPECT_EQ(state.image.I16(kOut, 5, out_field::kGain), 111);
  EXPECT_FALSE(state.handshake_pending);
  // Startup 3, the version string and the password all come from StubDevice's canned answers; the
  // password is bytes 6 to 11 of its lock record.
  EXPECT_EQ(state.records.startup_program, 3);
  EXPECT_EQ(std::string(state.records.version.begin(), state.records.version.end()), "S-DV1.10");
  EXPECT_EQ(state.locks.password, "abc123");
  EXPECT_FALSE(state.busy);
  const auto progress = notes.progress();
  // Sixteen progress notes are expected, the last carrying 15.
  ASSERT_EQ(progress.size(), 16u);
  EXPECT_EQ(progress.back(), 15);
}

TEST_F(EngineTest, RequestsQueuedBehindAProgramReadStillGoOut) {
  Open();
  {
    std::scoped_lock lock(state.image_lock);
    ASSERT_TRUE(command.ReadCurrentProgram());
    state.records.startup_program = 4;
    // The startup write is queued while the program read is under way and must not be lost behind
    // it.
    command.QueueSystemWrite(0, item::kStartup);
    command.SetQueueEvent();
  }
  ASSERT_TRUE(notes.WaitFor(Note::kProgramRead));
  WaitIdle();
  const auto edits = NewEdits();
  ASSERT_EQ(edits.size(), 19u);
  // The queued system write is expected as the last edit, after the program read's requests.
  EXPECT_EQ(edits.back(), (Edit{cmd::kWrite, kGroupSystem, item::kStartup, 0}));
}

TEST_F(EngineTest, AHandshakeLeftUnansweredEndsWithItsLink) {
  // A USB link that never replies leaves the handshake pending; after it closes, the loopback
  // network link is opened and a meter note must still arrive.
  auto usb = std::make_unique<SilentLink>(Transport::kUsb);
  SilentLink* silent = usb.get();
  command.SetLink(Transport::kUsb, std::move(usb));
  {
    std::scoped_lock lock(state.image_lock);
    ASSERT_TRUE(command.OpenLink(Transport::kUsb, ""));
    ASSERT_TRUE(command.ConnectionQueries());
  }
  ASSERT_TRUE(Eventually([&] { return silent->sent > 0; }));
  {
    std::scoped_lock lock(state.image_lock);
    EXPECT_TRUE(state.handshake_pending) << "the handshake is out";
  }
  command.CloseLink(Transport::kUsb);  // lost before the handshake came back

  Open();
  {
    std::scoped_lock lock(state.image_lock);
    state.meters.armed = true;
  }
  ASSERT_TRUE(notes.WaitFor(Note::kMeters)) << "the next link's system replies are not handshake candidates";
}

// A device that holds back its answers to writes until released.
class HeldWrites {
 public:
  explicit HeldWrites(test::StubDevice& device) : device_(device) {}
  // Writes block here while held, counted in waiting_; other requests such as meter polls pass
  // straight through, and a held write reaches the device, and its log and memory, only after
  // release.
  std::vector<uint8_t> operator()(const std::vector<uint8_t>& req) {
    if (req[off::kCommand] == cmd::kWrite) {
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.wait(lock, [&] { return open_; });
      --waiting_;
    }
    return device_(req);
  }
  void Hold() {
    std::scoped_lock lock(mu_);
    // Affects only writes that arrive from now on.
    open_ = false;
  }
  void Release() {
    {
      std::scoped_lock lock(mu_);
      // The flag is set under the mutex so no waiter can miss it between checking the predicate
      // and sleeping; notify_all then wakes every held write.
      open_ = true;
    }
    cv_.notify_all();
  }
  int waiting() {
    std::scoped_lock lock(mu_);
    return waiting_;
  }

 private:
  test::StubDevice& device_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  int waiting_ = 0;
};

// Waits as a caller of the engine should: on exchange ends, never by polling.
bool WaitSettled(Command& command, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The count is read before Settled so an exchange ending between the two calls moves it past
    // `seen` and the wait below does not sleep through it.
    const uint64_t seen = command.exchange_ends();
    if (command.Settled()) return true;
    // False means the deadline passed without the engine settling.
    if (!command.WaitExchangeEnd(seen, deadline)) return false;
  }
}

// For each case, writes are held, one change is made, and the engine must stay unsettled with no
// exchange ending until the device's answer is released.
TEST(EngineTickets, SettledOnlyOnceTheDeviceHasAnsweredEveryChange) {
  ConsoleState state;
  test::QueueNotifier notes;
  test::StubDevice device;
  HeldWrites held(device);
  Command command(state, notes);
  // The link calls `held` rather than the device directly, so writes can be stalled mid-exchange.
  command.SetLink(Transport::kNetwork, std::make_unique<LoopbackLink>(command, Transport::kNetwork, std::ref(held)));
  ASSERT_TRUE(command.OpenLink(Transport::kNetwork, "loopback"));
  ASSERT_TRUE(WaitSettled(command));

  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> arrived;
  };
  const Case cases[] = {
      {"an image edit",
       [&] {
         std::scoped_lock lock(state.image_lock);
         state.image.SetI16(kIn, 1, in_field::kGain, 345);
         command.Wake();
       },
       [&] { return device.Memory().I16(kIn, 1, in_field::kGain) == 345; }},
      {"a queued request",
       [&] {
         std::scoped_lock lock(state.image_lock);
         state.image.SetI16(kOut, 6, out_field::kGain, -120);
         state.shadow.SetI16(kOut, 6, out_field::kGain, -120);  // only the queue carries it
         command.QueueChannelWrite(kOut, 6);
         command.SetQueueEvent();
       },
       [&] { return device.Memory().I16(kOut, 6, out_field::kGain) == -120; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    held.Hold();
    c.change();
    // Taken off the queue or out of the image, and on the wire: still not answered.
    ASSERT_TRUE(Eventually([&] { return held.waiting() == 1; }));
    EXPECT_FALSE(command.Settled());
    const uint64_t seen = command.exchange_ends();
    // With the write held no exchange can end, so this 20 ms wait must time out.
    EXPECT_FALSE(command.WaitExchangeEnd(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    held.Release();
    // After release the engine must settle and the device's memory must show the change.
    ASSERT_TRUE(WaitSettled(command));
    EXPECT_TRUE(c.arrived());
  }
  command.Shutdown();
}

// An engine on a network link that never answers.
struct SilentEngine {
  SilentEngine() {
    auto link = std::make_unique<SilentLink>();
    // Raw pointer to the link the engine owns; valid while `command` holds it.
    silent = link.get();
    command.SetLink(Transport::kNetwork, std::move(link));
  }
  ConsoleState state;
  test::QueueNotifier notes;
  // Declared after state and notes, so both are constructed before command takes them.
  Command command{state, notes};
  SilentLink* silent = nullptr;
};

TEST(EngineTickets, ALinkClosedMidExchangeWakesTheWaiter) {
  SilentEngine e;
  Command& command = e.command;
  SilentLink* silent = e.silent;
  // Polling `sent` below is how the test knows the engine is waiting for a reply on this link.
  ASSERT_TRUE(command.OpenLink(Transport::kNetwork, ""));
  ASSERT_TRUE(Eventually([&] { return silent->sent > 0; }));
  const uint64_t seen = command.exchange_ends();
  // Closing from another thread while this thread waits; the wait must return true, so closing
  // counts as an exchange end.
  std::thread closer([&] { command.CloseLink(Transport::kNetwork); });
  EXPECT_TRUE(command.WaitExchangeEnd(seen, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  closer.join();
}

TEST(EngineClose, ClosingWhileAReplyIsAwaitedReturns) {
  SilentEngine e;
  Command& command = e.command;
  SilentLink* silent = e.silent;
  // Three open and close rounds; each must end with the engine thread stopped and transport back
  // to kNone, and the next round must be able to reopen.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(command.OpenLink(Transport::kNetwork, ""));
    ASSERT_TRUE(Eventually([&] { return silent->sent > round; }));
    command.CloseLink(Transport::kNetwork);  // the engine is inside its 50 s wait here
    EXPECT_FALSE(command.thread_running());
    EXPECT_EQ(e.state.transport, Transport::kNone);
  }
}

TEST(EngineClose, ShutdownWithoutEverOpeningALink) {
  ConsoleState state;
  test::QueueNotifier notes;
  Command command(state, notes);
  // Must return although no link was ever set up.
  command.Shutdown();
  SUCCEED();
}

}  // namespace
}  // namespace zorvan
