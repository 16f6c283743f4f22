// The whole device for integrators: every parameter of the report, crosspoints, link groups, relative and
// toggle changes, programs by name, names never cut, meters, and events a reconnecting client can resume.
// Every change is read back from the simulated device's own memory.
#include <gtest/gtest.h>

#include <functional>

#include "core/operations/parameter_files.h"
#include "core/protocol/meter_reading.h"
#include "server/event_journal.h"
#include "server_support.h"

namespace zorvan::servertest {
namespace {

// Sends a PATCH for one channel with the test token. The language is passed on to Request and,
// when set, picks the language of refusal messages, as the "zh" case below shows.
Response Patch(uint16_t port, const std::string& channel, const std::string& body, const std::string& language = "") {
  return Request(port, http::verb::patch, "/api/v1/channels/" + channel, body, kToken, language);
}

// Copies the primary device's whole memory into keep and returns its running image. The reference
// lives only as long as keep, and a later call with the same keep overwrites it, so each read-back
// after a change calls this again instead of reusing an old reference.
const ParameterImage& Running(DeviceServer& d, DeviceMemory& keep) {
  keep = d.primary().Memory();
  return keep.running;
}

// Each case sends one parameter through the API, checks the text the PATCH reply shows for it,
// then reads the raw code the device stored at that region, channel and byte offset. Codes are
// device units, not dB: comp.level -10 dB is 200 and lim.threshold -6 dB is 240, both 300 minus 10
// per dB.
TEST_F(ServiceTest, EveryParameterOfTheReportIsReadAndWritten) {
  StartService();
  constexpr Region kIn = Region::kInput, kOut = Region::kOutput;
  const int xo = out_field::kCrossover;
  struct Case {
    const char* channel;
    const char* body;
    const char* param;
    const char* text;  // as GET shows it afterwards
    Region region;
    // ch counts from zero, so "in3" is 2 and "out2" is 1. offset is the field's byte position
    // within the channel's record.
    int ch, offset, code;
    // Wide fields are read as 16-bit values with I16, the others as single bytes with U8.
    bool wide;
  } cases[] = {
      {"in1", R"({"noise_gate": -50})", "noise_gate", "-50dBu", kIn, 0, in_field::kNoiseGate, 70, false},
      {"in1", R"({"feedback": "2"})", "feedback", "2", kIn, 0, in_field::kFeedback, 7, false},
      {"in1", R"({"agc.threshold": -20})", "agc.threshold", "-20.0dB", kIn, 0, in_field::kAgcThreshold, 600, true},
      {"in1", R"({"agc.target": "OFF"})", "agc.target", "OFF", kIn, 0, in_field::kAgcTarget, 0, true},
      {"in1", R"({"agc.response": 0.5})", "agc.response", "0.5ms", kIn, 0, in_field::kAgcResponse, 2, false},
      {"in1", R"({"agc.release": 950})", "agc.release", "950ms", kIn, 0, in_field::kAgcRelease, 900, true},
      {"in1", R"({"agc.ratio": "1:2.5"})", "agc.ratio", "1:2.5", kIn, 0, in_field::kAgcRatio, 16, false},
      {"in1", R"({"comp.level": -10})", "comp.level", "-10.0dB", kIn, 0, in_field::kCompLevel, 200, true},
      {"in1", R"({"hp.slope": "24dB/oct"})", "hp.slope", "24dB/oct", kIn, 0, in_field::kCrossover + 3, 2, false},
      {"in3", R"({"polarity": "inverted"})", "polarity", "inverted", kIn, 2, in_field::kPolarity, 0, false},
      {"in3", R"({"out5.level": -6})", "out5.level", "-6.0dB", kIn, 2, in_field::kCrosspoint + 4, 108, false},
      {"out2", R"({"comp.ratio": "4:1"})", "comp.ratio", "4.0:1", kOut, 1, out_field::kCompRatio, 31, false},
      {"out2", R"({"comp.attack": 12})", "comp.attack", "12ms", kOut, 1, out_field::kCompAttack, 18, true},
      {"out2", R"({"lim.threshold": -6})", "lim.threshold", "-6.0dB", kOut, 1, out_field::kLimThreshold, 240, true},
      {"out2", R"({"lim.release": 500})", "lim.release", "500ms", kOut, 1, out_field::kLimRelease, 450, true},
      {"out2", R"({"hp.type": "Bessel"})", "hp.type", "Bessel", kOut, 1, xo + 2, 1, false},
      {"out2", R"({"lp.slope": "48"})", "lp.slope", "48dB/oct", kOut, 1, xo + 7, 6, false},
      {"out2", R"({"eq9.gain": -4.5})", "eq9.gain", "-4.5dB", kOut, 1, out_field::kEq + 8 * 8 + 2, 355, true},
      {"out2", R"({"eq9.slope": "12dB/oct"})", "eq9.slope", "12dB/oct", kOut, 1, out_field::kEq + 8 * 8 + 6, 1, false},
  };
  // One snapshot buffer is refilled by Running after every case.
  DeviceMemory m;
  for (const Case& c : cases) {
    const Response r = Patch(port(), c.channel, c.body);
    ASSERT_EQ(r.status, 200u) << c.body << " " << r.body;
    EXPECT_EQ(r.Json()["params"][c.param]["text"], c.text) << c.body;
    // Reading back after each change means a case that writes the wrong field or the wrong channel
    // fails at its own body.
    const ParameterImage& img = Running(*device, m);
    EXPECT_EQ(c.wide ? img.I16(c.region, c.ch, c.offset) : img.U8(c.region, c.ch, c.offset), c.code) << c.body;
  }
  // Each side lists exactly the parameters of its own report rows.
  const json in = Get(port(), "/api/v1/channels/in1").Json()["params"];
  const json out = Get(port(), "/api/v1/channels/out1").Json()["params"];
  // Of these six names only "link" appears on both sides; the other five are input-only, and the
  // next loop checks three output-only names.
  for (const char* p : {"noise_gate", "feedback", "all_feedback", "out8.on", "agc.ratio", "link"}) {
    EXPECT_TRUE(in.contains(p)) << p;
    EXPECT_EQ(out.contains(p), std::string(p) == "link") << p;
  }
  for (const char* p : {"lim.attack", "hp.type", "lp.type"}) {
    EXPECT_TRUE(out.contains(p)) << p;
    EXPECT_FALSE(in.contains(p)) << p;
  }
  // The feedback master switch is the whole device's: every input holds it.
  ASSERT_EQ(Patch(port(), "in4", R"({"all_feedback": false})").status, 200u);
  // all_feedback was sent to in4 alone, yet every input channel's own byte must read 0.
  const ParameterImage& img = Running(*device, m);
  for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(img.U8(kIn, ch, in_field::kAllFeedback), 0) << ch;
}

TEST_F(ServiceTest, CrosspointsSwitchOffAndComeBackAtTheirLevel) {
  StartService();
  ASSERT_EQ(Patch(port(), "in2", R"({"out4.level": -10})").status, 200u);
  DeviceMemory m;
  // A crosspoint level is one byte, 120 at 0 dB and 2 codes per dB: -10 dB gives 120 - 20 = 100,
  // just as the -6 dB case above gives 108.
  EXPECT_EQ(Running(*device, m).U8(Region::kInput, 1, in_field::kCrosspoint + 3), 100);
  ASSERT_EQ(Patch(port(), "in2", R"({"out4.on": false})").status, 200u);
  // Switching off writes 0 to the byte, yet the matrix still reports -10 as "remembered", so the
  // level to come back to is kept outside that byte.
  EXPECT_EQ(Running(*device, m).U8(Region::kInput, 1, in_field::kCrosspoint + 3), 0);
  // crosspoints is indexed by input, then output, from zero: in2 is 1 and out4 is 3.
  json x = Get(port(), "/api/v1/matrix").Json()["crosspoints"][1][3];
  EXPECT_EQ(x["on"], false);
  EXPECT_EQ(x["level"], "OFF");
  EXPECT_EQ(x["remembered"], -10.0);
  // The toggle flips the current state; from off it restores the remembered level, code 100 again.
  const Response r = Patch(port(), "in2", R"({"out4.on": {"toggle": true}})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(Running(*device, m).U8(Region::kInput, 1, in_field::kCrosspoint + 3), 100);
  x = Get(port(), "/api/v1/matrix").Json()["crosspoints"][1][3];
  EXPECT_EQ(x["on"], true);
  EXPECT_EQ(x["level"], -10.0);
  // A crosspoint is never copied across a link group.
  ASSERT_EQ(Patch(port(), "in3", R"({"link": "B"})").status, 200u);
  ASSERT_EQ(Patch(port(), "in2", R"({"out1.level": -20})").status, 200u);
  // 80 is the code -20 dB would give (120 - 2 × 20). After in3 joins group B, in2's new level must
  // not show up in in3's crosspoint to out1.
  EXPECT_NE(Running(*device, m).U8(Region::kInput, 2, in_field::kCrosspoint), 80);
}

TEST_F(ServiceTest, AChannelJoiningALinkGroupTakesItsSettingsAndFollowsIt) {
  StartService();
  ASSERT_EQ(Patch(port(), "out1", R"({"gain": -7, "comp.level": -12, "name": "Hall"})").status, 200u);
  Response r = Patch(port(), "out4", R"({"link": "1"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.Json()["params"]["link"]["value"], "1");
  DeviceMemory m;
  const ParameterImage& img = Running(*device, m);
  // Joining group "1" stores kLinkBaseOutput in out4's link byte (output index 3).
  EXPECT_EQ(img.U8(Region::kOutput, 3, out_field::kLink), kLinkBaseOutput);
  // The joining channel takes the group's settings at once: -7 dB gain is 300 - 70 = 230, and -12
  // dB comp.level is 180.
  EXPECT_EQ(img.I16(Region::kOutput, 3, out_field::kGain), 230);
  EXPECT_EQ(img.I16(Region::kOutput, 3, out_field::kCompLevel), 180);
  // The first 8 bytes of a record hold its name; out4 keeps its own instead of taking "Hall".
  EXPECT_NE(FieldToText(img.Record(Region::kOutput, 3), 8), "Hall") << "the name stays the channel's own";
  ASSERT_EQ(Patch(port(), "out1", R"({"gain": {"by": 2}})").status, 200u);
  // A relative step on out1 reaches the linked out4 as well: 230 + 2 × 10 = 250.
  EXPECT_EQ(Running(*device, m).I16(Region::kOutput, 3, out_field::kGain), 250) << "a step follows the group too";
}

TEST_F(ServiceTest, StepsAndTogglesStartFromWhatTheDeviceHolds) {
  StartService();
  DeviceMemory m;
  // The starting gain is read from the device, because steps are measured from what it holds.
  const int gain0 = Running(*device, m).I16(Region::kInput, 1, in_field::kGain);
  Response r = Patch(port(), "in2", R"({"gain": {"by": -3}})");
  ASSERT_EQ(r.status, 200u) << r.body;
  // Gain codes go 10 per dB, so a -3 dB step takes 30 off.
  EXPECT_EQ(Running(*device, m).I16(Region::kInput, 1, in_field::kGain), gain0 - 30);
  ASSERT_EQ(Patch(port(), "in2", R"({"gain": {"by": 1.5}})").status, 200u);
  // The +1.5 dB step gives back 15 codes, so half decibels are kept.
  EXPECT_EQ(Running(*device, m).I16(Region::kInput, 1, in_field::kGain), gain0 - 15);
  // A button pressed at the top stays at the top.
  ASSERT_EQ(Patch(port(), "in2", R"({"gain": {"by": 100}})").status, 200u);
  // A +100 dB step stops at 420, the highest gain code, instead of being refused.
  EXPECT_EQ(Running(*device, m).I16(Region::kInput, 1, in_field::kGain), 420);
  const int on = Running(*device, m).U8(Region::kInput, 1, in_field::kOn);
  ASSERT_EQ(Patch(port(), "in2", R"({"on": {"toggle": true}})").status, 200u);
  // Toggling flips the on byte between 0 and 1; the second toggle must bring back the value read
  // before.
  EXPECT_EQ(Running(*device, m).U8(Region::kInput, 1, in_field::kOn), on ? 0 : 1);
  ASSERT_EQ(Patch(port(), "in2", R"({"on": {"toggle": true}})").status, 200u);
  EXPECT_EQ(Running(*device, m).U8(Region::kInput, 1, in_field::kOn), on);
  // A master that is OFF steps up from its lowest level, and down it stays off.
  ASSERT_EQ(Patch(port(), "out1", R"({"master": "OFF"})").status, 200u);
  ASSERT_EQ(Patch(port(), "out1", R"({"master": {"by": -3}})").status, 200u);
  // OFF is held as code 0, and a step down leaves it there.
  EXPECT_EQ(Running(*device, m).I16(Region::kOutput, 0, out_field::kMaster), 0);
  r = Patch(port(), "out1", R"({"master": {"by": 3}})");
  ASSERT_EQ(r.status, 200u) << r.body;
  // The upward step is measured from the lowest level, not from OFF, so the text names a real
  // level.
  EXPECT_EQ(r.Json()["params"]["master"]["text"], "-59.9dB");
}

TEST_F(ServiceTest, ProgramsAreRecalledStoredAndDeletedByName) {
  StartService();
  const auto store = [&](const std::string& program, const std::string& body) {
    return Request(port(), http::verb::put, "/api/v1/programs/" + program, body);
  };
  // Program 4 is named by its number first; it is then stored again by that name, URL-encoded in
  // the path.
  ASSERT_EQ(store("4", R"({"name": "Town Hall"})").status, 200u);
  ASSERT_EQ(Patch(port(), "in1", R"({"gain": -9})").status, 200u);
  // An empty object stores the running state into the program the name resolves to, and the reply
  // gives that program's number.
  Response r = store("Town%20Hall", "{}");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.Json()["program"], 4);
  // in1 was set to -9 dB just before, so program 4 must now hold gain code 300 - 90 = 210.
  EXPECT_EQ(device->primary().Memory().programs.Program(4).image.I16(Region::kInput, 0, in_field::kGain), 210)
      << "stored again under its name";
  // The gain is moved to 0 dB first, so the recall visibly brings 210 back.
  ASSERT_EQ(Patch(port(), "in1", R"({"gain": 0})").status, 200u);
  r = Request(port(), http::verb::post, "/api/v1/programs/Town%20Hall/recall");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.Json()["program"], 4);
  EXPECT_EQ(device->primary().Memory().running.I16(Region::kInput, 0, in_field::kGain), 210);
  // A name no program has, or two programs have, is not guessed at.
  EXPECT_EQ(Request(port(), http::verb::post, "/api/v1/programs/Nowhere/recall").status, 404u);
  ASSERT_EQ(store("5", R"({"name": "Twin"})").status, 200u);
  ASSERT_EQ(store("6", R"({"name": "Twin"})").status, 200u);
  r = Request(port(), http::verb::post, "/api/v1/programs/Twin/recall");
  // Two programs share "Twin", so the recall is refused with 409 and both numbers are listed.
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(r.Json()["error"]["programs"], json::array({5, 6}));
  r = Request(port(), http::verb::delete_, "/api/v1/programs/Town%20Hall");
  ASSERT_EQ(r.status, 200u) << r.body;
  // Deleting by name leaves program 4 with an empty name.
  EXPECT_EQ(FieldToText(device->primary().Memory().programs.Program(4).name.data(), kNameSize), "");
}

TEST_F(ServiceTest, NamesAreRefusedWithTheirLimitNeverCut) {
  // A Chinese name the device already holds (GBK "主席A") may be kept or shortened, as in the console's field.
  DeviceMemory m = device->primary().Memory();
  // The eight bytes are written into out3's record (output index 2) before the service starts, so
  // the service finds the name already held.
  std::copy_n("\xD6\xF7\xCF\xAF" "A\0\0\0", 8, m.running.Record(Region::kOutput, 2));
  device->primary().SetMemory(m);
  StartService();
  // Nine ASCII bytes overflow the 8-byte channel name. The refusal carries the limit and, with
  // "zh", a Chinese message that names 8 bytes.
  Response r = Patch(port(), "in1", R"({"name": "ABCDEFGHI"})", "zh");
  ASSERT_EQ(r.status, 422u);
  EXPECT_EQ(r.Json()["error"]["code"], "too_long");
  EXPECT_EQ(r.Json()["error"]["limit"], 8);
  EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find("8 个字节"), std::string::npos) << r.body;
  // Exactly 8 bytes fit and are stored whole.
  EXPECT_EQ(Patch(port(), "in1", R"({"name": "ABCDEFGH"})").status, 200u);
  // Chinese channel names: none can be added; those held stay.
  EXPECT_EQ(Patch(port(), "in2", "{\"name\": \"\xE4\xB8\xBB\xE5\xB8\xAD\"}").status, 422u);
  // out3 already holds this name, so sending it again is accepted, and the stored bytes stay as
  // they were.
  r = Patch(port(), "out3", "{\"name\": \"\xE4\xB8\xBB\xE5\xB8\xAD\"}");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.Json()["params"]["name"]["value"], "\xE4\xB8\xBB\xE5\xB8\xAD");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(device->primary().Memory().running.Record(Region::kOutput, 2)), 5),
            std::string("\xD6\xF7\xCF\xAF\0", 5));
  // The same two three-byte sequences in swapped order match nothing held.
  EXPECT_EQ(Patch(port(), "out3", "{\"name\": \"\xE5\xB8\xAD\xE4\xB8\xBB\"}").status, 422u) << "not in the held order";
  // Programs: 16 bytes in the device's code page (a Chinese character takes two).
  const std::string eight_chinese = "\xE4\xB8\xBB\xE5\xB8\xAD\xE4\xB8\xBB\xE5\xB8\xAD\xE4\xB8\xBB\xE5\xB8\xAD\xE4\xB8\xBB\xE5\xB8\xAD";
  // Program names are measured in device bytes: 17 ASCII bytes and eight Chinese characters plus a
  // letter (17 bytes) fail, while eight Chinese characters (16 bytes) and 16 ASCII bytes pass.
  for (const auto& [name, status] : std::vector<std::pair<std::string, unsigned>>{
           {"ABCDEFGHIJKLMNOPQ", 422u}, {eight_chinese + "A", 422u}, {eight_chinese, 200u}, {"ABCDEFGHIJKLMNOP", 200u}}) {
    r = Request(port(), http::verb::put, "/api/v1/programs/9", json{{"name", name}}.dump());
    EXPECT_EQ(r.status, status) << name << " " << r.body;
    if (status == 422u) {
      EXPECT_EQ(r.Json()["error"]["limit"], 16) << name;
    } else {
      // An accepted name, decoded from the program's GBK bytes, must give back exactly the text
      // sent.
      EXPECT_EQ(DecodeName(device->primary().Memory().programs.Program(9).name.data(), kNameSize, "GBK"), name);
    }
  }
}

TEST_F(ServiceTest, RefusalsSayWhyInChineseAndWrongRequestsAreToldPlainly) {
  StartService();
  // "99" is refused with 422; the message comes in the requested Chinese, with an English copy
  // under messages.en.
  Response r = Request(port(), http::verb::put, "/api/v1/settings/reference", R"({"value": "99"})", kToken, "zh-CN");
  ASSERT_EQ(r.status, 422u);
  EXPECT_NE(r.Json()["error"]["message"].get<std::string>().find("取值无效"), std::string::npos) << r.body;
  EXPECT_NE(r.Json()["error"]["messages"]["en"].get<std::string>().find("bad value"), std::string::npos) << r.body;
  // Language codes match exactly: an unknown code, upper-case "EN" and an empty value are each
  // refused with bad_lang.
  for (const char* lang : {"xx", "EN", ""}) {
    r = Get(port(), std::string("/api/v1/report?lang=") + lang);
    EXPECT_EQ(r.status, 400u) << lang;
    EXPECT_EQ(r.Json()["error"]["code"], "bad_lang");
  }
  r = Get(port(), "/api/v1/report?lang=zh");
  ASSERT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("噪声门"), std::string::npos);
  r = Get(port(), "/api/v1/events");
  // A plain GET on the events route is told to upgrade: 426 with an Upgrade: websocket header.
  EXPECT_EQ(r.status, 426u);
  EXPECT_EQ(r.headers[http::field::upgrade], "websocket");
}

TEST_F(ServiceTest, MetersArePolledAndListenersMayGoWithout) {
  StartService();
  const Response r = Get(port(), "/api/v1/meters");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json m = r.Json();
  // 16 entries: the first 8 are in1 to in8 and the next 8 are out1 to out8.
  ASSERT_EQ(m["channels"].size(), 16u);
  for (int i = 0; i < 16; ++i) {
    const json& c = m["channels"][i];
    // Each entry must match what ReadMeter decodes from the same raw level byte for its side.
    const MeterReading want = ReadMeter(m["levels"][i].get<uint8_t>(), i < 8 ? Region::kInput : Region::kOutput);
    EXPECT_EQ(c["channel"], (i < 8 ? "in" : "out") + std::to_string(i % 8 + 1));
    EXPECT_EQ(c["step"], want.step);
    EXPECT_EQ(c["lamps"].size(), 8u);
    EXPECT_EQ(c["indicators"]["c"], want.c);
  }
  // The simulated device's inputs carry signal: some input shows a level.
  bool some = false;
  for (int i = 0; i < 8; ++i) some = some || m["channels"][i]["db"].is_number();
  EXPECT_TRUE(some) << m;

  Events quiet(port(), kToken, "&meters=off");
  ASSERT_TRUE(quiet.Next("hello"));
  // With only a meters=off listener connected, the count of meter listeners stays 0.
  EXPECT_EQ(service->session().meter_listeners(), 0) << "nobody wants meters: none are polled";
  Events loud(port());
  ASSERT_TRUE(loud.Next("meters"));
  ASSERT_EQ(Patch(port(), "in5", R"({"gain": -4})").status, 200u);
  // Reads quiet's events until the channel change arrives; a meters event before it fails the
  // test, and so does an ended stream, at the ASSERT_TRUE.
  for (;;) {
    auto e = quiet.NextAny();
    ASSERT_TRUE(e);
    ASSERT_NE((*e)["type"], "meters");
    if ((*e)["type"] == "channel") break;
  }
}

TEST_F(ServiceTest, AReconnectingListenerIsSentWhatItMissed) {
  StartService();
  std::string epoch;
  uint64_t last = 0;
  {
    // The listener lives only inside this block, so leaving the block disconnects it.
    Events e(port(), kToken, "&meters=off");
    auto hello = e.Next("hello");
    ASSERT_TRUE(hello);
    epoch = (*hello)["epoch"];
    ASSERT_EQ(Patch(port(), "in1", R"({"gain": -1})").status, 200u);
    ASSERT_EQ(Patch(port(), "in2", R"({"gain": -2})").status, 200u);
    auto a = e.Next("channel");
    auto b = e.Next("channel");
    ASSERT_TRUE(a && b);
    // Consecutive changes get consecutive sequence numbers.
    EXPECT_EQ((*b)["seq"].get<uint64_t>(), (*a)["seq"].get<uint64_t>() + 1);
    last = (*b)["seq"];
  }
  // Changes while away.
  ASSERT_EQ(Patch(port(), "in3", R"({"gain": -3})").status, 200u);
  ASSERT_EQ(Request(port(), http::verb::put, "/api/v1/programs/3", R"({"name": "Away"})").status, 200u);
  // Reconnecting with the last seq seen and the saved epoch: the two changes made while away
  // follow hello in order, numbered last + 1 and last + 2.
  Events back(port(), kToken, "&meters=off&since=" + std::to_string(last) + "&epoch=" + epoch);
  ASSERT_TRUE(back.Next("hello"));
  auto missed = back.NextAny();
  ASSERT_TRUE(missed);
  EXPECT_EQ((*missed)["type"], "channel");
  EXPECT_EQ((*missed)["channel"], "in3");
  EXPECT_EQ((*missed)["seq"], last + 1);
  missed = back.NextAny();
  ASSERT_TRUE(missed);
  EXPECT_EQ((*missed)["type"], "program");
  EXPECT_EQ((*missed)["seq"], last + 2);
  // From another run of the service, nothing can be told: read everything again.
  Events stranger(port(), kToken, "&meters=off&since=1&epoch=0000");
  ASSERT_TRUE(stranger.Next("hello"));
  EXPECT_TRUE(stranger.Next("resync"));
}

TEST(EventJournal, NumbersChangesAndKnowsWhatIsNoLongerKept) {
  // This journal keeps only the 2 latest numbered events.
  EventJournal j(2);
  auto ev = [](const char* text) { return std::make_shared<const std::string>(text); };
  // Stamp numbers from 1 and puts "seq" first in the object.
  EXPECT_EQ(*j.Stamp(ev(R"({"type":"link"})")), R"({"seq":1,"type":"link"})");
  const std::string meters = MetersEvent({});
  // The meters event comes back unchanged and takes no number, so "a" and "b" become 2 and 3.
  EXPECT_EQ(*j.Stamp(ev(meters.c_str())), meters) << "meters are not numbered";
  j.Stamp(ev(R"({"type":"a"})"));
  j.Stamp(ev(R"({"type":"b"})"));
  EXPECT_EQ(j.last(), 3u);
  struct Case {
    std::string epoch;
    uint64_t since;
    std::optional<size_t> events;
  } cases[] = {{j.epoch(), 1, 2}, {j.epoch(), 3, 0}, {j.epoch(), 0, std::nullopt}, {j.epoch(), 4, std::nullopt},
               {"other", 2, std::nullopt}};
  // From 1 yields events 2 and 3. From 3 yields an empty list that still has a value. From 0 needs
  // event 1, which has fallen out of the 2-event window, so it yields nothing. From 4 is beyond
  // last, and a foreign epoch matches nothing; both yield nothing.
  for (const Case& c : cases) {
    const auto got = j.Since(c.epoch, c.since);
    EXPECT_EQ(got.has_value(), c.events.has_value()) << c.epoch << " " << c.since;
    if (got && c.events) {
      EXPECT_EQ(got->size(), *c.events) << c.since;
    }
  }
}

}  // namespace
}  // namespace zorvan::servertest
