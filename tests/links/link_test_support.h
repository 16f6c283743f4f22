// What the link tests share: a notifier that queues notes, a console (state + send engine), a simulated
// device, and the common session every link must carry.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/command.h"
#include "device/device_server.h"
#include "device/faults.h"

namespace zorvan::linktest {

using namespace std::chrono_literals;

struct NoteRecord {
  Note note;
  int wparam;
  int lparam;
};

class Notes : public Notifier {
 public:
  void Post(Note note, int wparam, int lparam) override {
    std::scoped_lock lock(mu_);
    notes_.push_back({note, wparam, lparam});
    cv_.notify_all();
  }
  void Progress(ProgressTarget target, int value) override {
    std::scoped_lock lock(mu_);
    if (target == ProgressTarget::kIdSearch) search_progress_.push_back(value);
  }
  // The first note of a kind, removed; the bound only keeps a broken test from hanging.
  std::optional<NoteRecord> WaitFor(Note note, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mu_);
    std::optional<NoteRecord> found;
    cv_.wait_for(lock, bound, [&] {
      for (auto it = notes_.begin(); it != notes_.end(); ++it)
        if (it->note == note) {
          found = *it;
          notes_.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }
  int Count(Note note) {
    std::scoped_lock lock(mu_);
    int n = 0;
    for (const auto& r : notes_) n += r.note == note;
    return n;
  }
  std::vector<int> search_progress() {
    std::scoped_lock lock(mu_);
    return search_progress_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<NoteRecord> notes_;
  std::vector<int> search_progress_;
};

template <typename F>
bool Eventually(F&& condition, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

inline std::vector<FaultRule> Faults(std::initializer_list<const char*> texts) {
  std::vector<FaultRule> out;
  for (const char* t : texts) {
    std::string error;
    auto rule = ParseFault(t, &error);
    EXPECT_TRUE(rule.has_value()) << t << ": " << error;
    if (rule) out.push_back(*rule);
  }
  return out;
}

inline DeviceServerOptions SimOptions(std::vector<uint8_t> ids = {1}, std::vector<FaultRule> faults = {},
                                      int turnaround_ms = 0) {
  DeviceServerOptions o;
  o.ids = std::move(ids);
  o.faults = std::move(faults);
  o.turnaround_ms = turnaround_ms;
  return o;
}

// A console: its state and send engine. The device server is the test's.
struct Console {
  explicit Console(SendEngineTimings timings = {}) : command(state, notes, timings) {}
  ~Console() { command.Shutdown(); }

  // As the console's connect does: open, then queue the queries and the program read under one lock.
  bool Connect(Transport t, const std::string& port, uint8_t device_id = 0) {
    std::scoped_lock lock(state.image_lock);
    state.device_id = device_id;
    if (!command.OpenLink(t, port)) return false;
    command.ConnectionQueries();
    command.ReadCurrentProgram();
    state.meters.armed = true;
    return true;
  }
  bool Open(Transport t, const std::string& port, uint8_t device_id = 0) {
    std::scoped_lock lock(state.image_lock);
    state.device_id = device_id;
    return command.OpenLink(t, port);
  }
  // An edit as a fader makes it.
  void SetInputGain(int ch, int16_t value) {
    std::scoped_lock lock(state.image_lock);
    state.image.SetI16(Region::kInput, ch, in_field::kGain, value);
  }

  ConsoleState state;
  Notes notes;
  Command command;
};

// The session every link carries: connect with the queries and the program read, an edit reaching the
// device, meter polls flowing, close.
inline void RunSession(Console& c, DeviceServer& server, Transport t, const std::string& port, uint8_t id = 0) {
  DeviceModel& device = id ? *server.device(id) : server.primary();
  DeviceMemory m = device.Memory();
  m.running.SetI16(Region::kOutput, 5, out_field::kGain, 111);
  m.startup_program = 7;
  device.SetMemory(m);

  ASSERT_TRUE(c.Connect(t, port, id));
  ASSERT_TRUE(c.notes.WaitFor(Note::kVersion));
  ASSERT_TRUE(c.notes.WaitFor(Note::kProgramRead));
  {
    std::scoped_lock lock(c.state.image_lock);
    EXPECT_EQ(c.state.image.I16(Region::kOutput, 5, out_field::kGain), 111);
    EXPECT_EQ(c.state.records.startup_program, 7);
    EXPECT_FALSE(c.state.handshake_pending);
    const std::string version(c.state.records.version.begin(), c.state.records.version.end());
    EXPECT_EQ(version, device.version());
  }

  c.SetInputGain(2, 345);
  EXPECT_TRUE(Eventually([&] { return device.Memory().running.I16(Region::kInput, 2, in_field::kGain) == 345; }));

  for (int round = 0; round < 3; ++round) {
    {
      std::scoped_lock lock(c.state.image_lock);
      c.state.meters.armed = true;
    }
    ASSERT_TRUE(c.notes.WaitFor(Note::kMeters)) << "round " << round;
  }

  c.command.CloseLink(t);
  EXPECT_EQ(c.state.transport, Transport::kNone);
  EXPECT_FALSE(c.command.GetLink(t)->IsOpen());
  EXPECT_EQ(c.notes.Count(Note::kLinkLost), 0);
}

}  // namespace zorvan::linktest
