// Two rooms, each a session of its own, whose processors hang on one RS-485 line (IDs 3 and 5).
#include <algorithm>
#include <functional>
#include <future>
#include <iostream>

#include "bus_test_support.h"
#include "core/links/serial_bus.h"
#include "server/device_session.h"

namespace zorvan::bustest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename F>
bool Eventually(F&& condition, std::chrono::milliseconds bound = 60s) {
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

class Room {
 public:
  // `quick`: reconnects soon after a lost link (else with the service's own back-off).
  Room(const std::string& port, int id, std::shared_ptr<SerialBus> bus, bool quick = true) {
    SessionOptions o;
    o.link = Transport::kSerial;
    o.port = port;
    o.id = id;
    o.bus = std::move(bus);
    if (quick) {
      o.first_backoff = 100ms;
      o.max_backoff = 500ms;
    }
    o.sweep.share = 0;  // only the test's own traffic besides the meter polls
    session_ = std::make_unique<DeviceSession>(o, [](std::string) {});
    session_->Start();
  }
  ~Room() { session_->Stop(); }

  DeviceSession& session() { return *session_; }
  bool connected() const { return session_->link_state() == LinkState::kConnected; }
  // Submits a job; its reply comes through the future.
  std::future<Reply> Submit(DeviceSession::Job job) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    session_->Submit(
        std::move(job), [promise](Reply r) { promise->set_value(std::move(r)); },
        [](const TwinText& why, unsigned status) {
          Reply r;
          r.status = status;
          r.body = why.en;
          return r;
        });
    return future;
  }
  int16_t Shown(Region r, int ch, int field) {
    return session_->Read([&](ConsoleState& s) { return s.image.I16(r, ch, field); });
  }
  int16_t ShownInBank(int program, int ch) {
    return session_->Read(
        [&](ConsoleState& s) { return s.programs.Program(program).image.I16(Region::kOutput, ch, out_field::kGain); });
  }

 private:
  std::unique_ptr<DeviceSession> session_;
};

Reply Wait(std::future<Reply>& f) {
  if (f.wait_for(120s) != std::future_status::ready) {
    Reply none;
    none.status = 599;
    none.body = "no reply in time";
    return none;
  }
  return f.get();
}

DeviceSession::Job SetOutputGain(int ch, int16_t value) {
  return [=](JobContext& ctx) {
    const ChangeOutcome out = ctx.ChangeChannels([=](ConsoleState&, ParameterImage& next) -> std::optional<Reply> {
      next.SetI16(Region::kOutput, ch, out_field::kGain, value);
      return std::nullopt;
    });
    Reply r;
    r.status = out.kind == ChangeOutcome::kDone ? 200 : 500;
    r.body = ctx.failure().en;
    return r;
  };
}

DeviceSession::Job ReadBank() {
  return [](JobContext& ctx) {
    Reply r;
    r.status = ctx.ops().ReadAllPrograms() && ctx.Await(Note::kAllProgramsRead, 120s) ? 200 : 500;
    r.body = ctx.failure().en;
    return r;
  };
}

int16_t DeviceGain(DeviceServer& server, uint8_t id, int ch) {
  return server.device(id)->Memory().running.I16(Region::kOutput, ch, out_field::kGain);
}

bool IsBankRead(const Heard& h) { return h.command == cmd::kRead && h.block == kWholeChannelBlock; }
bool IsChannelWrite(const Heard& h) { return h.command == cmd::kWrite && (h.group == 1 || h.group == 2); }

struct TwoRooms {
  TwoRooms(std::vector<FaultRule> faults = {})
      : server(MarkedBus({3, 5}, dir / "line.log", std::move(faults))), bus(registry.Get(server->pty_path())),
        a(server->pty_path(), 3, bus), b(server->pty_path(), 5, bus) {}
  std::vector<Heard> heard() { return HeardRequests(dir / "line.log"); }

  TempFolder dir;
  std::unique_ptr<DeviceServer> server;
  SerialBusRegistry registry;
  std::shared_ptr<SerialBus> bus;
  Room a, b;
};

TEST(RoomsOnOneLine, BothConnectAndEachReadsItsOwnDevice) {
  TwoRooms t;
  ASSERT_TRUE(Eventually([&] { return t.a.connected() && t.b.connected(); }));
  EXPECT_EQ(t.a.Shown(Region::kOutput, 5, out_field::kGain), 103);
  EXPECT_EQ(t.b.Shown(Region::kOutput, 5, out_field::kGain), 105);
  EXPECT_EQ(t.bus->members(), 2);
}

TEST(RoomsOnOneLine, ALevelChangeGoesOutWhileTheOtherRoomReadsItsWholeBank) {
  TwoRooms t;
  ASSERT_TRUE(Eventually([&] { return t.a.connected() && t.b.connected(); }));
  auto bank = t.a.Submit(ReadBank());
  // The bank read is under way before the change is asked for.
  ASSERT_TRUE(Eventually([&] {
    const auto h = t.heard();
    return std::count_if(h.begin(), h.end(), IsBankRead) >= 3;
  }));
  auto change = t.b.Submit(SetOutputGain(2, 77));
  const Reply changed = Wait(change);
  EXPECT_EQ(changed.status, 200u) << changed.body;
  const Reply read = Wait(bank);
  ASSERT_EQ(read.status, 200u) << read.body;

  EXPECT_EQ(DeviceGain(*t.server, 5, 2), 77);
  EXPECT_NE(DeviceGain(*t.server, 3, 2), 77);
  EXPECT_EQ(t.b.Shown(Region::kOutput, 2, out_field::kGain), 77);
  // Room A's bank is device 3's, whole.
  EXPECT_EQ(t.a.ShownInBank(kProgramCount, 6), 203);

  // On the line: device 5's write lies between device 3's first and last bank reads.
  const auto h = t.heard();
  const auto first_bank = std::find_if(h.begin(), h.end(), IsBankRead);
  const auto last_bank = std::find_if(h.rbegin(), h.rend(), IsBankRead).base() - 1;
  const auto write = std::find_if(h.begin(), h.end(), [](const Heard& x) { return x.id == 5 && IsChannelWrite(x); });
  ASSERT_NE(write, h.end());
  EXPECT_EQ(last_bank->id, 3);
  EXPECT_EQ(last_bank->program, kProgramCount);
  EXPECT_LT(first_bank - h.begin(), write - h.begin());
  EXPECT_LT(write - h.begin(), last_bank - h.begin()) << "the level change waited for the whole bank";
  // Fair turns: while both rooms wanted the line, device 3 never had two requests in a row between
  // device 5's first read for the change and its write... more than the few device 5 itself needed.
  const auto b_start = std::find_if(first_bank, h.end(), [](const Heard& x) { return x.id == 5; });
  const long a_between = std::count_if(b_start, write, [](const Heard& x) { return x.id == 3; });
  const long b_between = std::count_if(b_start, write, [](const Heard& x) { return x.id == 5; });
  EXPECT_LE(a_between, b_between + 1) << "device 3 took more than its turns";
}

TEST(RoomsOnOneLine, ARoomWhoseDeviceIsGoneCostsTheOtherOnlyItsTimeOuts) {
  TwoRooms t;
  ASSERT_TRUE(Eventually([&] { return t.a.connected() && t.b.connected(); }));
  t.server->device(3)->SetPresent(false);
  auto change = t.b.Submit(SetOutputGain(3, 55));
  const Reply changed = Wait(change);
  EXPECT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(DeviceGain(*t.server, 5, 3), 55);
  EXPECT_NE(DeviceGain(*t.server, 3, 3), 55);
  ASSERT_TRUE(Eventually([&] { return !t.a.connected(); })) << "room A learns its device is gone";
  // B goes on working while A keeps trying to reconnect.
  auto again = t.b.Submit(SetOutputGain(3, 56));
  EXPECT_EQ(Wait(again).status, 200u);
  EXPECT_EQ(DeviceGain(*t.server, 5, 3), 56);
  EXPECT_TRUE(t.b.connected());

  // The device comes back: room A reconnects over the line it still shares.
  t.server->device(3)->SetPresent(true);
  ASSERT_TRUE(Eventually([&] { return t.a.connected(); }));
  EXPECT_EQ(t.a.Shown(Region::kOutput, 5, out_field::kGain), 103);
  EXPECT_EQ(t.b.session().connects(), 1u) << "room B never lost its link";
}

TEST(RoomsOnOneLine, ChangesOfBothRoomsAtOnceLandOnTheirOwnDevices) {
  TwoRooms t;
  ASSERT_TRUE(Eventually([&] { return t.a.connected() && t.b.connected(); }));
  for (int16_t round = 0; round < 3; ++round) {
    auto ca = t.a.Submit(SetOutputGain(4, static_cast<int16_t>(10 + round)));
    auto cb = t.b.Submit(SetOutputGain(4, static_cast<int16_t>(20 + round)));
    EXPECT_EQ(Wait(ca).status, 200u);
    EXPECT_EQ(Wait(cb).status, 200u);
    EXPECT_EQ(DeviceGain(*t.server, 3, 4), 10 + round);
    EXPECT_EQ(DeviceGain(*t.server, 5, 4), 20 + round);
    EXPECT_EQ(t.a.Shown(Region::kOutput, 4, out_field::kGain), 10 + round);
    EXPECT_EQ(t.b.Shown(Region::kOutput, 4, out_field::kGain), 20 + round);
  }
}

// Not checks: what one level change costs while the other room idles and while it reads its bank, printed
// for the record.
void MeasureLevelChanges(bool line_rate) {
  TempFolder dir;
  DeviceServerOptions o;
  o.ids = {3, 5};
  o.line_rate = line_rate;
  DeviceServer server(o);
  std::string error;
  ASSERT_TRUE(server.StartPty(&error)) << error;
  SerialBusRegistry registry;
  auto bus = registry.Get(server.pty_path());
  Room a(server.pty_path(), 3, bus, false), b(server.pty_path(), 5, bus, false);
  ASSERT_TRUE(Eventually([&] { return a.connected() && b.connected(); }, 120s));
  auto changes = [&](int count, const std::function<bool()>& go_on) {
    std::vector<double> ms;
    for (int16_t i = 0; i < count && go_on(); ++i) {
      const auto start = Clock::now();
      auto change = b.Submit(SetOutputGain(1, static_cast<int16_t>(30 + i)));
      EXPECT_EQ(Wait(change).status, 200u);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
  };
  auto print = [&](const char* what, const std::vector<double>& ms) {
    if (ms.empty()) return;
    std::cout << "level change acknowledged, " << what << (line_rate ? " (pty at 57600 baud)" : " (pty)") << ": "
              << ms.size() << " changes, min " << ms.front() << " ms, median " << ms[ms.size() / 2] << " ms, max "
              << ms.back() << " ms\n";
  };
  print("other room idle", changes(10, [] { return true; }));
  const uint64_t turns_before = bus->turns();
  const auto bank_start = Clock::now();
  auto bank = a.Submit(ReadBank());
  std::this_thread::sleep_for(100ms);  // the bank read under way; the numbers need no exact start
  const auto during = changes(10, [&] { return bank.wait_for(0s) != std::future_status::ready; });
  ASSERT_EQ(Wait(bank).status, 200u);
  print("other room reading its bank", during);
  std::cout << "bank read of room A with room B's changes: "
            << std::chrono::duration<double>(Clock::now() - bank_start).count() << " s, "
            << bus->turns() - turns_before << " exchanges on the line\n";
  // Room A's device goes away: its requests time out (then its reconnects' handshakes do) in turn with B's.
  server.device(3)->SetPresent(false);
  print("other room's device gone", changes(10, [] { return true; }));
}

TEST(RoomsOnOneLine, MeasureALevelChangeDuringABankRead) { MeasureLevelChanges(false); }
// Some 30 s at the line's own pace: run by hand (--gtest_also_run_disabled_tests).
TEST(RoomsOnOneLine, DISABLED_MeasureALevelChangeDuringABankReadAtLineRate) { MeasureLevelChanges(true); }

}  // namespace
}  // namespace zorvan::bustest
