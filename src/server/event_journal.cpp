#include "server/event_journal.h"

#include <random>

#include <nlohmann/json.hpp>

namespace zorvan {

// The meters event is the only one that starts with its channel list (see MetersEvent).
bool IsMetersEvent(std::string_view event) { return event.rfind("{\"channels\":[", 0) == 0; }

EventJournal::EventJournal(size_t keep) : keep_(keep) {
  std::random_device rd;
  const uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 12; ++i) epoch_ += kHex[(v >> (4 * i)) & 0xF];
}

EventJournal::Event EventJournal::Stamp(const Event& event) {
  if (IsMetersEvent(*event) || event->empty() || event->front() != '{') return event;
  std::string text = "{\"seq\":" + std::to_string(++last_) + (event->size() > 2 ? "," : "") + event->substr(1);
  auto stamped = std::make_shared<const std::string>(std::move(text));
  kept_.push_back(stamped);
  if (kept_.size() > keep_) kept_.pop_front();
  return stamped;
}

std::optional<std::vector<EventJournal::Event>> EventJournal::Since(std::string_view epoch, uint64_t seq) const {
  if (epoch != epoch_ || seq > last_) return std::nullopt;
  const uint64_t first_kept = last_ - kept_.size() + 1;
  if (seq + 1 < first_kept) return std::nullopt;
  return std::vector<Event>(kept_.begin() + static_cast<std::ptrdiff_t>(seq + 1 - first_kept), kept_.end());
}

std::string EventJournal::Hello() const {
  return nlohmann::json{{"type", "hello"}, {"epoch", epoch_}, {"seq", last_}}.dump();
}

}  // namespace zorvan
