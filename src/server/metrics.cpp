/*
 * Collects per-room request latencies, HTTP status classes and counts of clients, listeners and
 * events, all under one mutex, and renders them as Prometheus text together with the rooms' state
 * that the caller passes in. Recording calls may come from any thread. Render builds the room
 * families from its argument before it takes the lock, which it then holds for the accumulated
 * counters. Each family gets its HELP and TYPE lines even when it has no samples.
 */
#include "server/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zorvan {

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string SampleValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "NaN";
}

namespace {

// 24 bytes hold the 20 digits of the largest uint64_t and the sign and 19 digits of the smallest
// int64_t, so to_chars cannot run out of room.
std::string Uint(uint64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

std::string Int(int64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// Writes the two header lines each family starts with; the help text goes in unescaped.
void Head(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

std::string RoomLabel(std::string_view room) { return "room=\"" + EscapeLabelValue(room) + "\""; }

}  // namespace

// Bounds are sorted and deduplicated, and non-finite ones are removed because the +Inf bucket is
// always added on its own; e.g. {1, 0.5, 1, +Inf} becomes {0.5, 1}.
Metrics::Metrics(std::vector<double> latency_buckets) : bounds_(std::move(latency_buckets)) {
  std::sort(bounds_.begin(), bounds_.end());
  bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
  std::erase_if(bounds_, [](double b) { return !std::isfinite(b); });
}

void Metrics::ObserveRequest(std::string_view room, double seconds) {
  // The negated comparison also drops NaN, which fails every comparison, along with negative
  // durations.
  if (!(seconds >= 0)) return;
  std::scoped_lock lock(mu_);
  auto it = latency_.find(room);
  if (it == latency_.end()) {
    it = latency_.emplace(std::string(room), Histogram{}).first;
    // One slot per bound, plus a last one for values above every bound.
    it->second.counts.assign(bounds_.size() + 1, 0);
  }
  Histogram& h = it->second;
  // lower_bound picks the first bound not below the value, so a value equal to a bound counts in
  // that bucket as "le" requires; with the default bounds, 0.03 s lands in index 3 (0.05) and 45 s
  // in the last, +Inf, slot.
  const size_t bucket = static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), seconds) - bounds_.begin());
  ++h.counts[bucket];
  h.sum += seconds;
  ++h.count;
}

void Metrics::CountHttp(unsigned status) {
  if (status < 100 || status > 599) return;
  // Example: 404 counts under "4xx"; anything outside 100-599 is dropped.
  std::string cls = std::to_string(status / 100) + "xx";
  std::scoped_lock lock(mu_);
  ++http_[cls];
}

void Metrics::CountEvent() {
  std::scoped_lock lock(mu_);
  ++events_;
}

void Metrics::HttpClients(int delta) {
  std::scoped_lock lock(mu_);
  http_clients_ += delta;
}

void Metrics::EventListeners(int delta) {
  std::scoped_lock lock(mu_);
  listeners_ += delta;
}

std::string Metrics::Render(const std::vector<RoomMetrics>& rooms_now, std::chrono::system_clock::time_point now) const {
  std::string out;
  out.reserve(4096 + rooms_now.size() * 1024);

  Head(out, "zorvand_room_link_up", "gauge", "Whether the room's device is connected (1) or not (0).");
  for (const RoomMetrics& r : rooms_now)
    out += "zorvand_room_link_up{" + RoomLabel(r.room) + "} " + (r.link == LinkState::kConnected ? "1" : "0") + "\n";

  Head(out, "zorvand_room_link_state", "gauge", "The room's link state: 1 for the state it is in, 0 for the others.");
  for (const RoomMetrics& r : rooms_now)
    for (LinkState s : {LinkState::kConnecting, LinkState::kConnected, LinkState::kLost})
      out += "zorvand_room_link_state{" + RoomLabel(r.room) + ",state=\"" + LinkStateName(s) + "\"} " +
             (r.link == s ? "1" : "0") + "\n";

  Head(out, "zorvand_room_reconnects_total", "counter", "Times the room's device was connected again after the first.");
  for (const RoomMetrics& r : rooms_now)
    out += "zorvand_room_reconnects_total{" + RoomLabel(r.room) + "} " + Uint(r.connects > 0 ? r.connects - 1 : 0) + "\n";

  Head(out, "zorvand_room_last_backup_age_seconds", "gauge", "Seconds since the room's last backup; absent when it has none.");
  for (const RoomMetrics& r : rooms_now)
    if (r.last_backup) {
      const double age = std::chrono::duration<double>(now - *r.last_backup).count();
      // A backup time later than now renders 0 rather than a negative age.
      out += "zorvand_room_last_backup_age_seconds{" + RoomLabel(r.room) + "} " + SampleValue(std::max(0.0, age)) + "\n";
    }

  Head(out, "zorvand_room_drift_rows", "gauge", "Rows where the room's running program differs from its reference.");
  for (const RoomMetrics& r : rooms_now)
    if (r.drift_rows) out += "zorvand_room_drift_rows{" + RoomLabel(r.room) + "} " + Int(*r.drift_rows) + "\n";

  Head(out, "zorvand_room_active_alarms", "gauge", "Alarms active in the room.");
  for (const RoomMetrics& r : rooms_now)
    out += "zorvand_room_active_alarms{" + RoomLabel(r.room) + "} " + Int(r.active_alarms) + "\n";

  // Everything above comes only from the argument; the lock covers the recorded state from here to
  // the end.
  std::scoped_lock lock(mu_);
  Head(out, "zorvand_room_request_duration_seconds", "histogram",
       "Time from a request for a room's device to its answer, in seconds.");
  for (const auto& [room, h] : latency_) {
    const std::string label = RoomLabel(room);
    uint64_t cumulative = 0;
    for (size_t i = 0; i < bounds_.size(); ++i) {
      // Stored counts are per bucket, but the format wants each bucket to include all those below
      // it, so they are summed as the bounds rise.
      cumulative += h.counts[i];
      out += "zorvand_room_request_duration_seconds_bucket{" + label + ",le=\"" + SampleValue(bounds_[i]) + "\"} " +
             Uint(cumulative) + "\n";
    }
    // The +Inf bucket is the total count, which includes the observations above the last bound.
    out += "zorvand_room_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " + Uint(h.count) + "\n";
    out += "zorvand_room_request_duration_seconds_sum{" + label + "} " + SampleValue(h.sum) + "\n";
    out += "zorvand_room_request_duration_seconds_count{" + label + "} " + Uint(h.count) + "\n";
  }

  Head(out, "zorvand_http_clients", "gauge", "Connections serving HTTP requests now.");
  out += "zorvand_http_clients " + Int(http_clients_) + "\n";
  Head(out, "zorvand_event_listeners", "gauge", "Event listeners (WebSocket) connected now.");
  out += "zorvand_event_listeners " + Int(listeners_) + "\n";
  Head(out, "zorvand_events_published_total", "counter", "Change events sent to the listeners (meters are not counted).");
  out += "zorvand_events_published_total " + Uint(events_) + "\n";
  Head(out, "zorvand_http_requests_total", "counter", "HTTP requests answered, by the class of their status.");
  // Every class is written, with 0 for those never seen, so each series exists from the first
  // scrape on.
  for (const char* cls : {"1xx", "2xx", "3xx", "4xx", "5xx"}) {
    const auto it = http_.find(cls);
    out += std::string("zorvand_http_requests_total{code=\"") + cls + "\"} " + Uint(it == http_.end() ? 0 : it->second) + "\n";
  }
  return out;
}

}  // namespace zorvan
