// How worker threads tell the console that something happened. The window posts these as queued events;
// tests collect them in a queue.
#pragma once

#include <cstdint>

namespace zorvan {

enum class Note : int {
  kProgramRead = 110,      // current program read: refresh everything
  kAllProgramsRead = 111,  // all 30 programs read: write the bank file
  kLinkLost = 112,         // link lost, or the device-ID search ended (lparam 0, wparam serial)
  kMeters = 113,           // meter data arrived
  kNetworkAck = 114,       // rename (2) or factory reset (3) acknowledged
  kSettingsClose = 115,    // the open settings dialog must close: the link is lost
  kVersion = 116,          // device version arrived
};

enum class ProgressTarget { kTransfer, kIdSearch };

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Called from worker threads; must not block on the caller's locks.
  virtual void Post(Note note, int wparam, int lparam) = 0;
  // A bulk transfer of `packets` progress-counted packets was queued (bar range 0 .. packets-1).
  virtual void BulkStarted(int packets) {}
  virtual void Progress(ProgressTarget target, int value) {}
};

}  // namespace zorvan
