/*
 * Numbers change events, keeps the newest of them, and reads or adds an event's leading room by
 * scanning its text instead of parsing JSON. WithRoom puts the room first; Stamp then puts the
 * number ahead of it. EventRoom skips that number and lets AfterRoom take the room. Since answers
 * a reconnect from the kept events, and only within the same epoch.
 */
#include "server/event_journal.h"

#include <random>

#include <nlohmann/json.hpp>

namespace zorvan {

namespace {
constexpr std::string_view kRoomKey = "\"room\":\"";

// The event after its leading "{" (or the "," after its number) and, when it names one, its room.
std::string_view AfterRoom(std::string_view event, std::string_view* room) {
  // Anything but a "{" or "," start yields an empty view; otherwise that one character is dropped.
  if (event.empty() || (event.front() != '{' && event.front() != ',')) return {};
  event.remove_prefix(1);
  // Without a leading room key, the rest comes back whole and *room is left as it was.
  if (event.substr(0, kRoomKey.size()) != kRoomKey) return event;
  const size_t end = event.find('"', kRoomKey.size());
  if (end == std::string_view::npos) return event;
  if (room) *room = event.substr(kRoomKey.size(), end - kRoomKey.size());
  event.remove_prefix(end + 1);
  if (!event.empty() && event.front() == ',') event.remove_prefix(1);
  return event;
}
}  // namespace

// The meters event is the only one that starts with its channel list (see MetersEvent), after its room.
bool IsMetersEvent(std::string_view event) {
  return AfterRoom(event, nullptr).substr(0, 12) == "\"channels\":[";
}

bool IsActivityEvent(std::string_view event) { return AfterRoom(event, nullptr).substr(0, 5) == "\"in\":"; }

std::string WithRoom(std::string_view room, std::string_view event) {
  if (event.empty() || event.front() != '{') return std::string(event);
  std::string out = "{";
  out += kRoomKey;
  out += room;  // room ids are [a-z0-9_-]: nothing to escape
  out += '"';
  // "{}" gets no comma: WithRoom("hall", "{}") gives {"room":"hall"}.
  if (event.size() > 2) out += ',';
  out += event.substr(1);
  return out;
}

std::string_view EventRoom(std::string_view event) {
  // A numbered event starts with its number: {"seq":12,"room":"hall",...}.
  if (event.substr(0, 7) == "{\"seq\":") {
    const size_t comma = event.find(',');
    if (comma == std::string_view::npos) return {};
    event = event.substr(comma);
  }
  std::string_view room;
  AfterRoom(event, &room);
  return room;
}

EventJournal::EventJournal(size_t keep) : keep_(keep) {
  std::random_device rd;
  // Two 32-bit draws are joined into one value; the loop below writes its low 48 bits as 12 hex
  // digits, lowest first.
  const uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 12; ++i) epoch_ += kHex[(v >> (4 * i)) & 0xF];
}

EventJournal::Event EventJournal::Stamp(const Event& event) {
  // Meters, activity and non-object texts come back unchanged, unnumbered and not kept.
  if (IsMetersEvent(*event) || IsActivityEvent(*event) || event->empty() || event->front() != '{') return event;
  std::string text = "{\"seq\":" + std::to_string(++last_) + (event->size() > 2 ? "," : "") + event->substr(1);
  auto stamped = std::make_shared<const std::string>(std::move(text));
  kept_.push_back(stamped);
  if (kept_.size() > keep_) kept_.pop_front();
  return stamped;
}

std::optional<std::vector<EventJournal::Event>> EventJournal::Since(std::string_view epoch, uint64_t seq) const {
  if (epoch != epoch_ || seq > last_) return std::nullopt;
  // With last_ = 10 and 3 kept, first_kept is 8. seq 7 returns events 8 to 10, seq 10 returns
  // none, and seq 6 returns nullopt because event 7 is gone.
  const uint64_t first_kept = last_ - kept_.size() + 1;
  if (seq + 1 < first_kept) return std::nullopt;
  return std::vector<Event>(kept_.begin() + static_cast<std::ptrdiff_t>(seq + 1 - first_kept), kept_.end());
}

std::string EventJournal::Hello() const {
  return nlohmann::json{{"type", "hello"}, {"epoch", epoch_}, {"seq", last_}}.dump();
}

}  // namespace zorvan
