// The bridge as a face of the real service: a "/set" reaches the simulated device through the venue's
// commands, and a change made through the HTTP API shows on the broker.
#include <memory>

#include "../server/server_support.h"
#include "core/operations/channel_params.h"
#include "mqtt_support.h"
#include "server/mqtt/mqtt_bridge.h"

namespace zorvan::servertest {
namespace {

using mqtttest::Broker;
using mqtttest::Observer;

// Runs the MQTT bridge against a real started service and a private mosquitto broker, then drives
// it from both sides. SetUp starts the broker first, then the service, then a bridge built on the
// service's venue and pointed at the broker's URL. TearDown takes them down in reverse order. Each
// test opens an Observer and waits for the bridge's first values. It then publishes "/set"
// commands or changes a channel over HTTP, and checks the broker's topics and the simulated
// device's running memory.
class MqttServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Skipping before any base setup leaves nothing half started when the broker binary is absent.
    if (!Broker::Available()) GTEST_SKIP() << mqtttest::kMosquitto << " is not installed";
    ASSERT_TRUE(broker_.Start());
    ServiceTest::SetUp();
    StartService();
    MqttOptions o;
    o.url = broker_.url();
    o.as = kSingleTokenName;  // the one installer token of a service started with a plain token
    o.id = "venue";
    o.log = [](const std::string&) {};
    bridge_ = std::make_unique<MqttBridge>(service->venue(), o);
    std::string error;
    ASSERT_TRUE(bridge_->Start(error)) << error;
  }
  void TearDown() override {
    // The bridge stops before the base TearDown, since it was built on the service's venue.
    if (bridge_) bridge_->Stop();
    ServiceTest::TearDown();
  }
  // Returns the text GetParam fills for a parameter in the device's running memory. Channels are
  // zero-based here, so in2 is (kInput, 1) and out4 is (kOutput, 3).
  std::string DeviceValue(Region r, int ch, const char* param) {
    std::string text, error;
    GetParam(device->primary().Memory().running, {r, ch}, param, text, error);
    return text;
  }

  Broker broker_;
  std::unique_ptr<MqttBridge> bridge_;
};

TEST_F(MqttServiceTest, ASetReachesTheDeviceAndTheStateFollows) {
  Observer hub(broker_.port());
  ASSERT_TRUE(hub.WaitSubscribed());
  ASSERT_TRUE(hub.WaitValue("zorvan/venue/status", "online"));
  ASSERT_TRUE(hub.WaitValue("zorvan/main/link", "connected"));
  // Waiting for online status, a connected link and a first gain value shows the bridge has
  // subscribed and published its initial state before any command goes out.
  ASSERT_TRUE(mqtttest::WaitFor([&] { return hub.Last("zorvan/main/in2/gain").has_value(); }));

  hub.Publish("zorvan/main/in2/gain/set", "-3.5");
  EXPECT_TRUE(hub.WaitValue("zorvan/main/in2/gain", "-3.5"));
  EXPECT_EQ(DeviceValue(Region::kInput, 1, "gain"), "-3.5dB");
  hub.Publish("zorvan/main/out4/mute/set", "ON");
  EXPECT_TRUE(hub.WaitValue("zorvan/main/out4/mute", "ON"));
  // Mute is the inverse of the device's "on" parameter, so mute ON leaves "on" at "off".
  EXPECT_EQ(DeviceValue(Region::kOutput, 3, "on"), "off");

  // The API's own refusal, with its code, and the device's value again.
  hub.Publish("zorvan/main/in2/gain/set", "99");
  ASSERT_TRUE(mqtttest::WaitFor([&] { return hub.Last("zorvan/main/error").has_value(); }));
  EXPECT_EQ(nlohmann::json::parse(hub.Last("zorvan/main/error")->payload)["code"], "out_of_range");
  // The refused value leaves both the topic and the device at -3.5.
  EXPECT_TRUE(hub.WaitValue("zorvan/main/in2/gain", "-3.5"));
  EXPECT_EQ(DeviceValue(Region::kInput, 1, "gain"), "-3.5dB");
}

TEST_F(MqttServiceTest, AChangeThroughTheHttpApiIsRetainedOnTheBroker) {
  {
    Observer hub(broker_.port());
    ASSERT_TRUE(hub.WaitSubscribed());
    ASSERT_TRUE(hub.WaitValue("zorvan/venue/status", "online"));
    ASSERT_TRUE(mqtttest::WaitFor([&] { return hub.Last("zorvan/main/in3/gain").has_value(); }));
    const Response r = Request(port(), http::verb::patch, "/api/v1/rooms/main/channels/in3", R"({"gain":"-6","on":"off"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    // The API takes "-6", and the broker shows it with one decimal as "-6.0".
    ASSERT_TRUE(hub.WaitValue("zorvan/main/in3/gain", "-6.0"));
  }
  // This client connects after the first Observer has gone, so it receives only what the broker
  // retained. Passing true to WaitValue proves each value was published retained.
  Observer late(broker_.port());
  ASSERT_TRUE(late.WaitSubscribed());
  EXPECT_TRUE(late.WaitValue("zorvan/main/in3/gain", "-6.0", true));
  EXPECT_TRUE(late.WaitValue("zorvan/main/in3/mute", "ON", true));
  EXPECT_TRUE(late.WaitValue("zorvan/main/link", "connected", true));
  ASSERT_TRUE(mqtttest::WaitFor([&] { return late.Last("homeassistant/select/zorvan_main/program/config").has_value(); }));
}

}  // namespace
}  // namespace zorvan::servertest
