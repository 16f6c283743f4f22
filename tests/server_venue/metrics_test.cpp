/*
 * Tests Metrics' rendering of its metrics text format: label and number formatting, per-room
 * gauges taken from RoomMetrics snapshots, the header before each family, per-room cumulative
 * request histograms and counters shared by threads. Samples drops the `#` header lines, and Has
 * matches whole sample lines, so every check needs its line to appear exactly.
 */
#include "server/metrics.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace zorvan {
namespace {

using namespace std::chrono_literals;

// The sample lines of a rendering, without its comments.
std::vector<std::string> Samples(const std::string& text) {
  // Blank lines and lines starting with '#' are skipped, so only sample lines remain.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// Comparing whole lines keeps a value of 2 from matching a line that ends in 20.
bool Has(const std::string& text, const std::string& line) {
  for (const std::string& s : Samples(text))
    if (s == line) return true;
  return false;
}

TEST(MetricsTest, LabelValuesAndNumbersAreWrittenAsTheFormatWants) {
  const struct {
    std::string in, out;
  } labels[] = {{"hall", "hall"}, {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"}, {"a\nb", "a\\nb"}, {"大厅", "大厅"}};
  for (const auto& c : labels) EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.in;
  EXPECT_EQ(SampleValue(0.25), "0.25");
  EXPECT_EQ(SampleValue(1e-3), "0.001");
  EXPECT_EQ(SampleValue(3600), "3600");
  // Dividing by zero gives IEEE infinities, which must render as +Inf and -Inf.
  EXPECT_EQ(SampleValue(1.0 / 0.0), "+Inf");
  EXPECT_EQ(SampleValue(-1.0 / 0.0), "-Inf");
}

TEST(MetricsTest, RoomsAsAScrapeFindsThem) {
  Metrics m;
  // A fixed clock makes the backup age exact: now - 90s renders as 90.
  const auto now = std::chrono::system_clock::time_point(1'800'000'000s);
  std::vector<RoomMetrics> rooms(2);
  // The third field, 3 connects, is expected to render as 2 reconnects.
  rooms[0] = {"hall", LinkState::kConnected, 3, now - 90s, 4, 2};
  rooms[1] = {"foyer", LinkState::kLost, 0, std::nullopt, std::nullopt, 0};
  const std::string text = m.Render(rooms, now);

  EXPECT_TRUE(Has(text, "zorvand_room_link_up{room=\"hall\"} 1"));
  EXPECT_TRUE(Has(text, "zorvand_room_link_up{room=\"foyer\"} 0"));
  EXPECT_TRUE(Has(text, "zorvand_room_link_state{room=\"foyer\",state=\"lost\"} 1"));
  EXPECT_TRUE(Has(text, "zorvand_room_link_state{room=\"foyer\",state=\"connected\"} 0"));
  // The first connect is not a reconnect, and a room never connected has none either.
  EXPECT_TRUE(Has(text, "zorvand_room_reconnects_total{room=\"hall\"} 2"));
  EXPECT_TRUE(Has(text, "zorvand_room_reconnects_total{room=\"foyer\"} 0"));
  EXPECT_TRUE(Has(text, "zorvand_room_last_backup_age_seconds{room=\"hall\"} 90"));
  EXPECT_TRUE(Has(text, "zorvand_room_drift_rows{room=\"hall\"} 4"));
  EXPECT_TRUE(Has(text, "zorvand_room_active_alarms{room=\"hall\"} 2"));
  // What is not known is left out rather than shown as 0.
  EXPECT_EQ(text.find("zorvand_room_last_backup_age_seconds{room=\"foyer\"}"), std::string::npos);
  EXPECT_EQ(text.find("zorvand_room_drift_rows{room=\"foyer\"}"), std::string::npos);
}

TEST(MetricsTest, EveryFamilyIsNamedAndTypedOnceBeforeItsSamples) {
  Metrics m;
  m.ObserveRequest("hall", 0.02);
  // Render is called here without a time, so that argument has a default.
  const std::string text = m.Render({{"hall", LinkState::kConnected, 1, std::nullopt, 0, 0}});
  std::istringstream in(text);
  std::map<std::string, int> typed;
  std::string last_typed;
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty());
    if (line.rfind("# TYPE ", 0) == 0) {
      // The family name runs from just after "# TYPE " (7 characters) up to the next space.
      last_typed = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_EQ(++typed[last_typed], 1) << line;
      continue;
    }
    if (line[0] == '#') {
      EXPECT_EQ(line.rfind("# HELP ", 0), 0u) << line;
      continue;
    }
    // A sample belongs to the family typed last (a histogram's series carry suffixes).
    const std::string name = line.substr(0, line.find_first_of("{ "));
    // A prefix match lets a histogram's _bucket, _sum and _count series pass under their one TYPE
    // line.
    EXPECT_EQ(name.rfind(last_typed, 0), 0u) << line;
  }
  EXPECT_EQ(text.back(), '\n');
  // At least 11 families must be declared.
  EXPECT_GE(typed.size(), 11u);
}

TEST(MetricsTest, RequestTimesMakeACumulativeHistogramPerRoom) {
  // Bounds are expected sorted as 0.01, 0.1, 1.
  Metrics m({0.1, 1, 0.01});  // given out of order
  // Trace: 0.005 fits 0.01 (1); 0.05 and 0.1 fit 0.1 (3); 0.5 fits 1 (4); 7.0 fits only +Inf (5).
  // The sum is 7.655.
  for (double s : {0.005, 0.05, 0.1, 0.5, 7.0}) m.ObserveRequest("hall", s);
  m.ObserveRequest("foyer", 0.2);
  // The -1 is kept out of both the count and the sum.
  m.ObserveRequest("hall", -1);  // a clock that went back is not a request time
  const std::string text = m.Render({});
  const std::string b = "zorvand_room_request_duration_seconds_bucket{room=\"hall\",le=";
  EXPECT_TRUE(Has(text, b + "\"0.01\"} 1"));
  EXPECT_TRUE(Has(text, b + "\"0.1\"} 3"));  // a bound holds what equals it
  EXPECT_TRUE(Has(text, b + "\"1\"} 4"));
  EXPECT_TRUE(Has(text, b + "\"+Inf\"} 5"));
  EXPECT_TRUE(Has(text, "zorvand_room_request_duration_seconds_count{room=\"hall\"} 5"));
  EXPECT_TRUE(Has(text, "zorvand_room_request_duration_seconds_sum{room=\"hall\"} 7.655"));
  // Foyer's single 0.2 falls above 0.1, so it is counted from bucket 1 upward.
  EXPECT_TRUE(Has(text, "zorvand_room_request_duration_seconds_bucket{room=\"foyer\",le=\"0.1\"} 0"));
  EXPECT_TRUE(Has(text, "zorvand_room_request_duration_seconds_bucket{room=\"foyer\",le=\"1\"} 1"));
}

TEST(MetricsTest, ServiceCountsFromManyThreads) {
  Metrics m;
  std::vector<std::thread> threads;
  // 4 threads of 1000 iterations each give 4000 in total.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&m] {
      for (int i = 0; i < 1000; ++i) {
        m.CountEvent();
        // Odd i gives 200 and even i gives 404, so 500 of each per thread and 2000 of each
        // overall.
        m.CountHttp(i % 2 ? 200 : 404);
        m.HttpClients(+1);
        // The +1 and -1 steps alternate, so the listener gauge nets to 0.
        m.EventListeners(i % 2 ? -1 : +1);
        m.ObserveRequest("hall", 0.001);
      }
    });
  for (auto& t : threads) t.join();
  m.CountHttp(503);
  // Code 42 falls in no class, so no class count may grow from it.
  m.CountHttp(42);  // not a status
  const std::string text = m.Render({});
  EXPECT_TRUE(Has(text, "zorvand_events_published_total 4000"));
  EXPECT_TRUE(Has(text, "zorvand_http_requests_total{code=\"2xx\"} 2000"));
  EXPECT_TRUE(Has(text, "zorvand_http_requests_total{code=\"4xx\"} 2000"));
  EXPECT_TRUE(Has(text, "zorvand_http_requests_total{code=\"5xx\"} 1"));
  EXPECT_TRUE(Has(text, "zorvand_http_clients 4000"));
  EXPECT_TRUE(Has(text, "zorvand_event_listeners 0"));
  EXPECT_TRUE(Has(text, "zorvand_room_request_duration_seconds_count{room=\"hall\"} 4000"));
}

}  // namespace
}  // namespace zorvan
