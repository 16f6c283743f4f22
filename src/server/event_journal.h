// The numbering of the events every listener gets, and the latest of them kept, so that a client that comes
// back after a lost connection is sent what it missed, or told to read everything again when that is no
// longer known. Used on the I/O thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvan {

class EventJournal {
 public:
  using Event = std::shared_ptr<const std::string>;

  explicit EventJournal(size_t keep = 512);

  // A change event with its number added ({"seq": n, ...}), kept; meters are neither numbered nor kept, as
  // only their newest value matters.
  Event Stamp(const Event& event);
  uint64_t last() const { return last_; }
  // This run of the service: numbers start again when it restarts.
  const std::string& epoch() const { return epoch_; }
  // The events after `seq` of run `epoch`; nothing when some of them are no longer kept or the run differs.
  std::optional<std::vector<Event>> Since(std::string_view epoch, uint64_t seq) const;
  // What a listener is sent first: the run and the last number.
  std::string Hello() const;

 private:
  size_t keep_;
  uint64_t last_ = 0;
  std::string epoch_;
  std::deque<Event> kept_;  // the events last_ - size + 1 ... last_
};

bool IsMetersEvent(std::string_view event);
// A room's loudest input and output now and then ({"in":..,"out":..,"type":"activity"}): like meters, a passing
// reading, never numbered or replayed.
bool IsActivityEvent(std::string_view event);
// An event text with its room first: {"room":"hall",...}.
std::string WithRoom(std::string_view room, std::string_view event);
// The room an event names; empty for the service's own events (hello, resync).
std::string_view EventRoom(std::string_view event);

}  // namespace zorvan
