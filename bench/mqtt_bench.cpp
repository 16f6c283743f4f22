// How long the MQTT bridge takes to put a venue's state on a broker: from the bridge's start until an observer
// holds every room's values (and, apart, every discovery config), and how long a "/set" takes to come back as
// the new value. The venue is a fake that answers at once, so this is the bridge's and the broker's share.
//   mqtt_bench [--rooms N] [--sets N]
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "server/mqtt/mqtt_bridge.h"
#include "tests/server_mqtt/mqtt_support.h"

using namespace zorvan;
using namespace zorvan::mqtttest;
using Clock = std::chrono::steady_clock;

namespace {

// As WaitFor, polling every millisecond: the times measured are not rounded up to the tests' 20 ms.
bool Poll(const std::function<bool()>& done, std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    int v = 0;
    const std::string_view s(argv[i + 1]);
    if (std::string_view(argv[i]) == name && std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc()) return v;
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int rooms = Arg(argc, argv, "--rooms", 100);
  const int sets = Arg(argc, argv, "--sets", 200);
  if (!Broker::Available()) {
    std::cerr << "mqtt_bench: " << kMosquitto << " is not installed\n";
    return 77;
  }
  Broker broker;
  if (!broker.Start()) {
    std::cerr << "mqtt_bench: the broker did not start\n";
    return 1;
  }
  std::vector<std::string> ids;
  for (int i = 0; i < rooms; ++i) ids.push_back("room" + std::to_string(i));
  FakeCommands venue(ids);
  Observer hub(broker.port());
  if (!hub.WaitSubscribed()) return 1;

  // Per room: 16 gains, 16 mutes, the output master, program, program name, link, drift, alarms; and 17 numbers,
  // 16 switches, the select and two sensors to discover.
  const size_t state_topics = static_cast<size_t>(rooms) * 38;
  const size_t discovery_topics = static_cast<size_t>(rooms) * 36;
  auto count = [&hub](const char* prefix) {
    size_t n = 0;
    for (const std::string& t : hub.Topics()) n += t.rfind(prefix, 0) == 0 && t.find("/status") == std::string::npos;
    return n;
  };

  MqttOptions o;
  o.url = broker.url();
  o.as = "mqtt-bridge";
  o.id = "bench";
  o.log = [](const std::string&) {};
  std::string error;
  ParseMqttUrl(o.url, o, error);
  MqttBridge bridge(venue, o);
  const auto t0 = Clock::now();
  if (!bridge.Start(error)) {
    std::cerr << "mqtt_bench: " << error << "\n";
    return 1;
  }
  Clock::time_point state_done{}, discovery_done{};
  Poll([&] {
    if (state_done == Clock::time_point{} && count("zorvan/") >= state_topics) state_done = Clock::now();
    if (discovery_done == Clock::time_point{} && count("homeassistant/") >= discovery_topics) discovery_done = Clock::now();
    return state_done != Clock::time_point{} && discovery_done != Clock::time_point{};
  }, std::chrono::seconds(60));
  if (state_done == Clock::time_point{} || discovery_done == Clock::time_point{}) {
    std::cerr << "mqtt_bench: only " << count("zorvan/") << " of " << state_topics << " values and "
              << count("homeassistant/") << " of " << discovery_topics << " configs arrived\n";
    return 1;
  }
  std::printf("rooms %d: all %zu values on the broker %.1f ms after start, all %zu discovery configs %.1f ms\n", rooms,
              state_topics, Ms(state_done - t0), discovery_topics, Ms(discovery_done - t0));

  // A set and its value back, one after another.
  std::vector<double> rtt;
  for (int i = 0; i < sets; ++i) {
    const std::string room = ids[static_cast<size_t>(i % rooms)];
    // Never the value the room holds already, which would be no change and publish nothing.
    const std::string value = std::to_string(-(1 + (i / rooms) % 20)) + ".0";
    const std::string topic = "zorvan/" + room + "/in1/gain";
    const size_t before = hub.Count(topic);
    const auto t = Clock::now();
    hub.Publish(topic + "/set", value);
    if (!Poll([&] { return hub.Count(topic) > before && hub.Last(topic)->payload == value; }, std::chrono::seconds(20))) {
      std::cerr << "mqtt_bench: no answer to " << topic << "/set\n";
      return 1;
    }
    rtt.push_back(Ms(Clock::now() - t));
  }
  std::sort(rtt.begin(), rtt.end());
  if (!rtt.empty())
    std::printf("set -> value: %zu sets, median %.2f ms, p95 %.2f ms\n", rtt.size(),
                rtt[rtt.size() / 2], rtt[rtt.size() * 95 / 100]);
  bridge.Stop();
  return 0;
}
