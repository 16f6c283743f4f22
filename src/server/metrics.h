// What zorvand counts for a monitoring system, and its rendering in the Prometheus text format (0.0.4).
// The HTTP side and the rooms record as they go; what a scrape reads of each room now (its link, the last
// backup, drift) is passed in when rendering.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/device_session.h"

namespace zorvan {

// One room as a scrape finds it.
struct RoomMetrics {
  std::string room;
  LinkState link = LinkState::kConnecting;
  uint64_t connects = 0;  // DeviceSession::connects(): every connect after the first is a reconnect
  std::optional<std::chrono::system_clock::time_point> last_backup;  // none: never backed up
  std::optional<int> drift_rows;                                      // none: no reference to compare with
  int active_alarms = 0;
};

class Metrics {
 public:
  // Upper bounds of the request latency buckets, in seconds, ascending (+Inf is added).
  explicit Metrics(std::vector<double> latency_buckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30});

  // A request to a room's device took this long, from asking to its answer.
  void ObserveRequest(std::string_view room, double seconds);
  // An HTTP answer of this status.
  void CountHttp(unsigned status);
  // An event sent to the listeners.
  void CountEvent();
  // Connections serving HTTP requests, and event listeners, coming (+1) and going (-1).
  void HttpClients(int delta);
  void EventListeners(int delta);

  // Everything in the text exposition format, the rooms' state as of `now`.
  std::string Render(const std::vector<RoomMetrics>& rooms_now,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

 private:
  struct Histogram {
    std::vector<uint64_t> counts;  // per bucket, not cumulative; the last one is +Inf
    double sum = 0;
    uint64_t count = 0;
  };
  std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::map<std::string, Histogram, std::less<>> latency_;
  std::map<std::string, uint64_t> http_;  // "2xx" ... "5xx"
  uint64_t events_ = 0;
  int64_t http_clients_ = 0;
  int64_t listeners_ = 0;
};

// A label value as the format wants it: backslash, double quote and newline escaped.
std::string EscapeLabelValue(std::string_view value);
// A sample value: shortest round-trip decimal, "+Inf", "-Inf" or "NaN".
std::string SampleValue(double v);

// The content type of a scrape's answer.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace zorvan
