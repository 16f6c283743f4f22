/*
 * Replaces, copies and resynchronises a console's parameter image. SetStartDefaults,
 * ResetImageToDefaults and AdoptShadow replace the whole image, rebuild the filter models through
 * the rebuild_channel_model callback, and reset or reload the crosspoint and master memories. Each
 * then ends in MarkImageReplaced, which bumps image_generation and snapshots the image for the
 * edit history. Every free function here takes image_lock. The lock is recursive, so the nested
 * MarkImageReplaced call locks it again without blocking.
 */
#include "core/protocol/console_state.h"

#include "core/operations/system_settings.h"

namespace zorvan {

// rebuild_channel_model is still empty here, so the RebuildModels call inside SetStartDefaults
// does nothing during construction.
ConsoleState::ConsoleState(Edition e) : edition(e) { SetStartDefaults(*this); }

void ConsoleState::RebuildModels() {
  // Until an owner of the models sets the callback, nothing is rebuilt.
  if (!rebuild_channel_model) return;
  for (int ch = 0; ch < kChannels; ++ch) {
    rebuild_channel_model(Region::kInput, ch);
    rebuild_channel_model(Region::kOutput, ch);
  }
}

void ConsoleState::RefreshCrosspointMemory(int input) {
  for (int out = 0; out < kChannels; ++out) {
    const uint8_t code = image.U8(Region::kInput, input, in_field::kCrosspoint + out);
    // A stored zero means the crosspoint is off, so the remembered level falls back to 120
    // instead. For example, code 0 stores 120 and code 80 stores 80.
    crosspoint_memory[input][out] = code == 0 ? 120 : code;
  }
}

void SetStartDefaults(ConsoleState& s) {
  std::scoped_lock lock(s.image_lock);
  SetFactoryDefaults(s.image);
  s.records.SetStartDefaults();
  SetSettingsStartDefaults(s.records);
  s.locks.Clear();
  s.fixed_locks.flags.fill(0);
  s.transport = Transport::kNone;
  s.device_id = 0;
  s.ids.OfferAll();
  for (auto& row : s.crosspoint_memory) row.fill(120);
  s.input_master_memory = s.output_master_memory = 120;
  s.meters = MeterLevels{};
  s.RebuildModels();
  MarkImageReplaced(s);
}

void ResetImageToDefaults(ConsoleState& s) {
  std::scoped_lock lock(s.image_lock);
  SetFactoryDefaults(s.image);
  s.transport = Transport::kNone;
  for (auto& row : s.crosspoint_memory) row.fill(120);
  s.input_master_memory = s.output_master_memory = 120;
  s.RebuildModels();
  MarkImageReplaced(s);
}

void AdoptShadow(ConsoleState& s) {
  std::scoped_lock lock(s.image_lock);
  s.image = s.shadow;
  s.RebuildModels();
  // The crosspoint fields have to be reread from the new image, or switching a crosspoint on would
  // restore a level from the previous image.
  for (int ch = 0; ch < kChannels; ++ch) s.RefreshCrosspointMemory(ch);
  NormalisePriorities(s.image);
  // A file or a device may break the rule; the panels, the history and the device then all see the held value.
  HoldCompressorsAtLimiters(s.image);
  const int16_t in_master = s.image.I16(Region::kInput, 0, in_field::kMaster);
  const int16_t out_master = s.image.I16(Region::kOutput, 0, out_field::kMaster);
  // A master of 0 is off, so 120 is kept as the level to restore when the master is switched back
  // on.
  s.input_master_memory = in_master == 0 ? 120 : in_master;
  s.output_master_memory = out_master == 0 ? 120 : out_master;
  MarkImageReplaced(s);
}

void MarkImageReplaced(ConsoleState& s) {
  std::scoped_lock lock(s.image_lock);
  ++s.image_generation;
  s.replaced_image = s.image;
}

void CopyImageToShadow(ConsoleState& s) {
  std::scoped_lock lock(s.image_lock);
  s.shadow = s.image;
}

void JoinChannel(ConsoleState& s, Region r, int from, int to) {
  std::scoped_lock lock(s.image_lock);
  CopyChannelFields(s.image, r, from, to);
  if (s.rebuild_channel_model) s.rebuild_channel_model(r, to);
  // Only channel `to` is copied into the shadow, so it counts as already matching the device,
  // while the rest of the shadow keeps its own state.
  std::copy_n(s.image.Record(r, to), RecordSize(r), s.shadow.Record(r, to));
  // Only input records hold crosspoint fields.
  if (r == Region::kInput) s.RefreshCrosspointMemory(to);
}

}  // namespace zorvan
