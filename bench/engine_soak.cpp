// Soak: thousands of random edits through the send engine to the simulated device over TCP and over the
// RS-485 pseudo-terminal while the device drops or spoils a share of its replies. At the end the device's
// running memory must equal the console's image byte for byte. Not a test; a short run is one (ctest).
//
//   engine_soak [--edits N] [--fault-rate P] [--seed S] [--transport tcp|pty|both] [--reply-timeout-ms T]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/links/standard_links.h"
#include "core/operations/console_ops.h"
#include "core/protocol/note_queue.h"
#include "device/device_server.h"

namespace zorvan {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// fault_rate is the total share of spoiled replies. Soak splits it evenly between a drop fault and
// a checksum fault.
struct Options {
  int edits = 5000;
  double fault_rate = 0.01;
  uint32_t seed = 1;
  bool tcp = true;
  bool pty = true;
  int reply_timeout_ms = 300;
};

// differing_bytes stays -1 when Soak returns before comparing, and main's pass check needs 0, so
// an early return always fails.
struct Outcome {
  bool connected = false;
  bool settled = false;
  int edits = 0;
  uint64_t frames = 0;
  int faults = 0;
  int differing_bytes = -1;
  double seconds = 0;
};

// The predicate is checked before the deadline, so one already true succeeds even with a zero
// limit. Otherwise it is retried every 200 µs until the limit passes.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// Counts the device log's lines containing "fault ". A log that cannot be opened yields 0.
int CountFaults(const std::string& log_path) {
  std::ifstream in(log_path);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("fault ") != std::string::npos) ++n;
  return n;
}

Outcome Soak(const Options& o, Transport link) {
  Outcome out;
  // The process id in the name keeps concurrent soaks from sharing a log.
  const std::string log_path = "/tmp/zorvan-soak-" + std::to_string(::getpid()) + ".log";
  DeviceServerOptions dso;
  dso.turnaround_ms = 0;
  dso.log_path = log_path;
  // Each fault gets half the rate. For example, --fault-rate 0.01 gives drop and checksum each
  // p=0.005, seeded with seed and seed+1 so the two draw different sequences.
  const std::string rate = std::to_string(o.fault_rate / 2);
  dso.faults.push_back(*ParseFault("drop:p=" + rate + ":seed=" + std::to_string(o.seed)));
  dso.faults.push_back(*ParseFault("checksum:p=" + rate + ":seed=" + std::to_string(o.seed + 1)));
  DeviceServer server(dso);
  std::string error;
  const bool started = server.Init(&error) && (link == Transport::kNetwork ? server.StartTcp("127.0.0.1", 0, false, &error)
                                                                           : server.StartPty(&error));
  if (!started) {
    std::fprintf(stderr, "device: %s\n", error.c_str());
    return out;
  }

  ConsoleState state;
  NoteQueue notes;
  Command command(state, notes);
  ConsoleOperations ops(state, command);
  LinkSettings ls;
  // The console's own waits make each lost reply cost seconds; shorter ones give more faults per minute.
  const auto wait = std::chrono::milliseconds(o.reply_timeout_ms);
  ls.net.receive_timeout = wait;
  ls.serial.reply_wait = wait;
  ls.serial.progress_reply_wait = wait;
  ls.serial.partial_wait = wait;
  ls.serial.progress_partial_wait = wait;
  InstallStandardLinks(command, nullptr, ls);

  const auto start = Clock::now();
  const std::string port = link == Transport::kNetwork ? "127.0.0.1:" + std::to_string(server.tcp_port())
                                                       : server.pty_path();
  if (!ops.Connect(link, port, 1) || !notes.WaitFor(Note::kProgramRead, 120s)) {
    std::fprintf(stderr, "could not connect\n");
    ops.Disconnect();
    return out;
  }
  // Called by hand, since no UI is here to act on the kProgramRead note.
  ops.OnProgramRead();
  out.connected = true;

  // Seeded from the same option as the faults, so a given seed replays the same edits.
  std::mt19937 rng(o.seed);
  for (int i = 0; i < o.edits; ++i) {
    const Region r = rng() % 2 ? Region::kInput : Region::kOutput;
    const int ch = static_cast<int>(rng() % kChannels);
    const int offset = static_cast<int>(rng() % RecordSize(r));
    // Taken before the edit, so any frame sent after it counts as the engine having moved.
    const uint64_t sent = command.frames_sent();
    {
      std::scoped_lock lock(state.image_lock);
      // One random byte at a random offset of a random record, written under image_lock so the
      // engine never scans a half-made change.
      state.image.Record(r, ch)[offset] = static_cast<uint8_t>(rng());
    }
    ++out.edits;
    // One edit per frame, as a user dragging a control would: wait for the engine to send.
    if (!WaitFor([&] { return command.frames_sent() > sent || notes.WaitFor(Note::kLinkLost, 0ms); }, 30s)) break;
    if (state.transport == Transport::kNone) break;
  }
  // Settled: nothing queued, nothing changed, and a frame has gone out after that (the last one answered).
  uint64_t mark = 0;
  // mark is set one past the frame count when the state is first seen clean. The wait succeeds
  // once the count exceeds it: clean at 100 frames sets mark 101, and 102 passes. Any queued or
  // changed byte resets mark. A lost link never settles and waits the full 120 s.
  out.settled = WaitFor(
      [&] {
        std::scoped_lock lock(state.image_lock);
        if (state.transport == Transport::kNone) return false;
        if (command.QueueSize() != 0 || !(state.image == state.shadow)) {
          mark = 0;
          return false;
        }
        if (mark == 0) mark = command.frames_sent() + 1;
        return command.frames_sent() > mark;
      },
      120s);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.frames = command.frames_sent();
  ParameterImage image;
  {
    std::scoped_lock lock(state.image_lock);
    // Copied under the lock, before Disconnect, as the console's final view.
    image = state.image;
  }
  ops.Disconnect();
  command.Shutdown();
  // Memory is read only after the console has disconnected and shut down, so no further write can
  // land.
  const DeviceMemory memory = server.primary().Memory();
  server.Stop();
  // Each byte of both regions across all channels that differs counts once.
  out.differing_bytes = 0;
  for (Region r : {Region::kInput, Region::kOutput})
    for (int ch = 0; ch < kChannels; ++ch)
      for (int i = 0; i < RecordSize(r); ++i)
        if (image.Record(r, ch)[i] != memory.running.Record(r, ch)[i]) ++out.differing_bytes;
  out.faults = CountFaults(log_path);
  std::remove(log_path.c_str());
  return out;
}

// Every option needs a value, so a flag in last place fails, as does any unknown flag.
bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return false;
    if (a == "--edits") o.edits = std::atoi(v);
    else if (a == "--fault-rate") o.fault_rate = std::atof(v);
    else if (a == "--seed") o.seed = static_cast<uint32_t>(std::atoi(v));
    else if (a == "--reply-timeout-ms") o.reply_timeout_ms = std::atoi(v);
    else if (a == "--transport") {
      // Any value but "pty" enables TCP, and any value but "tcp" enables the pseudo-terminal, so
      // "both" (or any other word) runs both.
      o.tcp = std::strcmp(v, "pty") != 0;
      o.pty = std::strcmp(v, "tcp") != 0;
    } else {
      return false;
    }
    ++i;
  }
  // atoi gives 0 for a non-number, so a bad --edits or --reply-timeout-ms value is rejected here.
  return o.edits > 0 && o.fault_rate >= 0 && o.fault_rate <= 1 && o.reply_timeout_ms > 0;
}

}  // namespace
}  // namespace zorvan

int main(int argc, char** argv) {
  using namespace zorvan;
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: engine_soak [--edits N] [--fault-rate P] [--seed S] [--transport tcp|pty|both] "
                 "[--reply-timeout-ms T]\n");
    return 2;
  }
  bool ok = true;
  for (Transport t : {Transport::kNetwork, Transport::kSerial}) {
    if ((t == Transport::kNetwork && !o.tcp) || (t == Transport::kSerial && !o.pty)) continue;
    const Outcome r = Soak(o, t);
    // Passes only if the link came up, the engine settled, every edit was made and no byte
    // differs.
    const bool pass = r.connected && r.settled && r.edits == o.edits && r.differing_bytes == 0;
    std::printf("%s: %d edits, %llu frames, %d faults (rate %.3f), %.1f s, %s%s\n",
                t == Transport::kNetwork ? "tcp" : "pty", r.edits, static_cast<unsigned long long>(r.frames),
                r.faults, o.fault_rate, r.seconds,
                pass ? "device memory equals the console image" : "MISMATCH",
                pass ? "" : (" (" + std::to_string(r.differing_bytes) + " bytes differ, settled " +
                             (r.settled ? "yes" : "no") + ")").c_str());
    ok = ok && pass;
  }
  return ok ? 0 : 1;
}
