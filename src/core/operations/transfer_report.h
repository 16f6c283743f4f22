// What a whole-program transfer that stopped part-way leaves on the device, in words for the user.
#pragma once

#include <string>

#include "core/protocol/edition.h"

namespace zorvan {

enum class TransferKind { kNone, kScene, kBank };

// How Command::WriteAllPrograms writes each program: its name, its lock record, its sixteen channel records.
inline constexpr int kBankWritesPerProgram = 2 + 2 * 8;

// A transfer's writes, counted in the order they were queued.
struct TransferTally {
  TransferKind kind = TransferKind::kNone;
  int total = 0;         // requests the transfer queued
  int acknowledged = 0;  // of those, answered by the device
  bool Stopped() const { return kind != TransferKind::kNone && acknowledged < total; }
};

// Who tells the user how to finish the transfer: the tool ("run the command again") or the console
// ("repeat the transfer").
enum class RetryHint { kCommand, kConsole };

// Which part was written, what the device may be left with and how to complete it; empty unless Stopped().
std::string PartialTransferText(const TransferTally& t, RetryHint hint, UiLanguage lang);

}  // namespace zorvan
