// What the send engine needs of a link, and what a link needs of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/protocol/notifier.h"
#include "core/protocol/packet.h"

namespace zorvan {

enum class RxResult { kIncomplete, kAccepted, kRejected };

// The link-lost note's second value when the device itself went away (a USB unplug): beside the expected
// reply kinds (0-3) a link may report.
inline constexpr int kLostDeviceRemoved = 0x100;

// The engine side, as a link thread sees it.
class LinkHost {
 public:
  virtual ~LinkHost() = default;
  virtual Packet& SendBuffer(Transport t) = 0;
  virtual Packet& ReceiveBuffer(Transport t) = 0;
  // One received piece: a complete frame is checked and dispatched. Bytes for a link that is not the
  // active one are ignored.
  virtual RxResult Receive(Transport t, const uint8_t* bytes, size_t count) = 0;
  virtual void ClearBuffers(Transport t, bool include_send) = 0;
  // The exchange of the frame handed over is over (answered, or given up).
  virtual void ExchangeDone() = 0;
  // The link is gone; the console hears of it. `lparam` as the link-lost note carries it.
  virtual void LinkLost(Transport t, int lparam) = 0;
  // Any other note for the console (for example the end of a device-ID search).
  virtual void Post(Note note, int wparam, int lparam) = 0;
  // The connection handshake has been asked for and not yet answered (the network link fails any piece
  // that leaves it pending).
  virtual bool HandshakePending() { return false; }
};

class Link {
 public:
  virtual ~Link() = default;
  virtual Transport kind() const = 0;
  // Opens the port and starts the link's own thread. `port` is link-specific (serial device, host[:port]).
  virtual bool Open(const std::string& port) = 0;
  // Stops the thread and closes the port; never hangs.
  virtual void Close() = 0;
  // As Close, at the end of the program: no pauses that only matter for a link opened again.
  virtual void CloseAtExit() { Close(); }
  virtual bool IsOpen() const = 0;
  // Starts the exchange of the frame now in the host's send buffer and returns at once.
  virtual void Transmit() = 0;
};

}  // namespace zorvan
