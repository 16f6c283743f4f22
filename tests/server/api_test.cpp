// zorvand's API end to end against the simulated device over TCP and the RS-485 pseudo-terminal.
#include <gtest/gtest.h>

#include <set>

#include "core/operations/locks.h"
#include "core/operations/parameter_files.h"
#include "server_support.h"

namespace zorvan::servertest {
namespace {

// Drives the zorvand HTTP API end to end. Each test starts the service against a simulated device
// held by the ServiceTest fixture, sends requests through Request or Get, and checks both the JSON
// answers and the simulated device's memory, read back through primary().Memory(). Device state
// that must be present at connect time, such as locks, names or link groups, is written with
// SetMemory before StartService is called, so the service finds it on its first read. Events opens
// the events socket, and its Next waits for the next message of a given type, so tests can check
// that listeners see each change. The derived fixtures swap in a J edition device or a two-device
// RS-485 bus in their SetUp, before any test body runs.
TEST_F(ServiceTest, TokenIsNeededEverywhereButTheHealthCheck) {
  StartService();
  // The health check is sent with an empty token and still answers 200, together with the link
  // state.
  Response r = Request(port(), http::verb::get, "/api/v1/health", "", "");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.Json()["link"], "connected");
  // The three refused tokens each miss in a different way: no token at all, a wrong one, and the
  // right one with one character added, so matching only a prefix would not pass.
  for (const std::string& token : {std::string(), std::string("wrong-token-0123456789abcdef"), std::string(kToken) + "x"}) {
    r = Request(port(), http::verb::get, "/api/v1/device", "", token);
    EXPECT_EQ(r.status, 401u) << token;
    EXPECT_EQ(r.Json()["error"]["code"], "unauthorized");
  }
  // The query token is for the events socket only.
  r = Request(port(), http::verb::get, std::string("/api/v1/device?token=") + kToken, "", "");
  EXPECT_EQ(r.status, 401u);
  // Get sends the fixture's token, so only here is the device description expected.
  r = Get(port(), "/api/v1/device");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json d = r.Json();
  EXPECT_EQ(d["version"], "S-DV1.10");
  EXPECT_EQ(d["edition"], "S");
  EXPECT_EQ(d["link"], "connected");
  // The device lists 30 programs, which is why program 31 is refused in the programs test.
  EXPECT_EQ(d["programs"].size(), 30u);
  EXPECT_EQ(Get(port(), "/api/v1/nothing").status, 404u);
  // A known path with the wrong verb gives 405, unlike the unknown path just above, which gives
  // 404.
  EXPECT_EQ(Request(port(), http::verb::post, "/api/v1/device").status, 405u);
}

TEST_F(ServiceTest, ChannelChangesAreAnsweredOnceTheDeviceHasThem) {
  StartService();
  // One request mixes a number, an on/off given as a boolean, a name, and EQ fields given as text.
  // The answer shows each value as the device now holds it, so eq1.freq sent as "150" comes back
  // as the number 150.
  Response r = Request(port(), http::verb::patch, "/api/v1/channels/in2",
                       R"({"gain": -3.5, "on": false, "name": "Podium", "eq1.type": "Lo_Shf", "eq1.freq": "150"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json p = r.Json()["params"];
  EXPECT_EQ(p["gain"]["text"], "-3.5dB");
  EXPECT_EQ(p["gain"]["value"], -3.5);
  EXPECT_EQ(p["gain"]["unit"], "dB");
  EXPECT_EQ(p["on"]["value"], "off");
  EXPECT_EQ(p["eq1.freq"]["value"], 150);
  const DeviceMemory m = device->primary().Memory();
  // Gain is stored as 300 plus ten times the dB value, as the other tests also show (-6 gives 240,
  // 6 gives 360). So -3.5 dB is 300 - 35 = 265. Channel in2 is input record 1 because records are
  // zero-based.
  EXPECT_EQ(m.running.I16(Region::kInput, 1, in_field::kGain), 265);
  EXPECT_EQ(m.running.U8(Region::kInput, 1, in_field::kOn), 0);
  // The name is read from the first eight bytes of the input record.
  EXPECT_EQ(FieldToText(m.running.Record(Region::kInput, 1), 8), "Podium");
  // The master is the whole side's, as in zorvanctl.
  r = Request(port(), http::verb::patch, "/api/v1/channels/out1", R"({"master": "OFF"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  // The master lands in output record 6, not in out1's own record 0, since it belongs to the whole
  // output side.
  EXPECT_EQ(device->primary().Memory().running.I16(Region::kOutput, 6, out_field::kMaster), 0);
  r = Get(port(), "/api/v1/channels");
  ASSERT_EQ(r.status, 200u);
  // The listing covers all 16 channels with in1 first, so index 1 is in2.
  EXPECT_EQ(r.Json()["channels"].size(), 16u);
  EXPECT_EQ(r.Json()["channels"][1]["params"]["name"]["value"], "Podium");
}

TEST_F(ServiceTest, BadRequestsChangeNothingAndSayWhyInTheClientsLanguage) {
  StartService();
  // Each case is a PATCH target and body, paired with the HTTP status and the error code it must
  // bring back.
  struct Case {
    const char* target;
    const char* body;
    unsigned status;
    const char* code;
  } cases[] = {
      {"/api/v1/channels/in2", R"({"eq1.gain": 3, "gain": 99})", 422, "out_of_range"},
      {"/api/v1/channels/in2", R"({"gain": "loud"})", 422, "bad_value"},
      {"/api/v1/channels/in2", "{\"name\": \"Mic \xF0\x9F\x8E\xA4\"}", 422, "bad_value"},  // not in GBK
      {"/api/v1/channels/in2", R"({"eq9.gain": 1})", 400, "unknown_param"},
      {"/api/v1/channels/in2", R"({"gain": [1]})", 400, "bad_value"},
      {"/api/v1/channels/in2", R"({"gain": )", 400, "bad_json"},
      {"/api/v1/channels/in2", R"([1, 2])", 400, "bad_json"},
      {"/api/v1/channels/in2", R"({})", 400, "nothing_to_change"},
      {"/api/v1/channels/in9", R"({"gain": 1})", 404, "no_such_channel"},
      // Never cut: the limit comes with the refusal; and nothing of a request goes in when one part is refused.
      {"/api/v1/channels/in2", R"({"gain": -5, "name": "ABCDEFGHI"})", 422, "too_long"},
      {"/api/v1/channels/in2", R"({"gain": {"toggle": true}})", 422, "bad_value"},
      {"/api/v1/channels/in2", R"({"name": {"by": 1}})", 422, "bad_value"},
      {"/api/v1/channels/in2", R"({"gain": {"by": "up"}})", 400, "bad_value"},
      {"/api/v1/channels/in2", R"({"gain": {"by": 1, "toggle": true}})", 400, "bad_value"},
      {"/api/v1/channels/in2", R"({"link": "Z"})", 422, "bad_value"},
      {"/api/v1/channels/in2", R"({"comp.ratio": "12.3:1"})", 422, "bad_value"},
      {"/api/v1/channels/in2", R"({"agc.threshold": 30})", 422, "out_of_range"},
      {"/api/v1/channels/in2", R"({"out9.level": -6})", 400, "unknown_param"},
      {"/api/v1/channels/out2", R"({"noise_gate": -40})", 400, "unknown_param"},  // outputs have no gate
      {"/api/v1/channels/in2", R"({"lim.threshold": -6})", 400, "unknown_param"},  // inputs have no limiter
  };
  // This copy of the memory is compared after all the cases have run. The first case pairs a valid
  // eq1.gain with an out-of-range gain, and the nine-character name case carries a valid gain, so
  // a request applied only in part would show up here.
  const DeviceMemory before = device->primary().Memory();
  for (const auto& c : cases) {
    const Response r = Request(port(), http::verb::patch, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    EXPECT_EQ(r.Json()["error"]["code"], c.code) << c.body;
  }
  EXPECT_TRUE(device->primary().Memory().running == before.running) << "a refused request changes nothing";
  // The range comes with the refusal, in the client's language.
  Response r = Request(port(), http::verb::patch, "/api/v1/channels/in2", R"({"gain": 99})", kToken,
                       "fr;q=0.9, zh-CN, en;q=0.5");
  // In that Accept-Language header zh-CN has no q value and so weighs 1, above fr at 0.9 and en at
  // 0.5. Chinese is therefore the language expected.
  ASSERT_EQ(r.status, 422u);
  const json e = r.Json()["error"];
  // The refusal carries the gain's range, -30 to 12 dB, as numbers alongside the text.
  EXPECT_EQ(e["min"], -30.0);
  EXPECT_EQ(e["max"], 12.0);
  EXPECT_EQ(e["unit"], "dB");
  EXPECT_NE(e["message"].get<std::string>().find("超出范围"), std::string::npos) << e;
  // Both languages ride along, for a page whose user switches language afterwards.
  EXPECT_EQ(e["messages"]["zh"], e["message"]);
  EXPECT_NE(e["messages"]["en"].get<std::string>().find("out of range"), std::string::npos) << e;
  // Here en-GB has the implied weight 1 against zh at 0.8, so the English message comes back, with
  // the range written out in it.
  r = Request(port(), http::verb::patch, "/api/v1/channels/in2", R"({"gain": 99})", kToken, "en-GB,zh;q=0.8");
  EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find("out of range (-30 to 12 dB)"), std::string::npos);
}

TEST_F(ServiceTest, LocksApplyAsInTheConsole) {
  // The locks are put into the device memory before StartService, so the service finds them when
  // it first reads the device.
  DeviceMemory m = device->primary().Memory();
  LockFlags flags;
  // Three lock flags are set: input gain, loading data and settings. Output functions and delay
  // are not under any of them.
  flags.flags[lock::kInputGain] = 1;
  flags.flags[lock::kLoadData] = 1;
  flags.flags[lock::kSetting] = 1;
  m.current_lock = LockRecordToSend(flags);
  device->primary().SetMemory(m);
  StartService();
  Response r = Get(port(), "/api/v1/channels/in1");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.Json()["params"]["gain"]["locked"], true);
  EXPECT_TRUE(r.Json()["params"]["gain"]["value"].is_null()) << "a locked function is not shown";
  // Delay is not covered by the input gain lock, so it stays unlocked.
  EXPECT_EQ(r.Json()["params"]["delay"]["locked"], false);
  r = Request(port(), http::verb::patch, "/api/v1/channels/in1", R"({"gain": 1})");
  // 423 is the HTTP Locked status, and the message names the lock.
  EXPECT_EQ(r.status, 423u);
  EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find("locked"), std::string::npos);
  r = Request(port(), http::verb::post, "/api/v1/programs/3/recall");
  EXPECT_EQ(r.status, 423u);
  // The lock is named by the console's own text: English by default, Chinese when the request asks
  // for zh.
  EXPECT_EQ(r.Json()["error"]["lock"], "1.Load data");
  r = Request(port(), http::verb::post, "/api/v1/programs/3/recall", "", kToken, "zh");
  EXPECT_EQ(r.Json()["error"]["lock"], "1.调用数据");
  // The settings lock refuses reading the settings as well as changing them.
  EXPECT_EQ(Get(port(), "/api/v1/settings").status, 423u);
  EXPECT_EQ(Request(port(), http::verb::put, "/api/v1/settings/operating-mode", R"({"value": "discussion"})").status, 423u);
  // Output functions are not locked: they still change.
  EXPECT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/out1", R"({"gain": 1})").status, 200u);
}

TEST_F(ServiceTest, ChannelsAreWrittenAsTheJsonLibraryWritesThem) {
  // The channel texts are written straight out for speed: the keys in order, the numbers and escapes exactly
  // as the library writes them, with names that need escaping, text in the device's code page and locks.
  DeviceMemory m = device->primary().Memory();
  const uint8_t name[8] = {'A', '"', '\\', 0xD6, 0xD0, '/', 0x01, 0};  // A"\中/ and a control character (GBK)
  // The eight bytes overwrite input record 0's name field. In1 thus carries a quote, a backslash,
  // a two-byte GBK character, a slash and a control byte.
  std::memcpy(m.running.Record(Region::kInput, 0) + in_field::kName, name, sizeof name);
  LockFlags flags;
  flags.flags[lock::kInputGain] = 1;
  m.current_lock = LockRecordToSend(flags);
  device->primary().SetMemory(m);
  StartService();
  // canonical parses a body and writes it back compact, without ASCII escaping and with invalid
  // UTF-8 replaced. A body equal to its own canonical form is therefore byte for byte what the
  // JSON library would write.
  auto canonical = [](const std::string& body) { return json::parse(body).dump(-1, ' ', false, json::error_handler_t::replace); };
  Response r = Get(port(), "/api/v1/channels");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, canonical(r.body));
  const json in1 = r.Json()["channels"][0];
  // The GBK bytes come out as the UTF-8 character, and the control byte reads back as \x01 after
  // the escaping.
  EXPECT_EQ(in1["params"]["name"]["value"], "A\"\\中/\x01");
  EXPECT_EQ(in1["params"]["gain"]["locked"], true);
  // eq1.gain's range starts at -40 dB, unlike the channel gain's -30.
  EXPECT_EQ(in1["params"]["eq1.gain"]["min"], -40.0);
  // The listener is opened before the change, so the change's event is among those it reads.
  Events e(port(), kToken, "&meters=off");
  r = Request(port(), http::verb::patch, "/api/v1/channels/out3", R"({"gain": -2.5, "eq2.bw": 0.3})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, canonical(r.body));
  EXPECT_EQ(r.Json()["params"]["gain"]["value"], -2.5);
  auto ev = e.Next("channel");
  ASSERT_TRUE(ev);
  json shown = *ev;
  // Only the event's own fields, type, room and seq, are dropped before comparing it with the
  // PATCH answer.
  for (const char* key : {"type", "room", "seq"}) shown.erase(key);
  EXPECT_EQ(shown, r.Json()) << "listeners and the client are told the same";
  r = Get(port(), "/api/v1/channels/in1");
  EXPECT_EQ(r.body, canonical(r.body));
}

TEST_F(ServiceTest, ProgramsStoreRecallDelete) {
  StartService();
  // Out4 is set to 6 dB before the store and to -6 dB after it, so a working recall shows up as
  // the gain returning to 6.0dB.
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/out4", R"({"gain": 6})").status, 200u);
  Response r = Request(port(), http::verb::put, "/api/v1/programs/7", R"({"name": "Keynote"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(FieldToText(device->primary().Memory().programs.Program(7).name.data(), kNameSize), "Keynote");
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/out4", R"({"gain": -6})").status, 200u);
  r = Request(port(), http::verb::post, "/api/v1/programs/7/recall");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(Get(port(), "/api/v1/channels/out4").Json()["params"]["gain"]["text"], "6.0dB");
  r = Get(port(), "/api/v1/device");
  EXPECT_EQ(r.Json()["current_program"], 7);
  // The JSON program listing is zero-based, so program 7 is entry 6.
  EXPECT_EQ(r.Json()["programs"][6]["name"], "Keynote");
  // A name made only of blanks is refused, and so is program 31, beyond the 30 the device has.
  EXPECT_EQ(Request(port(), http::verb::put, "/api/v1/programs/7", R"({"name": "  "})").status, 422u);
  EXPECT_EQ(Request(port(), http::verb::post, "/api/v1/programs/31/recall").status, 404u);
  // Deleting a program leaves it with an empty name.
  ASSERT_EQ(Request(port(), http::verb::delete_, "/api/v1/programs/7").status, 200u);
  EXPECT_EQ(FieldToText(device->primary().Memory().programs.Program(7).name.data(), kNameSize), "");
}

TEST_F(ServiceTest, SettingsReadAllAndChangeOne) {
  StartService();
  Response r = Get(port(), "/api/v1/settings");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json all = r.Json()["settings"];
  ASSERT_TRUE(all.contains("operating-mode")) << all;
  // This fixture's device is an S edition, so the J edition's camera settings must not appear.
  EXPECT_FALSE(all.contains("camera.protocol")) << "camera keys are the J edition's";
  // The value is given as text even though it is a number. It is stored as 5 and shown again as
  // "5".
  r = Request(port(), http::verb::put, "/api/v1/settings/startup-program", R"({"value": "5"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(device->primary().Memory().startup_program, 5);
  EXPECT_EQ(Get(port(), "/api/v1/settings").Json()["settings"]["startup-program"], "5");
  // 31 is beyond the 30 programs and is refused. An unknown key gives 404, and a body without a
  // value gives 400.
  EXPECT_EQ(Request(port(), http::verb::put, "/api/v1/settings/startup-program", R"({"value": "31"})").status, 422u);
  EXPECT_EQ(Request(port(), http::verb::put, "/api/v1/settings/nonsense", R"({"value": "1"})").status, 404u);
  EXPECT_EQ(Request(port(), http::verb::put, "/api/v1/settings/startup-program", R"({"v": 1})").status, 400u);
}

TEST_F(ServiceTest, SceneBankAndReportFiles) {
  StartService();
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/out4", R"({"gain": 6})").status, 200u);
  // The scene comes as a binary body. DecodeScene, parsing it for the S edition, confirms it holds
  // out4's 6 dB, stored as 360 in output record 3.
  Response scene = Get(port(), "/api/v1/scene");
  ASSERT_EQ(scene.status, 200u);
  SceneContent content;
  ASSERT_TRUE(DecodeScene(Edition::kS, {reinterpret_cast<const uint8_t*>(scene.body.data()), scene.body.size()},
                          content));
  EXPECT_EQ(content.image.I16(Region::kOutput, 3, out_field::kGain), 360);
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/out4", R"({"gain": 0})").status, 200u);
  // Putting the saved scene back after setting out4 to 0 dB restores 360 on the device.
  Response r = Request(port(), http::verb::put, "/api/v1/scene", scene.body);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(device->primary().Memory().running.I16(Region::kOutput, 3, out_field::kGain), 360);
  EXPECT_EQ(Request(port(), http::verb::put, "/api/v1/scene", "not a scene").status, 422u);

  // The bank round trip stores program 5, saves the bank, deletes the program, and then checks
  // that restoring the bank brings its name back.
  ASSERT_EQ(Request(port(), http::verb::put, "/api/v1/programs/5", R"({"name": "Bank5"})").status, 200u);
  Response bank = Get(port(), "/api/v1/bank");
  ASSERT_EQ(bank.status, 200u) << bank.body;
  ASSERT_EQ(Request(port(), http::verb::delete_, "/api/v1/programs/5").status, 200u);
  ASSERT_EQ(FieldToText(device->primary().Memory().programs.Program(5).name.data(), kNameSize), "");
  r = Request(port(), http::verb::put, "/api/v1/bank", bank.body);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(FieldToText(device->primary().Memory().programs.Program(5).name.data(), kNameSize), "Bank5");

  // The default report is tab-separated and csv uses commas. xlsx is a ZIP container, and ZIP
  // files begin with PK. An unknown format is refused with 400.
  r = Get(port(), "/api/v1/report");
  ASSERT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("\t"), std::string::npos);
  r = Get(port(), "/api/v1/report?format=csv&lang=zh");
  ASSERT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find(","), std::string::npos);
  r = Get(port(), "/api/v1/report?format=xlsx");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.body.substr(0, 2), "PK");
  EXPECT_EQ(Get(port(), "/api/v1/report?format=pdf").status, 400u);
}

TEST_F(ServiceTest, TwoClientsChangeAndObserveTheSameDevice) {
  StartService();
  // Without meters: a listener that reads nothing while a slow machine serves the requests would otherwise fill
  // its socket with meter readings and be dropped as one that does not keep up.
  Events a(port(), kToken, "&meters=off"), b(port(), kToken, "&meters=off");
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in3", R"({"gain": 4})").status, 200u);
  // Each listener gets the same channel event for in3.
  for (Events* e : {&a, &b}) {
    auto ev = e->Next("channel");
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)["channel"], "in3");
    EXPECT_EQ((*ev)["params"]["gain"]["text"], "4.0dB");
  }
  // Program 2 is stored with in3 at 4 dB, and in3 goes to -4 dB before the recall.
  ASSERT_EQ(Request(port(), http::verb::put, "/api/v1/programs/2", R"({"name": "Two"})").status, 200u);
  ASSERT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in3", R"({"gain": -4})").status, 200u);
  ASSERT_EQ(Request(port(), http::verb::post, "/api/v1/programs/2/recall").status, 200u);
  // The program event from the store comes first, so b skips ahead to the one whose action is
  // recall.
  auto recalled = b.Next("program");
  while (recalled && (*recalled)["action"] != "recall") recalled = b.Next("program");
  ASSERT_TRUE(recalled);
  EXPECT_EQ((*recalled)["program"], 2);
  // The -4 dB change arrives before the recall's channel events, so events are skipped until in3
  // shows 4.0dB again. An empty Next ends the loop and fails the check below.
  auto changed = b.Next("channel");
  while (changed && (*changed)["params"]["gain"]["text"] != "4.0dB") changed = b.Next("channel");
  ASSERT_TRUE(changed) << "the recall's change reaches the listeners";
}

TEST_F(ServiceTest, AChangeReachesTheLinkGroupAndEveryChangedChannelIsReported) {
  // in2 and in6 share a link group on the device; in3 is alone.
  DeviceMemory m = device->primary().Memory();
  // In6, input record 5, takes in2's link value, which puts the two channels in one group; in3
  // keeps its own.
  m.running.SetU8(Region::kInput, 5, in_field::kLink, m.running.U8(Region::kInput, 1, in_field::kLink));
  device->primary().SetMemory(m);
  StartService();
  Events e(port(), kToken, "&meters=off");
  Response r = Request(port(), http::verb::patch, "/api/v1/channels/in2", R"({"gain": -6, "name": "Lectern"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const DeviceMemory after = device->primary().Memory();
  // -6 dB is stored as 240 on both members of the group, while in3 is left as it was.
  for (int ch : {1, 5}) EXPECT_EQ(after.running.I16(Region::kInput, ch, in_field::kGain), 240) << "in" << ch + 1;
  EXPECT_EQ(after.running.I16(Region::kInput, 2, in_field::kGain), m.running.I16(Region::kInput, 2, in_field::kGain));
  EXPECT_EQ(FieldToText(after.running.Record(Region::kInput, 5), 8), FieldToText(m.running.Record(Region::kInput, 5), 8))
      << "a name stays the channel's own";
  EXPECT_EQ(Get(port(), "/api/v1/channels/in6").Json()["params"]["gain"]["text"], "-6.0dB");
  std::set<std::string> reported;
  // Events are read until both group members have been reported, each with the new gain. A missing
  // event fails the test at once.
  while (reported.size() < 2) {
    auto ev = e.Next("channel");
    ASSERT_TRUE(ev) << "reported so far: " << reported.size();
    EXPECT_EQ((*ev)["params"]["gain"]["text"], "-6.0dB");
    reported.insert((*ev)["channel"].get<std::string>());
  }
  EXPECT_EQ(reported, (std::set<std::string>{"in2", "in6"}));
}

TEST_F(ServiceTest, MetersOnlyWhileListenedAndAtMostTwentyASecond) {
  StartService();
  // The listener is opened without meters=off, so meter readings are sent.
  Events e(port());
  ASSERT_TRUE(e.Next("meters"));
  // Meter events are counted over two seconds. At 20 a second that is 40, and 45 leaves room at
  // the edges.
  const int n = e.Count("meters", 2000ms);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 45) << "at most 20 a second (with slack for the edges)";
}

TEST_F(ServiceTest, LinkLossIsToldAndTheServiceReconnects) {
  StartService();
  Events e(port(), kToken, "&meters=off");
  // The port is kept so a new device can later be started on the same address.
  const uint16_t device_port = device->tcp_port();
  device->Stop();
  // Link events still saying connected are skipped until the loss is reported.
  auto lost = e.Next("link");
  while (lost && (*lost)["state"] == "connected") lost = e.Next("link");
  ASSERT_TRUE(lost);
  EXPECT_EQ((*lost)["state"], "lost");
  Response r = Request(port(), http::verb::patch, "/api/v1/channels/in1", R"({"gain": 1})");
  // While the link is lost, changes are refused with 503.
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(Get(port(), "/api/v1/device").Json()["link"], "lost");
  // The device comes back on the same address with other values; the service re-reads it.
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  // The fresh device has default memory except in1 set to 265, which is -3.5 dB. Seeing -3.5dB
  // afterwards shows the service read the device again rather than keeping its old copy.
  device = std::make_unique<DeviceServer>(o);
  std::string error;
  ASSERT_TRUE(device->Init(&error));
  ASSERT_TRUE(device->StartTcp("127.0.0.1", device_port, false, &error)) << error;
  DeviceMemory m = device->primary().Memory();
  m.running.SetI16(Region::kInput, 0, in_field::kGain, 265);
  device->primary().SetMemory(m);
  // Reconnecting may take a while, so each wait for a link event is allowed 60 seconds.
  auto back = e.Next("link", 60s);
  while (back && (*back)["state"] != "connected") back = e.Next("link", 60s);
  ASSERT_TRUE(back);
  EXPECT_EQ(Get(port(), "/api/v1/channels/in1").Json()["params"]["gain"]["text"], "-3.5dB");
  EXPECT_EQ(Request(port(), http::verb::patch, "/api/v1/channels/in1", R"({"gain": 1})").status, 200u);
}

TEST_F(ServiceTest, ServesADeviceOnUsbAndFollowsItsUnplugging) {
  // usb is pointed at the device's USB side before StartService picks the USB transport and path.
  usb = &device->Usb();
  StartService(Transport::kUsb, kSimUsbPath);
  Response r = Request(port(), http::verb::patch, "/api/v1/channels/out2", R"({"gain": -12})");
  ASSERT_EQ(r.status, 200u) << r.body;
  // -12 dB is stored as 180, in output record 1 for out2.
  EXPECT_EQ(device->primary().Memory().running.I16(Region::kOutput, 1, out_field::kGain), 180);
  Events e(port(), kToken, "&meters=off");
  device->Usb().Unplug();
  auto lost = e.Next("link");
  while (lost && (*lost)["state"] == "connected") lost = e.Next("link");
  ASSERT_TRUE(lost);
  EXPECT_EQ((*lost)["state"], "lost");
  device->Usb().Plug();
  auto back = e.Next("link");
  while (back && (*back)["state"] != "connected") back = e.Next("link");
  ASSERT_TRUE(back) << "the service reconnects by itself when the device is plugged in again";
  // After it is plugged in again, the service shows the -12 dB that was set before the unplug.
  EXPECT_EQ(Get(port(), "/api/v1/channels/out2").Json()["params"]["gain"]["text"], "-12.0dB");
}

// A J edition device: the camera keys are settings too.
class JServiceTest : public ServiceTest {
 protected:
  // Replaces the fixture's device with a J edition device on TCP and records the edition in the
  // fixture. Port 0 leaves the choice of port to the system.
  void SetUp() override {
    DeviceServerOptions o;
    o.turnaround_ms = 0;
    o.edition = Edition::kJ;
    device = std::make_unique<DeviceServer>(o);
    std::string error;
    ASSERT_TRUE(device->Init(&error)) << error;
    ASSERT_TRUE(device->StartTcp("127.0.0.1", 0, false, &error)) << error;
    edition = Edition::kJ;
  }
};

TEST_F(JServiceTest, CameraKeysAreReadAndChangedAsSettings) {
  StartService();
  Response r = Get(port(), "/api/v1/settings");
  ASSERT_EQ(r.status, 200u) << r.body;
  for (const char* key : {"camera.preset.D", "camera.protocol", "camera.release", "camera.panoramic.address"})
    EXPECT_TRUE(r.Json()["settings"].contains(key)) << key;
  // Each case gives a camera key, its body, what the settings list shows back, and which byte of
  // the conference block must hold which value. For example, sony-visca is stored as 1 in byte 22.
  struct Case {
    const char* key;
    const char* body;
    const char* shown;
    int conference_byte, stored;
  } cases[] = {
      {"camera.preset.D", R"({"value": 77})", "77", 3, 77},
      {"camera.protocol", R"({"value": "sony-visca"})", "sony-visca", 22, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    r = Request(port(), http::verb::put, std::string("/api/v1/settings/") + c.key, c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(device->primary().Memory().conference[c.conference_byte], c.stored);
    EXPECT_EQ(Get(port(), "/api/v1/settings").Json()["settings"][c.key], c.shown);
  }
  // 129 is refused for the preset, and byte 3 still holds the 77 stored before.
  r = Request(port(), http::verb::put, "/api/v1/settings/camera.preset.D", R"({"value": 129})");
  EXPECT_EQ(r.status, 422u) << r.body;
  EXPECT_EQ(device->primary().Memory().conference[3], 77);
}

class BusServiceTest : public ServiceTest {
 protected:
  // Two devices, with ids 3 and 17, share one RS-485 bus on a pseudo-terminal instead of TCP.
  void SetUp() override {
    DeviceServerOptions o;
    o.turnaround_ms = 0;
    o.ids = {3, 17};
    device = std::make_unique<DeviceServer>(o);
    std::string error;
    ASSERT_TRUE(device->Init(&error)) << error;
    ASSERT_TRUE(device->StartPty(&error)) << error;
  }
};

TEST_F(BusServiceTest, ServesOneDeviceOfAnRs485Bus) {
  // The service is started on the pseudo-terminal and addresses device 17 only.
  StartService(Transport::kSerial, device->pty_path(), 17);
  Response r = Request(port(), http::verb::patch, "/api/v1/channels/out5", R"({"gain": -12})");
  ASSERT_EQ(r.status, 200u) << r.body;
  // Only device 17 takes out5's -12 dB, stored as 180. Device 3 keeps 300, which is 0 dB.
  EXPECT_EQ(device->device(17)->Memory().running.I16(Region::kOutput, 4, out_field::kGain), 180);
  EXPECT_EQ(device->device(3)->Memory().running.I16(Region::kOutput, 4, out_field::kGain), 300);
  Events e(port(), kToken, "&meters=off");
  // A recall on a bus device still produces a program event for listeners.
  ASSERT_EQ(Request(port(), http::verb::post, "/api/v1/programs/1/recall").status, 200u);
  EXPECT_TRUE(e.Next("program"));
}

}  // namespace
}  // namespace zorvan::servertest
