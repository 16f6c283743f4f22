// A venue of rooms in one service: routing by room, tokens limited to rooms, events by room, scheduled
// backups on a fake clock, restore and compare, drift from the reference scene, the audit trail, actions on
// several rooms and a reread venue file.
#include <array>
#include <atomic>
#include <set>
#include <filesystem>
#include <fstream>

#include "core/operations/parameter_files.h"
#include "core/protocol/meter_reading.h"
#include "device/device_fleet.h"
#include "server/api.h"
#include "server/rooms/venue_config.h"
#include "server_support.h"

namespace zorvan::servertest {
namespace {

namespace fs = std::filesystem;

// Sets up a venue of several rooms. Three simulated network devices stand ready for rooms, each
// test gets its own data folder, and a clock only the test moves drives the service's scheduled
// work. Rooms are named per test through Setup and started through Start.
class VenueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the folder path keeps each test's data apart. Removing the folder first
    // drops whatever an earlier run of the same test left there.
    dir = fs::temp_directory_path() / ("zorvan-venue-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Tests refer to the devices by position, 0 to 2. A room is only tied to a device through
    // Setup.
    for (int k = 0; k < 3; ++k) {
      DeviceServerOptions o;
      o.turnaround_ms = 0;
      o.ids = {1};
      devices.push_back(std::make_unique<DeviceServer>(o));
      std::string error;
      ASSERT_TRUE(devices.back()->Init(&error)) << error;
      ASSERT_TRUE(devices.back()->StartTcp("127.0.0.1", 0, false, &error)) << error;
    }
  }
  void TearDown() override {
    if (service) service->Stop();
    service.reset();
    for (auto& d : devices) d->Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Only the room "hall" gets an English and a Chinese name; any other room is named by its id,
  // with no Chinese name. The short backoffs let a dropped link reconnect quickly.
  RoomSetup Setup(const std::string& id, int device) {
    RoomSetup s;
    s.id = id;
    s.name_en = id == "hall" ? "Great Hall" : id;
    s.name_zh = id == "hall" ? "大厅" : "";
    s.session.link = Transport::kNetwork;
    s.session.port = "127.0.0.1:" + std::to_string(devices[device]->tcp_port());
    s.session.first_backoff = 100ms;
    s.session.max_backoff = 500ms;
    return s;
  }
  // Returns only after every room's session reports connected. Passing data = false leaves the
  // data folder unset.
  void Start(std::vector<RoomSetup> rooms, bool data = true) {
    ZorvandOptions o;
    o.rooms = std::move(rooms);
    o.server.port = 0;
    o.token = kToken;
    if (data) o.data_dir = (dir / "data").string();
    // The worker never ticks by itself: the test moves the clock and ticks.
    o.ops.now = [this] { return now.load(); };
    o.ops.tick = std::chrono::hours(24);
    // Service log lines are dropped.
    o.log = [](const std::string&) {};
    if (configure) configure(o);
    service = std::make_unique<Service>(o);
    std::string error;
    ASSERT_TRUE(service->Start(error)) << error;
    for (const auto& room : service->venue().rooms())
      ASSERT_TRUE(WaitUntil([&] { return room->session().link_state() == LinkState::kConnected; })) << room->id();
  }
  // Reads the raw stored gain of input channel ch (counted from 0) from a device's running image.
  // In these tests an untouched gain reads 300, and each 0.1 dB lowers it by one: -3.5 dB gives
  // 300 - 35 = 265, and -7 dB gives 230.
  int16_t Gain(int device, Region r, int ch) {
    return devices[device]->primary().Memory().running.I16(r, ch, in_field::kGain);
  }

  fs::path dir;
  std::vector<std::unique_ptr<DeviceServer>> devices;
  std::unique_ptr<Service> service;
  std::function<void(ZorvandOptions&)> configure;
  // The clock starts 20000 days past the system clock's epoch and only moves when a test adds
  // hours or seconds to it.
  std::atomic<std::chrono::system_clock::time_point> now{std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000))};
};

TEST_F(VenueTest, RequestsReachTheirRoomAndEventsNameIt) {
  Start({Setup("hall", 0), Setup("foyer", 1)});
  const uint16_t port = service->port();
  // Both listeners are opened before any change. The constructor reads the greeting, so each
  // listener hears everything that follows; the first is limited to foyer by the rooms query.
  Events foyer_only(port, kToken, "&meters=off&rooms=foyer");
  Events all(port, kToken, "&meters=off");

  const Response rooms = Get(port, "/api/v1/rooms");
  ASSERT_EQ(rooms.status, 200u) << rooms.body;
  const json list = rooms.Json()["rooms"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "hall");
  EXPECT_EQ(list[0]["name"]["zh"], "大厅");
  EXPECT_EQ(list[0]["link"], "connected");
  EXPECT_EQ(list[1]["mutes"]["out3"], false);

  // The gain is sent as a string. Hall's in2 is channel index 1 on device 0, and foyer's device
  // stays at 300.
  const Response patch = Request(port, http::verb::patch, "/api/v1/rooms/hall/channels/in2", R"({"gain":"-3.5"})");
  ASSERT_EQ(patch.status, 200u) << patch.body;
  EXPECT_EQ(Gain(0, Region::kInput, 1), 300 - 35);
  EXPECT_EQ(Gain(1, Region::kInput, 1), 300) << "the other room's device is untouched";
  EXPECT_EQ(Get(port, "/api/v1/rooms/hall/channels/in2").Json()["params"]["gain"]["text"], "-3.5dB");
  EXPECT_EQ(Get(port, "/api/v1/rooms/foyer/channels/in2").Json()["params"]["gain"]["text"], "0.0dB");

  // The all-rooms listener tags the event with the room and the channel that was patched.
  const auto seen = all.Next("channel");
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["room"], "hall");
  EXPECT_EQ((*seen)["channel"], "in2");

  ASSERT_EQ(Request(port, http::verb::patch, "/api/v1/rooms/foyer/channels/out1", R"({"on":"off"})").status, 200u);
  const auto foyer = foyer_only.Next("channel");
  ASSERT_TRUE(foyer);
  EXPECT_EQ((*foyer)["room"], "foyer") << "a listener of one room hears nothing of the others";

  // Which room a plain path means is not to be guessed in a venue of several.
  const Response plain = Get(port, "/api/v1/channels/in2");
  // Once there are two rooms, a path with no room is refused as room_needed. An unknown room gets
  // no_such_room, and an empty token gets 401 even on a valid room path.
  EXPECT_EQ(plain.status, 404u);
  EXPECT_EQ(plain.Json()["error"]["code"], "room_needed");
  const Response none = Get(port, "/api/v1/rooms/attic/channels/in2");
  EXPECT_EQ(none.status, 404u);
  EXPECT_EQ(none.Json()["error"]["code"], "no_such_room");
  EXPECT_EQ(Request(port, http::verb::get, "/api/v1/rooms/hall/channels/in2", "", "").status, 401u);
}

TEST_F(VenueTest, AnOverviewHearsEachRoomsLoudestLevelsWithoutMeters) {
  Start({Setup("hall", 0), Setup("foyer", 1)});
  // This asks for activity with meters turned off. The loop skips other event types but fails on
  // any meters event, or when 15 s pass with no event at all, until both rooms have reported
  // activity.
  Events overview(service->port(), kToken, "&meters=off&activity=on");
  std::set<std::string> rooms;
  while (rooms.size() < 2) {
    const auto e = overview.NextAny(15s);
    ASSERT_TRUE(e) << "every room's activity within its period; heard from " << rooms.size();
    ASSERT_NE((*e)["type"], "meters") << "no meters were asked for";
    if ((*e)["type"] != "activity") continue;
    EXPECT_FALSE(e->contains("seq")) << "a passing reading is neither numbered nor replayed";
    for (const char* side : {"in", "out"})
      EXPECT_TRUE((*e)[side].is_null() || ((*e)[side] >= -60 && (*e)[side] <= 20)) << *e;
    rooms.insert((*e)["room"].get<std::string>());
  }
}

// Inputs sit at indexes 0 to kChannels-1 and outputs come after them, so levels[kChannels + 7] is
// output 8. With every byte zero, both sides are null.
TEST(ActivityEventTest, TheLoudestChannelOfEachSideOrNullWhenAllAreQuiet) {
  std::array<uint8_t, kMeterCount> levels{};
  json e = json::parse(ActivityEvent(levels));
  EXPECT_TRUE(e["in"].is_null()) << e;
  EXPECT_TRUE(e["out"].is_null()) << e;
  // A loud input and a quieter one, and one loud output: each side its own loudest.
  levels[2] = 0x08;
  levels[5] = 0x03;
  levels[kChannels + 7] = 0x06;
  e = json::parse(ActivityEvent(levels));
  EXPECT_EQ(e["type"], "activity");
  EXPECT_EQ(e["in"], *ReadMeter(0x08, Region::kInput).db) << e;
  EXPECT_EQ(e["out"], *ReadMeter(0x06, Region::kOutput).db) << e;
  // This keeps the case meaningful: 0x08 reads louder than 0x03, so the input value can only match
  // if it came from levels[2] and not levels[5].
  EXPECT_GT(*ReadMeter(0x08, Region::kInput).db, *ReadMeter(0x03, Region::kInput).db);
}

TEST_F(VenueTest, ATokenLimitedToRoomsReachesOnlyThose) {
  const fs::path tokens = dir / "tokens";
  {
    std::ofstream f(tokens);
    // The first line is an installer token with no room limit. The second is an operator token
    // limited to foyer by rooms=foyer.
    f << "admin installer " << kToken << "\nfoyer-panel operator foyer-secret-0123456789 rooms=foyer\n";
  }
  fs::permissions(tokens, fs::perms::owner_read | fs::perms::owner_write);
  configure = [&](ZorvandOptions& o) {
    // Clearing the plain token leaves the token file as the only source of tokens.
    o.token.clear();
    o.token_file = tokens.string();
  };
  Start({Setup("hall", 0), Setup("foyer", 1)});
  const uint16_t port = service->port();
  const std::string secret = "foyer-secret-0123456789";

  const Response hall = Request(port, http::verb::patch, "/api/v1/rooms/hall/channels/in1", R"({"gain":"-1"})", secret);
  // The refused patch never reaches hall's device, whose gain stays at 300.
  EXPECT_EQ(hall.status, 403u) << hall.body;
  EXPECT_EQ(hall.Json()["error"]["code"], "room_forbidden");
  EXPECT_EQ(Gain(0, Region::kInput, 0), 300);
  EXPECT_EQ(Request(port, http::verb::patch, "/api/v1/rooms/foyer/channels/in1", R"({"gain":"-1"})", secret).status, 200u);
  // The room list is filtered down to the rooms this token reaches.
  const json rooms = Request(port, http::verb::get, "/api/v1/rooms", "", secret).Json()["rooms"];
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0]["id"], "foyer");
  // Its events socket cannot ask for a room it does not reach.
  EXPECT_EQ(Request(port, http::verb::get, "/api/v1/audit", "", secret).status, 403u);
}

TEST_F(VenueTest, ScheduledBackupsAreKeptRestoredAndCompared) {
  // Only hall is given the schedule: every six hours, keeping two backups.
  BackupSchedule every6h;
  every6h.every = std::chrono::hours(6);
  every6h.keep = 2;
  RoomSetup hall = Setup("hall", 0);
  hall.backup = every6h;
  Start({hall, Setup("foyer", 1)});
  const uint16_t port = service->port();
  auto backups = [&] { return Get(port, "/api/v1/rooms/hall/backups").Json()["backups"]; };

  // The first tick makes a backup because none exists yet. A second tick without moving the clock
  // must not make another one.
  service->ops()->Tick();
  ASSERT_TRUE(WaitUntil([&] { return backups().size() == 1; }));
  EXPECT_EQ(Get(port, "/api/v1/rooms/foyer/backups").Json()["backups"].size(), 0u) << "foyer has no schedule";
  service->ops()->Tick();
  // An absence cannot be waited for, so the test sleeps 200 ms to let a backup that was wrongly
  // started show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(backups().size(), 1u) << "not due again before six hours";

  // Program 5 changes between the two backups.
  ASSERT_EQ(Request(port, http::verb::patch, "/api/v1/rooms/hall/channels/in4", R"({"gain":"-6"})").status, 200u);
  ASSERT_EQ(Request(port, http::verb::put, "/api/v1/rooms/hall/programs/5", R"({"name":"Plenary"})").status, 200u);
  // Six hours on, the hall is due again. The changes made in between are what the two backups
  // differ by.
  now = now.load() + std::chrono::hours(6);
  service->ops()->Tick();
  ASSERT_TRUE(WaitUntil([&] { return backups().size() == 2; }));
  const json two = backups();
  // The list puts the newest first, so two[0] is the backup just made.
  const int64_t newer = two[0]["id"], older = two[1]["id"];
  EXPECT_EQ(two[0]["trigger"], "schedule");
  EXPECT_EQ(two[0]["ok"], true);

  // The PUT stored the running image, with in4 at -6 dB, as program 5 named Plenary. So comparing
  // older with newer finds exactly that program, with b being the newer side.
  const json diff = Get(port, "/api/v1/rooms/hall/backups/" + std::to_string(older) + "/diff?with=" + std::to_string(newer)).Json();
  ASSERT_EQ(diff["programs"].size(), 1u) << diff.dump();
  EXPECT_EQ(diff["programs"][0]["program"], 5);
  EXPECT_EQ(diff["programs"][0]["b_name"], "Plenary");
  bool gain_row = false;
  for (const json& row : diff["programs"][0]["rows"]) gain_row |= row["channel"] == "in4" && row["b"] == "-6.0dB";
  EXPECT_TRUE(gain_row) << diff.dump();

  // The download is a bank file the console reads.
  const Response file = Get(port, "/api/v1/rooms/hall/backups/" + std::to_string(newer));
  ASSERT_EQ(file.status, 200u);
  BankContent bank;
  // The downloaded body must decode as a bank file of the S edition.
  ASSERT_TRUE(DecodeBank(Edition::kS, std::span(reinterpret_cast<const uint8_t*>(file.body.data()), file.body.size()), bank));

  // Restoring the older backup takes a restore point first and writes the older program 5 back.
  const Response restore = Request(port, http::verb::post, "/api/v1/rooms/hall/backups/" + std::to_string(older) + "/restore");
  ASSERT_EQ(restore.status, 200u) << restore.body;
  EXPECT_TRUE(restore.Json().contains("restore_point"));
  EXPECT_EQ(devices[0]->primary().Memory().programs.Program(5).image.I16(Region::kInput, 3, in_field::kGain), 300);

  // Retention: keep 2 of the scheduled and restore-point ones.
  now = now.load() + std::chrono::hours(6);
  service->ops()->Tick();
  ASSERT_TRUE(WaitUntil([&] { return backups().size() >= 2 && backups()[0]["time"] != two[0]["time"] && backups().size() <= 2; }))
      << backups().dump();
}

TEST_F(VenueTest, DriftFromTheReferenceRaisesAnAlarmUntilAccepted) {
  // The reference is the device's program as it starts.
  const fs::path reference = dir / "hall.dia1s";
  {
    SceneContent scene;
    scene.image = devices[0]->primary().Memory().running;
    const auto bytes = EncodeScene(Edition::kS, scene);
    std::ofstream(reference, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  RoomSetup hall = Setup("hall", 0);
  hall.reference = reference.string();
  Start({hall});
  const uint16_t port = service->port();
  Events events(port, kToken, "&meters=off");
  service->ops()->Tick();
  EXPECT_EQ(Get(port, "/api/v1/rooms/hall/drift").Json()["rows"].size(), 0u);

  // Another controller changes the device; the service reads it back.
  DeviceMemory m = devices[0]->primary().Memory();
  // The device memory is changed directly, bypassing the service, to simulate another controller.
  // Output 3 (index 2) becomes 300 - 120, which reads -12.0 dB.
  m.running.SetI16(Region::kOutput, 2, out_field::kGain, 300 - 120);
  devices[0]->primary().SetMemory(m);
  // With a single room, the plain path with no room is accepted, unlike in a venue of two rooms.
  ASSERT_EQ(Request(port, http::verb::post, "/api/v1/device/refresh").status, 200u);
  // Five seconds on, a tick runs the drift check against the state that was just re-read.
  now = now.load() + std::chrono::seconds(5);
  service->ops()->Tick();
  std::optional<json> drift;
  // Skips drift events that report zero rows, such as one from the start-up tick. The loop ends
  // empty if no event comes in time.
  while ((drift = events.Next("drift")) && (*drift)["rows"] == 0) {
  }
  ASSERT_TRUE(drift);
  EXPECT_EQ((*drift)["room"], "hall");
  EXPECT_GE((*drift)["rows"].get<int>(), 1);
  const json rows = Get(port, "/api/v1/rooms/hall/drift").Json()["rows"];
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0]["channel"], "out3");
  EXPECT_EQ(rows[0]["device"], "-12.0dB");
  json room = Get(port, "/api/v1/rooms").Json()["rooms"][0];
  ASSERT_EQ(room["alarms"].size(), 1u);
  EXPECT_EQ(room["alarms"][0]["kind"], "drift");

  // Accepting the drift makes the device's state the reference. This clears the alarm and brings
  // the drift rows to 0.
  ASSERT_EQ(Request(port, http::verb::post, "/api/v1/rooms/hall/drift/accept").status, 200u);
  room = Get(port, "/api/v1/rooms").Json()["rooms"][0];
  EXPECT_TRUE(room["alarms"].empty()) << room.dump();
  EXPECT_EQ(room["drift"]["rows"], 0);

  const json audit = Get(port, "/api/v1/audit?room=hall").Json()["entries"];
  bool raised = false, accepted = false;
  for (const json& e : audit) {
    raised |= e["change"] == "alarm drift raised";
    // The accept is logged as a reference scene change made by the token.
    accepted |= e["change"] == "reference scene" && e["who"] == "token";
  }
  EXPECT_TRUE(raised && accepted) << audit.dump();
}

TEST_F(VenueTest, TheAuditTrailKeepsWhoChangedWhatFromWhatToWhat) {
  Start({Setup("hall", 0), Setup("foyer", 1)});
  const uint16_t port = service->port();
  ASSERT_EQ(Request(port, http::verb::patch, "/api/v1/rooms/hall/channels/in2", R"({"gain":"-3.5"})").status, 200u);
  ASSERT_EQ(Request(port, http::verb::patch, "/api/v1/rooms/foyer/channels/in1", R"({"gain":"-1"})").status, 200u);
  // Each room logs its own change, so filtering by hall leaves just one entry, with the value
  // before and after as text.
  const json page = Get(port, "/api/v1/audit?room=hall&limit=10").Json();
  ASSERT_EQ(page["entries"].size(), 1u) << page.dump();
  const json e = page["entries"][0];
  EXPECT_EQ(e["room"], "hall");
  EXPECT_EQ(e["who"], "token");
  EXPECT_EQ(e["peer"], "127.0.0.1");
  EXPECT_EQ(e["change"], "in2 gain");
  EXPECT_EQ(e["from"], "0.0dB");
  EXPECT_EQ(e["to"], "-3.5dB");
  // A from value that cannot be read is refused with 400 rather than ignored. With no filter, the
  // entries of both rooms come back.
  EXPECT_EQ(Get(port, "/api/v1/audit?from=nonsense").status, 400u);
  EXPECT_EQ(Get(port, "/api/v1/audit").Json()["entries"].size(), 2u);
}

TEST_F(VenueTest, AnActionOnSeveralRoomsReportsEachRoom) {
  Start({Setup("hall", 0), Setup("foyer", 1)});
  const uint16_t port = service->port();
  // The unknown room attic does not stop the others. The reply is still 200, with one result per
  // room in request order, and attic's result is 404.
  const Response r = Request(port, http::verb::post, "/api/v1/rooms/actions", R"({"rooms":["hall","foyer","attic"],"action":"mute"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json results = r.Json()["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["ok"], true);
  EXPECT_EQ(results[1]["ok"], true);
  EXPECT_EQ(results[2]["status"], 404);
  for (int d = 0; d < 2; ++d)
    for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(devices[d]->primary().Memory().running.U8(Region::kOutput, ch, out_field::kOn), 0);
  const json rooms = Get(port, "/api/v1/rooms").Json()["rooms"];
  EXPECT_EQ(rooms[1]["mutes"]["out8"], true);

  // A scene needs an installer everywhere; an unknown action is refused whole.
  EXPECT_EQ(Request(port, http::verb::post, "/api/v1/rooms/actions", R"({"rooms":["hall"],"action":"explode"})").status, 400u);
}

TEST_F(VenueTest, BackingUpMoreRoomsThanRunAtOnceStoresEveryOneAndLiveControlGoesOn) {
  // Twelve rooms: a few are backed up at a time, the others wait their turn, and every one is stored.
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  // Twelve devices each get a room r0 to r11. Setup(…, 0) supplies only the defaults, and the port
  // is then replaced with that device's own.
  DeviceFleet fleet(o, 12);
  std::string error;
  ASSERT_TRUE(fleet.Init(&error) && fleet.StartTcp("127.0.0.1", 0, false, &error)) << error;
  std::vector<RoomSetup> rooms;
  json ids = json::array();
  for (size_t i = 0; i < fleet.size(); ++i) {
    RoomSetup r = Setup("r" + std::to_string(i), 0);
    r.session.port = "127.0.0.1:" + std::to_string(fleet.port(i));
    rooms.push_back(std::move(r));
    ids.push_back("r" + std::to_string(i));
  }
  Start(std::move(rooms));
  const uint16_t port = service->port();
  Response all;
  // The backup action for all twelve rooms runs on its own thread while the main thread patches
  // r11. The patch must succeed while backups are running or waiting, and the thread is joined
  // before anything is checked.
  std::thread backups([&] {
    all = Request(port, http::verb::post, "/api/v1/rooms/actions", json{{"rooms", ids}, {"action", "backup"}}.dump());
  });
  // A change in a room whose backup may be waiting still goes through.
  const Response change = Request(port, http::verb::patch, "/api/v1/rooms/r11/channels/in1", R"({"gain": -7})");
  backups.join();
  EXPECT_EQ(change.status, 200u) << change.body;
  // -7 dB gives 300 - 70 = 230.
  EXPECT_EQ(fleet.device(11).Memory().running.I16(Region::kInput, 0, in_field::kGain), 230);
  ASSERT_EQ(all.status, 200u) << all.body;
  const json results = all.Json()["results"];
  ASSERT_EQ(results.size(), 12u);
  // Each room's result is 201, and each room then lists exactly one backup.
  for (const json& r : results) EXPECT_EQ(r["status"], 201) << r;
  for (size_t i = 0; i < fleet.size(); ++i) {
    const json list = Get(port, "/api/v1/rooms/r" + std::to_string(i) + "/backups").Json();
    EXPECT_EQ(list["backups"].size(), 1u) << "r" << i << ": " << list;
  }
  // The fleet is local to the test and goes away when the test body ends, before TearDown runs. So
  // the service is stopped here, while its devices still exist.
  service->Stop();
  service.reset();
  fleet.Stop();
}

TEST_F(VenueTest, ARereadVenueFileAddsAndRemovesRoomsAndLeavesTheOthersRunning) {
  const fs::path file = dir / "venue.toml";
  // Writes the first `rooms` of hall, foyer and annex, each on the device at its own index, with
  // backups off. Each call replaces the whole file.
  auto write = [&](int rooms) {
    std::ofstream f(file);
    const char* ids[] = {"hall", "foyer", "annex"};
    for (int k = 0; k < rooms; ++k)
      f << "[[room]]\nid = \"" << ids[k] << "\"\nlink = \"tcp://127.0.0.1:" << devices[k]->tcp_port() << "\"\nbackup = \"off\"\n";
  };
  write(2);
  VenueConfig config;
  std::vector<ConfigError> errors;
  ASSERT_TRUE(LoadVenueConfig(file.string(), config, errors));
  // Passing the file name lets ReloadConfig read the file again. The config read here only serves
  // the first start.
  configure = [&](ZorvandOptions& o) {
    o.config_file = file.string();
    o.config = config;
  };
  Start(RoomSetups(config));
  auto hall = service->venue().Find("hall");
  // The connect count is saved so the test can later show that the reload did not reconnect hall.
  const uint64_t connects = hall->session().connects();

  write(3);
  std::string error;
  ASSERT_TRUE(service->ReloadConfig(error)) << error;
  ASSERT_TRUE(WaitUntil([&] {
    auto annex = service->venue().Find("annex");
    return annex && annex->session().link_state() == LinkState::kConnected;
  }));
  // An unchanged room keeps the same room object, and its session never reconnects.
  EXPECT_EQ(service->venue().Find("hall"), hall) << "an unchanged room keeps its session";
  EXPECT_EQ(hall->session().connects(), connects);

  // A file with a mistake leaves the venue as it is.
  std::ofstream(file) << "[[room]]\nid = \"Bad Id\"\n";
  // The failed reload leaves all three rooms in place, and the error names the file.
  EXPECT_FALSE(service->ReloadConfig(error));
  EXPECT_NE(error.find("venue.toml:"), std::string::npos) << error;
  EXPECT_EQ(service->venue().RoomIds().size(), 3u);

  write(1);
  // Cutting the file to one room removes foyer and annex, and their paths then answer 404.
  ASSERT_TRUE(service->ReloadConfig(error)) << error;
  EXPECT_EQ(service->venue().RoomIds(), std::vector<std::string>{"hall"});
  EXPECT_EQ(Get(service->port(), "/api/v1/rooms/foyer/device").status, 404u);
}

}  // namespace
}  // namespace zorvan::servertest

namespace zorvan::servertest {
namespace {

TEST_F(VenueTest, RoomsOnOneRs485BusAndOnTheNetworkWorkSideBySide) {
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  o.ids = {3, 5};
  // One simulated server on a pseudo terminal holds devices 3 and 5. Two rooms share that serial
  // port and tell the devices apart by id, while hall stays on the network.
  DeviceServer bus(o);
  std::string error;
  ASSERT_TRUE(bus.Init(&error)) << error;
  ASSERT_TRUE(bus.StartPty(&error)) << error;
  auto on_bus = [&](const std::string& id, int device_id) {
    RoomSetup s;
    s.id = id;
    s.session.link = Transport::kSerial;
    s.session.port = bus.pty_path();
    s.session.id = device_id;
    s.session.first_backoff = 100ms;
    s.session.max_backoff = 500ms;
    return s;
  };
  Start({on_bus("east", 3), on_bus("west", 5), Setup("hall", 0)});
  const uint16_t port = service->port();
  ASSERT_EQ(Request(port, http::verb::patch, "/api/v1/rooms/east/channels/in1", R"({"gain":"-1"})").status, 200u);
  ASSERT_EQ(Request(port, http::verb::patch, "/api/v1/rooms/west/channels/in1", R"({"gain":"-2"})").status, 200u);
  ASSERT_EQ(Request(port, http::verb::patch, "/api/v1/rooms/hall/channels/in1", R"({"gain":"-3"})").status, 200u);
  // Each gain reached only its own room's device: -1, -2 and -3 dB give 290, 280 and 270.
  EXPECT_EQ(bus.device(3)->Memory().running.I16(Region::kInput, 0, in_field::kGain), 290);
  EXPECT_EQ(bus.device(5)->Memory().running.I16(Region::kInput, 0, in_field::kGain), 280);
  EXPECT_EQ(Gain(0, Region::kInput, 0), 270);

  // One device on the bus taken away: its room is lost, the other keeps working.
  bus.device(3)->SetPresent(false);
  ASSERT_TRUE(WaitUntil([&] { return service->venue().Find("east")->session().link_state() != LinkState::kConnected; }, 60s));
  ASSERT_EQ(Request(port, http::verb::patch, "/api/v1/rooms/west/channels/in1", R"({"gain":"-4"})").status, 200u);
  EXPECT_EQ(bus.device(5)->Memory().running.I16(Region::kInput, 0, in_field::kGain), 260);
  bus.device(3)->SetPresent(true);
  ASSERT_TRUE(WaitUntil([&] { return service->venue().Find("east")->session().link_state() == LinkState::kConnected; }, 60s));
  // The bus is local to the test, so the service is stopped before the bus goes away at the end of
  // the test body.
  service->Stop();
  service.reset();
  bus.Stop();
}

}  // namespace
}  // namespace zorvan::servertest
