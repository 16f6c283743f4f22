// What the service shows is what the device acknowledged or answered. Changes go out as tagged block writes
// that reach the image only once the device acknowledges them; reads come back to their owner instead of
// the shadow and are adopted block by block; and a background sweep re-reads the current program at a
// bounded share of the link's time, so that a change made by another controller is seen and published.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/operations/channel_params.h"
#include "core/protocol/command.h"
#include "core/protocol/console_state.h"

namespace zorvan {

struct BlockRef {
  Region region = Region::kInput;
  int channel = 0;
  int block = 0;
  auto operator<=>(const BlockRef&) const = default;
};

// The blocks in which two images differ, inputs first.
std::vector<BlockRef> DiffBlocks(const ParameterImage& a, const ParameterImage& b);

struct SweepOptions {
  // The re-reads' share of the link's time; 0 turns the sweep off.
  double share = 0.10;
  // Shortest time between two re-reads, so that a fast link does not spend the PC's time on them.
  std::chrono::milliseconds min_gap{10};
};

// The sweep's running cost, for the benchmark and the README's figures.
struct SweepStats {
  uint64_t reads = 0;                 // re-reads answered
  uint64_t sweeps = 0;                // whole passes over the current program
  std::chrono::nanoseconds busy{0};   // from queuing each re-read to its answer
  std::chrono::nanoseconds last_sweep{0};
};

class DeviceTruth {
 public:
  // Builds the event text of one channel; set by the API, which owns the channel's JSON form.
  using ChannelEvent = std::function<std::string(const ConsoleState&, ChannelRef)>;
  using Publish = std::function<void(std::string)>;

  DeviceTruth(ConsoleState& state, Command& engine, SweepOptions sweep);
  ~DeviceTruth();
  DeviceTruth(const DeviceTruth&) = delete;
  DeviceTruth& operator=(const DeviceTruth&) = delete;

  void set_channel_event(ChannelEvent e) { channel_event_ = std::move(e); }
  // Called (link thread, image lock held) when a re-read is answered, so that its owner need not poll.
  void set_on_sweep_answer(std::function<void()> f) { on_sweep_answer_ = std::move(f); }

  // --- Tagged requests; each returns its tag. The caller sets the engine's queue event. ---
  uint32_t ReadBlock(BlockRef b);            // block 0 reads the whole record
  uint32_t ReadRecord(Region r, int ch) { return ReadBlock({r, ch, 0}); }
  uint32_t ReadLocks();                      // the live lock record
  uint32_t ReadSystem(uint8_t item, int program = 0);
  uint32_t WriteBlock(BlockRef b, const uint8_t* data);
  bool Answered(uint32_t tag);
  // Forgets tags that are done with; those still queued are taken out of the engine's queue first.
  // Returns the tags that never went out.
  std::vector<uint32_t> Withdraw(const std::vector<uint32_t>& tags);

  // --- The background sweep (session thread) ---
  // Takes a re-read's answer, and queues the next re-read once the pause after it is over; true when it took
  // an answer or queued a re-read (the caller then publishes what the answered one found).
  bool Tick(std::chrono::steady_clock::time_point now);
  // When Tick next has something to do: the time the pause after the last re-read ends, now when an answer
  // waits to be taken, and never while a re-read is under way (its answer calls on_sweep_answer).
  std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point now);
  // Takes back the re-read under way: a job that changes the image must not meet an answer from before it.
  void CancelSweep();
  // Channels whose last change had an unknown outcome: the sweep reads them first.
  void MarkUnknown(Region r, int ch);
  std::vector<std::string> UnknownChannels();
  void Reset();  // a new link: nothing outstanding
  SweepStats stats();

  // --- Events (session thread, while connected) ---
  // Publishes every difference between what the device holds now and what listeners were last told, and
  // keeps the last non-zero master level of each side.
  void PublishChanges(const Publish& publish);
  // The master level a side's ON restores: the last non-zero level the device held (0 dB if none yet).
  int16_t MasterMemory(Region r);

 private:
  struct Request {
    bool answered = false;
    bool sweep = false;
    std::chrono::steady_clock::time_point answered_at;  // set with answered
  };
  void OnReply(const Packet& request, const Packet& reply);  // link thread, image lock held
  void Adopt(BlockRef b, const uint8_t* bytes, bool acknowledged_write);
  void NoteMasters(const ParameterImage& image);
  uint32_t Queue(uint8_t command, int program, uint8_t group, uint8_t channel, uint8_t block, const uint8_t* data,
                 int length, bool sweep);

  ConsoleState& state_;
  Command& engine_;
  SweepOptions sweep_;
  ChannelEvent channel_event_;
  std::function<void()> on_sweep_answer_;

  std::mutex mu_;  // guards the members below
  uint32_t next_tag_ = 1;
  std::map<uint32_t, Request> requests_;
  std::vector<ChannelRef> unknown_;
  uint32_t sweep_tag_ = 0;
  int sweep_step_ = 0;
  std::chrono::steady_clock::time_point sweep_started_{}, sweep_due_{}, pass_started_{};
  SweepStats stats_;

  // What listeners were last told (session thread only).
  bool published_valid_ = false;
  ParameterImage published_image_;
  LockFlags published_locks_;
  std::array<uint8_t, kNameSize> published_name_{};
  std::vector<std::string> published_settings_;
  // The last non-zero master level of each side the device was seen to hold (any thread).
  std::array<std::atomic<int16_t>, 2> master_memory_{120, 120};
};

}  // namespace zorvan
