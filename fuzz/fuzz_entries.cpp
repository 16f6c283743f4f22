#include "fuzz_entries.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/filters/dynamics_graph.h"
#include "core/filters/ktveq.h"
#include "core/operations/parameter_files.h"
#include "core/protocol/command.h"
#include "core/protocol/console_state.h"
#include "core/protocol/data_conver.h"
#include "device/device_service.h"

namespace zorvan::fuzz {
namespace {

// Reads the input front to back; past the end every read is 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::span<const uint8_t> Take(size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    const std::span<const uint8_t> s(data_ + at_, n);
    at_ += n;
    return s;
  }
  std::span<const uint8_t> Rest() { return Take(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class NullNotifier : public Notifier {
 public:
  void Post(Note, int, int) override {}
};

constexpr Transport kLinks[] = {Transport::kSerial, Transport::kUsb, Transport::kNetwork};

// What the response graph and the dynamics graph do with the channel they show: build its filters on its
// record, lay out and draw the curve, handles, labels and transfer graph.
void DrawChannel(Region r, int ch, uint8_t* record) {
  CKTVEQ model;
  model.Layout(600, 240);  // first, so that building computes each curve once
  model.Build(r, ch, record);
  model.SumCurve(false, false);
  for (int i = 0; i < model.Count(); ++i) {
    CFilter& f = model.At(i);
    f.HandleLabel();
    f.FrequencyText();
    f.GainText();
    f.BandwidthText();
  }
  const DynamicsGeometry geo(r == Region::kInput ? DynGraph::kAgc : DynGraph::kCompLimit, Rect{0, 0, 300, 260});
  geo.Build(record);
}

// Copies every record and flag of a console state (the lock and the model hook stay).
void CopyState(const ConsoleState& from, ConsoleState& to) {
  to.edition = from.edition;
  to.language = from.language;
  to.image = from.image;
  to.shadow = from.shadow;
  to.programs = from.programs;
  to.locks = from.locks;
  to.fixed_locks = from.fixed_locks;
  to.records = from.records;
  to.ids = from.ids;
  to.meters = from.meters;
  to.image_generation = from.image_generation;
  to.replaced_image = from.replaced_image;
  to.transport = from.transport;
  to.device_id = from.device_id;
  to.handshake_pending = from.handshake_pending;
  to.busy = from.busy.load();
  to.settings_dialog_open = from.settings_dialog_open.load();
  to.crosspoint_memory = from.crosspoint_memory;
  to.input_master_memory = from.input_master_memory;
  to.output_master_memory = from.output_master_memory;
}

// One console kept for the whole run: building a state and an engine (with its thread) for every input would
// cost far more than the input itself. Each input starts from the same factory state. As in the console, one
// channel's curves are drawn: one of those the input changed, picked by the input.
class Console {
 public:
  explicit Console(Edition e) : state_(e), pristine_(e), command_(state_, notes_) {
    SetFactoryDefaults(state_.image);
    state_.shadow = state_.image;
    CopyState(state_, pristine_);
  }

  ConsoleState& state() { return state_; }
  Command& command() { return command_; }

  // Draws a changed channel, then puts everything back as it was before the input.
  void Finish(uint8_t pick) {
    command_.CloseLink(state_.transport);  // clears the queue and the buffers; the engine never ran
    std::vector<std::pair<Region, int>> changed;
    for (Region r : {Region::kInput, Region::kOutput})
      for (int ch = 0; ch < kChannels; ++ch)
        if (std::memcmp(state_.image.Record(r, ch), pristine_.image.Record(r, ch), RecordSize(r)) != 0)
          changed.emplace_back(r, ch);
    if (!changed.empty()) {
      const auto [r, ch] = changed[pick % changed.size()];
      DrawChannel(r, ch, state_.image.Record(r, ch));
    }
    CopyState(pristine_, state_);
  }

 private:
  ConsoleState state_;
  ConsoleState pristine_;
  NullNotifier notes_;
  Command command_;
};

Console& ConsoleFor(Edition e) {
  static Console s(Edition::kS);
  static Console j(Edition::kJ);
  return e == Edition::kJ ? j : s;
}

}  // namespace

void ConsoleReceive(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const Transport link = kLinks[in.Byte() % 3];
  Console& console = ConsoleFor(Edition::kS);
  ConsoleState& state = console.state();
  Command& command = console.command();
  {
    std::scoped_lock lock(state.image_lock);
    state.transport = link;
  }
  constexpr uint8_t kCommands[] = {cmd::kRead, cmd::kWrite, cmd::kLock};
  constexpr uint8_t kReplies[] = {cmd::kData, cmd::kAck, cmd::kEmpty};
  const uint8_t pick = data && size > 0 ? data[0] >> 2 : 0;
  while (!in.empty()) {
    // The outstanding request.
    const uint8_t c = in.Byte(), program = in.Byte(), group = in.Byte(), channel = in.Byte();
    const uint8_t block = in.Byte(), length = in.Byte(), expected = in.Byte(), flags = in.Byte();
    Packet& tx = command.SendBuffer(link);
    tx = Packet::Request();
    tx.SetHead(kCommands[c % 3], link, 1, program, group, channel, block, std::min<uint8_t>(length, 64));
    tx.Finalise(7);
    tx.expected = static_cast<ExpectedReply>(expected % 4);
    tx.last_of_bulk = flags & 1;
    state.handshake_pending = flags & 2;
    command.ClearBuffers(link, false);
    // The reply.
    const size_t n = in.Byte();
    const auto body = in.Take(n);
    std::vector<uint8_t> bytes;
    if (flags & 4) {
      Packet rx;
      rx.SetHead(kReplies[(flags >> 3) % 3], link, 1, program, group, channel, block, static_cast<uint8_t>(body.size()));
      std::copy(body.begin(), body.end(), rx.data());
      rx.Finalise(static_cast<uint8_t>(flags));
      bytes.assign(rx.frame.begin(), rx.frame.begin() + rx.frame_size());
    } else {
      bytes.assign(body.begin(), body.end());
    }
    // Handed over as the link hands it: byte by byte, in 64-byte reports, or in pieces.
    const size_t step = link == Transport::kSerial ? 1 : link == Transport::kUsb ? 64 : 1 + (flags >> 5) * 37;
    for (size_t at = 0; at < bytes.size(); at += step) {
      const RxResult r = command.Receive(link, bytes.data() + at, std::min(step, bytes.size() - at));
      if (r == RxResult::kRejected) command.ClearBuffers(link, false);
      if (r == RxResult::kAccepted) break;
    }
  }
  console.Finish(pick);
}

void ParameterFiles(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t mode = in.Byte();
  const bool bank = mode & 1;
  const Edition edition = mode & 2 ? Edition::kJ : Edition::kS;
  std::vector<uint8_t> file;
  const auto rest = in.Rest();
  if (mode & 4) {
    file = EditionMagic(edition);
    file.insert(file.end(), rest.begin(), rest.end());
    file.resize(file.size() - rest.size() + (bank ? kBankDataSize : kSceneDataSize));
  } else {
    file.assign(rest.begin(), rest.end());
  }

  Console& console = ConsoleFor(edition);
  ConsoleState& state = console.state();
  Command& command = console.command();
  {
    std::scoped_lock lock(state.image_lock);
    state.transport = Transport::kNetwork;  // writes are queued; the engine thread stays parked
  }
  if (bank) {
    // Reused: a bank is as large as the rest of the input's work.
    static BankContent content;
    content = BankContent{};
    if (DecodeBank(edition, file, content)) {
      std::scoped_lock lock(state.image_lock);
      state.programs.all = content;
      command.WriteAllPrograms();
      // A program's curve, as the program manager's preview shows one.
      const int p = 1 + (mode >> 3) % kProgramCount;
      ChannelResponse(state.programs.Program(p).image, mode & 0x80 ? Region::kOutput : Region::kInput,
                      (mode >> 4) % kChannels);
      for (int i = 1; i <= kProgramCount; ++i) NameFieldToText(state.programs.Program(i).name.data(), kNameSize);
    }
  } else {
    SceneContent scene;
    if (DecodeScene(edition, file, scene)) {
      std::scoped_lock lock(state.image_lock);
      ApplyScene(state, scene);
      command.WriteCurrentProgram();
      CurrentScene(state);
    }
  }
  console.Finish(mode >> 3);
}

void DeviceRequests(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t mode = in.Byte();
  const Transport link = kLinks[mode % 3];
  DeviceBus bus({1, 5, 17}, "S-DV1.10", 1);
  ServiceOptions options;
  options.turnaround_ms = 0;
  DeviceService service(bus, options);
  Endpoint endpoint(service, link);
  std::vector<Outgoing> out;
  if (mode & 4) {
    // Requests framed with good checksums, so the handler sees every kind.
    constexpr uint8_t kCommands[] = {cmd::kRead, cmd::kWrite, cmd::kLock, 0x00};
    while (!in.empty()) {
      const uint8_t c = in.Byte(), id = in.Byte(), program = in.Byte(), group = in.Byte();
      const uint8_t channel = in.Byte(), block = in.Byte(), length = in.Byte();
      const auto body = in.Take(length);
      Packet p = Packet::Request();
      const uint8_t command = c & 0x80 ? c : kCommands[c % 4];
      p.SetHead(command, link, id, program, group, channel, block, static_cast<uint8_t>(body.size()));
      std::copy(body.begin(), body.end(), p.data());
      p.Finalise(c);
      endpoint.Receive(p.frame.data(), static_cast<size_t>(p.frame_size()), out);
    }
  } else {
    const size_t step = 1 + (mode >> 3);
    for (auto rest = in.Rest(); !rest.empty();) {
      const size_t n = std::min(step, rest.size());
      endpoint.Receive(rest.data(), n, out);
      rest = rest.subspan(n);
    }
  }
}

}  // namespace zorvan::fuzz
