// The MQTT bridge against a real broker (Debian's mosquitto, started by the test) and a fake venue.
#include <gtest/gtest.h>

#include <memory>

#include "mqtt_support.h"
#include "server/mqtt/mqtt_bridge.h"

namespace zorvan::mqtttest {
namespace {

// Fixture for the bridge tests: gtest builds a fresh instance per test, so each test gets its own
// broker, which SetUp starts and the fixture's destruction ends.
class MqttBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the whole test body, so a machine without the broker reports these
    // tests as skipped, not failed.
    if (!Broker::Available()) GTEST_SKIP() << kMosquitto << " is not installed";
    ASSERT_TRUE(broker_.Start());
  }

  // Builds bridge options for one service id on this test's broker; `as` is the name every command
  // request must carry (checked as r.as), and the id names the service's own status topic,
  // zorvan/<id>/status.
  MqttOptions Options(const std::string& id) {
    MqttOptions o;
    o.url = broker_.url();
    o.as = "mqtt-bridge";
    o.id = id;
    std::string error;
    // The URL is parsed back into the same options, so the fields it sets are filled from the
    // broker's address.
    EXPECT_TRUE(ParseMqttUrl(o.url, o, error)) << error;
    // A no-op log callback keeps the bridge's messages out of the test output.
    o.log = [](const std::string&) {};
    return o;
  }
  // Start failure is recorded with EXPECT, not ASSERT, so the bridge is returned and the test goes
  // on either way.
  std::unique_ptr<MqttBridge> StartBridge(Commands& commands, const std::string& id) {
    auto bridge = std::make_unique<MqttBridge>(commands, Options(id));
    std::string error;
    EXPECT_TRUE(bridge->Start(error)) << error;
    return bridge;
  }
  // Hands out an observer only once it reports itself subscribed, so later WaitValue calls begin
  // from a subscribed client.
  std::unique_ptr<Observer> Watch() {
    auto o = std::make_unique<Observer>(broker_.port());
    EXPECT_TRUE(o->WaitSubscribed());
    return o;
  }
  // The command request the fake received last whose target is `target`.
  static std::optional<CommandRequest> LastTo(const FakeCommands& fake, const std::string& target) {
    // Every matching request overwrites `found`, so the latest one wins; nullopt when none went to
    // that target.
    std::optional<CommandRequest> found;
    for (const CommandRequest& r : fake.Requests())
      if (r.target == target) found = r;
    return found;
  }

  Broker broker_;
};

TEST_F(MqttBridgeTest, StateIsRetainedAndFollowsEveryChange) {
  FakeCommands fake({"hall", "annex"});
  auto bridge = StartBridge(fake, "svc-a");
  auto live = Watch();
  EXPECT_TRUE(live->WaitValue("zorvan/svc-a/status", "online"));
  EXPECT_TRUE(live->WaitValue("zorvan/hall/in2/gain", "0.0"));
  EXPECT_TRUE(live->WaitValue("zorvan/annex/out8/mute", "OFF"));

  // A change made elsewhere (the console, the HTTP API) reaches the broker as it happens.
  fake.ChangeElsewhere("hall", "in2", -12.5, false);
  // ChangeElsewhere was given false for the channel's on state, which the bridge shows as mute
  // "ON": mute is the inverse of on.
  EXPECT_TRUE(live->WaitValue("zorvan/hall/in2/gain", "-12.5"));
  EXPECT_TRUE(live->WaitValue("zorvan/hall/in2/mute", "ON"));
  fake.SetLink("annex", "lost");
  EXPECT_TRUE(live->WaitValue("zorvan/annex/link", "lost"));
  fake.SetLink("annex", "connected");
  EXPECT_TRUE(live->WaitValue("zorvan/annex/link", "connected"));

  // A hub that connects now gets every value retained, the discovery with it.
  auto late = Watch();
  // True as the third argument is used where the value must reach a hub that connects after it was
  // published, i.e. from what the broker keeps.
  EXPECT_TRUE(late->WaitValue("zorvan/hall/in2/gain", "-12.5", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/in2/mute", "ON", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/out/master", "0.0", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/program", "1", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/program/name", "Plenary", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/link", "connected", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/drift", "0", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/alarms", "[]", true));
  EXPECT_TRUE(late->WaitValue("zorvan/svc-a/status", "online", true));
  // Discovery configs may come after the values, so the test waits for the topic before
  // dereferencing Last() on the next line.
  ASSERT_TRUE(WaitFor([&] { return late->Last("homeassistant/select/zorvan_hall/program/config").has_value(); }));
  const json select = json::parse(late->Last("homeassistant/select/zorvan_hall/program/config")->payload);
  // Options follow program order, so Panel is program 2 and Break program 3, as the set cases
  // below expect.
  EXPECT_EQ(select["options"], json::array({"Plenary", "Panel", "Break"}));
  EXPECT_EQ(select["device"]["name"], "Room hall");
  ASSERT_TRUE(WaitFor([&] { return late->Last("homeassistant/number/zorvan_annex/in2_gain/config").has_value(); }));
  EXPECT_EQ(json::parse(late->Last("homeassistant/number/zorvan_annex/in2_gain/config")->payload)["command_topic"],
            "zorvan/annex/in2/gain/set");
  // Meters are not published.
  for (const std::string& t : late->Topics()) EXPECT_EQ(t.find("meter"), std::string::npos) << t;
}

TEST_F(MqttBridgeTest, SetTopicsReachCommandsAsTheConfiguredTokenAndUpdateTheState) {
  FakeCommands fake({"hall", "annex"});
  auto bridge = StartBridge(fake, "svc-a");
  auto hub = Watch();
  ASSERT_TRUE(hub->WaitValue("zorvan/svc-a/status", "online"));
  ASSERT_TRUE(hub->WaitValue("zorvan/hall/in2/gain", "0.0"));

  // Each case pairs one publish with the request it must produce (target and body) and the state
  // value that must follow it.
  struct Case {
    const char* topic;
    const char* payload;
    const char* target;
    const char* body;
    const char* state_topic;
    const char* state;
  };
  // The mute case shows the inversion again: payload ON becomes body {"on":"off"}; program set by
  // name or number becomes a recall path with an empty body.
  const Case cases[] = {
      {"zorvan/hall/in2/gain/set", "-3.5", "/api/v1/rooms/hall/channels/in2", R"({"gain":"-3.5"})", "zorvan/hall/in2/gain", "-3.5"},
      {"zorvan/annex/out4/mute/set", "ON", "/api/v1/rooms/annex/channels/out4", R"({"on":"off"})", "zorvan/annex/out4/mute", "ON"},
      {"zorvan/hall/out/master/set", "OFF", "/api/v1/rooms/hall/channels/out1", R"({"master":"OFF"})", "zorvan/hall/out/master", "OFF"},
      {"zorvan/hall/program/set", "Panel", "/api/v1/rooms/hall/programs/Panel/recall", "", "zorvan/hall/program", "2"},
      {"zorvan/hall/program/set", "3", "/api/v1/rooms/hall/programs/3/recall", "", "zorvan/hall/program/name", "Break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    hub->Publish(c.topic, c.payload);
    // Waits for a request to the case's target, then reads the latest one, since earlier cases may
    // have used the same target.
    ASSERT_TRUE(WaitFor([&] { return LastTo(fake, c.target).has_value(); }));
    const CommandRequest r = *LastTo(fake, c.target);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.as, "mqtt-bridge");
    // The request carries no token; the service knows the bridge by `as` and by peer "mqtt".
    EXPECT_TRUE(r.token.empty());
    EXPECT_EQ(r.peer, "mqtt");
    EXPECT_TRUE(hub->WaitValue(c.state_topic, c.state));
  }
  EXPECT_EQ(fake.RoomState("hall").channels.at("in2").gain, -3.5);
  EXPECT_FALSE(fake.RoomState("annex").channels.at("out4").on);
  // The last program case recalled 3, so the room ends on program 3.
  EXPECT_EQ(fake.RoomState("hall").current, 3);
}

TEST_F(MqttBridgeTest, ARefusalIsPublishedAndTheStateSnapsBack) {
  FakeCommands fake({"hall"});
  auto bridge = StartBridge(fake, "svc-a");
  auto hub = Watch();
  ASSERT_TRUE(hub->WaitValue("zorvan/hall/in2/gain", "0.0"));
  ASSERT_TRUE(hub->WaitValue("zorvan/svc-a/status", "online"));

  // A hub that shows what it asked for at once (an optimistic one) has it on the state topic already.
  hub->Publish("zorvan/hall/in2/gain", "40");
  ASSERT_TRUE(hub->WaitValue("zorvan/hall/in2/gain", "40"));
  hub->Publish("zorvan/hall/in2/gain/set", "40");
  ASSERT_TRUE(WaitFor([&] { return hub->Last("zorvan/hall/error").has_value(); }));
  const json error = json::parse(hub->Last("zorvan/hall/error")->payload);
  EXPECT_EQ(error["topic"], "zorvan/hall/in2/gain/set");
  EXPECT_EQ(error["code"], "out_of_range");
  // The limits the service reports must reach the error message's text.
  EXPECT_NE(error["message"].get<std::string>().find("-30.0 to 12.0"), std::string::npos);
  // After the refusal the bridge republishes the real value, replacing the 40 the hub put there.
  EXPECT_TRUE(hub->WaitValue("zorvan/hall/in2/gain", "0.0"));
  EXPECT_EQ(fake.RoomState("hall").channels.at("in2").gain, 0);

  // Garbage never reaches the service; each is told on the error topic.
  const size_t changes = fake.Changes();
  // Four bad commands: a channel the room lacks, a mute word that is neither ON nor OFF, a
  // 4096-character program name and a one-byte payload that is not a number.
  const std::pair<std::string, std::string> garbage[] = {
      {"zorvan/hall/in9/gain/set", "1"}, {"zorvan/hall/in2/mute/set", "MAYBE"},
      {"zorvan/hall/program/set", std::string(4096, 'x')}, {"zorvan/hall/in2/gain/set", std::string("\xff", 1)}};
  const size_t errors = hub->Count("zorvan/hall/error");
  for (const auto& [topic, payload] : garbage) hub->Publish(topic, payload);
  // Exactly one error per bad command is expected; only the last is checked for its code.
  ASSERT_TRUE(WaitFor([&] { return hub->Count("zorvan/hall/error") == errors + 4; }));
  EXPECT_EQ(json::parse(hub->Last("zorvan/hall/error")->payload)["code"], "bad_payload");
  // An unchanged count of changes shows none of the four reached the fake service.
  EXPECT_EQ(fake.Changes(), changes);

  // Errors are not retained: a hub that comes later sees none.
  auto late = Watch();
  ASSERT_TRUE(late->WaitValue("zorvan/hall/in2/gain", "0.0", true));
  EXPECT_FALSE(late->Last("zorvan/hall/error").has_value());
}

// Two bridges with different ids share one broker; their status topics differ, and each room's
// discovery points to its own service's status.
TEST_F(MqttBridgeTest, TwoServicesShareABrokerWithoutClashing) {
  FakeCommands venue_a({"hall", "annex"});
  FakeCommands venue_b({"studio"});
  auto a = StartBridge(venue_a, "svc-a");
  auto b = StartBridge(venue_b, "svc-b");
  auto hub = Watch();
  ASSERT_TRUE(hub->WaitValue("zorvan/svc-a/status", "online"));
  ASSERT_TRUE(hub->WaitValue("zorvan/svc-b/status", "online"));
  ASSERT_TRUE(hub->WaitValue("zorvan/studio/in1/gain", "0.0"));
  ASSERT_TRUE(hub->WaitValue("zorvan/hall/in1/gain", "0.0"));
  ASSERT_TRUE(WaitFor([&] { return hub->Last("homeassistant/sensor/zorvan_studio/link/config").has_value(); }));
  const json link = json::parse(hub->Last("homeassistant/sensor/zorvan_studio/link/config")->payload);
  EXPECT_EQ(link["availability"][0]["topic"], "zorvan/svc-b/status");

  hub->Publish("zorvan/studio/in1/gain/set", "-6");
  hub->Publish("zorvan/hall/in1/gain/set", "-9");
  EXPECT_TRUE(hub->WaitValue("zorvan/studio/in1/gain", "-6.0"));
  EXPECT_TRUE(hub->WaitValue("zorvan/hall/in1/gain", "-9.0"));
  // Each command reached its own service only.
  for (const CommandRequest& r : venue_a.Requests()) EXPECT_EQ(r.target.find("studio"), std::string::npos) << r.target;
  for (const CommandRequest& r : venue_b.Requests()) EXPECT_EQ(r.target.find("hall"), std::string::npos) << r.target;
  EXPECT_FALSE(hub->Last("zorvan/studio/error").has_value());
  EXPECT_FALSE(hub->Last("zorvan/hall/error").has_value());

  // After Stop the status turns offline, the bridge no longer listens to its commands, and the
  // other bridge keeps working.
  a->Stop();
  EXPECT_TRUE(hub->WaitValue("zorvan/svc-a/status", "offline"));
  EXPECT_EQ(venue_a.Listeners(), 0u);
  hub->Publish("zorvan/studio/in1/gain/set", "-3");
  EXPECT_TRUE(hub->WaitValue("zorvan/studio/in1/gain", "-3.0"));
  EXPECT_EQ(hub->Last("zorvan/svc-b/status")->payload, "online");
}

TEST_F(MqttBridgeTest, ABrokerRestartGetsEverythingAgainAndCommandsResume) {
  FakeCommands fake({"hall"});
  auto bridge = StartBridge(fake, "svc-a");
  {
    auto hub = Watch();
    ASSERT_TRUE(hub->WaitValue("zorvan/hall/in2/gain", "0.0"));
    ASSERT_TRUE(hub->WaitValue("zorvan/svc-a/status", "online"));
  }
  broker_.Kill();
  // The change below is made only once the bridge has seen the broker go, so it happens while it
  // is disconnected.
  ASSERT_TRUE(WaitFor([&] { return !bridge->connected(); }));
  // Changes while the broker is away are not lost.
  fake.ChangeElsewhere("hall", "in2", -7.5, true);
  ASSERT_TRUE(broker_.Start());

  auto hub = Watch();
  ASSERT_TRUE(hub->WaitValue("zorvan/svc-a/status", "online"));
  ASSERT_TRUE(hub->WaitValue("zorvan/hall/program/name", "Plenary"));
  // The broker holds them again for whoever comes next.
  auto late = Watch();
  EXPECT_TRUE(late->WaitValue("zorvan/svc-a/status", "online", true));
  // The late hub must see -7.5, the change made while the broker was down.
  EXPECT_TRUE(late->WaitValue("zorvan/hall/in2/gain", "-7.5", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/out8/mute", "OFF", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/program/name", "Plenary", true));
  EXPECT_TRUE(late->Last("homeassistant/switch/zorvan_hall/in2_mute/config").has_value());
  hub->Publish("zorvan/hall/in2/mute/set", "ON");
  EXPECT_TRUE(hub->WaitValue("zorvan/hall/in2/mute", "ON"));
  // Mute ON reaches the service as on set to false.
  EXPECT_FALSE(fake.RoomState("hall").channels.at("in2").on);
}

TEST_F(MqttBridgeTest, ARestartedServiceRefreshesTheRetainedState) {
  FakeCommands fake({"hall"});
  // The observer is up before the bridge starts, so it sees the first publications.
  auto hub = Watch();
  auto bridge = StartBridge(fake, "svc-a");
  ASSERT_TRUE(hub->WaitValue("zorvan/hall/in2/gain", "0.0"));
  ASSERT_TRUE(hub->WaitValue("zorvan/svc-a/status", "online"));
  bridge->Stop();
  EXPECT_TRUE(hub->WaitValue("zorvan/svc-a/status", "offline"));
  // Reset destroys the bridge, so nothing listens while the next change and the retained command
  // are made.
  bridge.reset();

  fake.ChangeElsewhere("hall", "in2", 4.5, false);  // while no bridge runs
  // A retained command waits on the broker for the next subscriber: run then, it would run again on every
  // reconnect, so it is refused.
  hub->Publish("zorvan/hall/in3/gain/set", "-6", true);
  ASSERT_TRUE(hub->WaitValue("zorvan/hall/in3/gain/set", "-6"));
  const size_t changes = fake.Changes();
  // The new bridge receives the retained command on subscribing and must answer with a "retained"
  // error without changing anything.
  bridge = StartBridge(fake, "svc-a");
  ASSERT_TRUE(WaitFor([&] { return hub->Last("zorvan/hall/error").has_value(); }));
  EXPECT_EQ(json::parse(hub->Last("zorvan/hall/error")->payload)["code"], "retained");
  EXPECT_EQ(fake.Changes(), changes);
  // An empty retained payload removes the stored command, so later subscribers do not get it
  // again.
  hub->Publish("zorvan/hall/in3/gain/set", "", true);  // clears it from the broker
  EXPECT_TRUE(hub->WaitValue("zorvan/svc-a/status", "online"));
  EXPECT_TRUE(hub->WaitValue("zorvan/hall/in2/gain", "4.5"));
  auto late = Watch();
  EXPECT_TRUE(late->WaitValue("zorvan/hall/in2/gain", "4.5", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/in2/mute", "ON", true));
  // A plain, non-retained command still goes through after the refusal.
  hub->Publish("zorvan/hall/in2/gain/set", "1");
  EXPECT_TRUE(hub->WaitValue("zorvan/hall/in2/gain", "1.0"));
}

TEST_F(MqttBridgeTest, RoomsAddedAndRemovedByAReloadAreFollowed) {
  FakeCommands fake({"hall", "annex"});
  auto bridge = StartBridge(fake, "svc-a");
  auto live = Watch();
  ASSERT_TRUE(live->WaitValue("zorvan/annex/in2/gain", "0.0"));
  ASSERT_TRUE(WaitFor([&] { return live->Last("homeassistant/number/zorvan_annex/in2_gain/config").has_value(); }));

  // The venue file now has a foyer and no annex.
  fake.AddRoom("foyer");
  fake.RemoveRoom("annex");
  bridge->FollowRooms();
  EXPECT_TRUE(live->WaitValue("zorvan/foyer/in2/gain", "0.0"));
  ASSERT_TRUE(WaitFor([&] { return live->Last("homeassistant/number/zorvan_foyer/in2_gain/config").has_value(); }));
  // A removed room's topics are cleared by publishing empty values, discovery configs included.
  EXPECT_TRUE(live->WaitValue("zorvan/annex/in2/gain", "")) << "the room that went is cleared";
  EXPECT_TRUE(live->WaitValue("homeassistant/number/zorvan_annex/in2_gain/config", ""));
  live->Publish("zorvan/foyer/in3/gain/set", "-6");
  ASSERT_TRUE(WaitFor([&] { return LastTo(fake, "/api/v1/rooms/foyer/channels/in3").has_value(); }));
  EXPECT_TRUE(live->WaitValue("zorvan/foyer/in3/gain", "-6.0"));
  const size_t changes = fake.Changes();
  // The command to the removed room gets no reply to wait for, so the hall change is made and
  // awaited after it to let the bridge handle both before the count is compared.
  live->Publish("zorvan/annex/in3/gain/set", "-6");
  fake.ChangeElsewhere("hall", "in1", 2, true);
  ASSERT_TRUE(live->WaitValue("zorvan/hall/in1/gain", "2.0"));
  EXPECT_EQ(fake.Changes(), changes) << "the room that went takes no commands";

  // A hub that connects now sees the venue as it is.
  auto late = Watch();
  EXPECT_TRUE(late->WaitValue("zorvan/foyer/in2/gain", "0.0", true));
  EXPECT_TRUE(late->WaitValue("zorvan/hall/in1/gain", "2.0", true));
  // No topic of the removed room may be among what a newcomer receives.
  for (const std::string& t : late->Topics()) EXPECT_EQ(t.find("annex"), std::string::npos) << t;
}

TEST_F(MqttBridgeTest, TheLastWillMarksAServiceThatVanishedOffline) {
  // A bridge whose connection dies without a goodbye: the broker publishes its will.
  FakeCommands fake({"hall"});
  auto hub = Watch();
  MqttOptions o = Options("svc-w");
  // Keepalive is set before Start, which is why the bridge is built here rather than with
  // StartBridge.
  o.keepalive_seconds = 5;
  auto bridge = std::make_unique<MqttBridge>(fake, o);
  std::string error;
  ASSERT_TRUE(bridge->Start(error)) << error;
  ASSERT_TRUE(hub->WaitValue("zorvan/svc-w/status", "online"));
  // A second client with the same client id takes over the session: the broker drops the bridge's
  // connection uncleanly, which sends the will.
  {
    // This client id must match the one the bridge uses for id svc-w, so the broker takes the
    // session from the bridge and drops its connection uncleanly.
    mosquitto* thief = mosquitto_new("zorvand-svc-w", true, nullptr);
    ASSERT_EQ(mosquitto_connect(thief, "127.0.0.1", broker_.port(), 30), MOSQ_ERR_SUCCESS);
    EXPECT_TRUE(hub->WaitValue("zorvan/svc-w/status", "offline"));
    // The takeover client leaves, so the bridge can connect again by itself and mark the service
    // online.
    mosquitto_disconnect(thief);
    mosquitto_destroy(thief);
  }
  // And it comes back by itself.
  EXPECT_TRUE(hub->WaitValue("zorvan/svc-w/status", "online"));
}

}  // namespace
}  // namespace zorvan::mqtttest
