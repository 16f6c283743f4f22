// The RS-485 link: a serial port at 57600 8N1 with RTS held on, and a thread that writes one frame, reads
// the reply byte by byte with time-outs chosen by the kind of request, retries and reports. The same link
// carries the device-ID search, whose probes wait only 30 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/links/link.h"
#include "core/links/link_signals.h"

namespace zorvan {

inline constexpr int kSerialBaud = 57600;

struct SerialPortSettings {
  std::chrono::milliseconds probe_wait{30};             // an ID-search probe
  std::chrono::milliseconds progress_partial_wait{1000};  // a transfer packet, part of its reply in
  std::chrono::milliseconds progress_reply_wait{3000};    // a transfer packet, nothing in yet
  std::chrono::milliseconds not_awaiting_wait{1000};
  std::chrono::milliseconds partial_wait{500};          // any other request, part of its reply in
  std::chrono::milliseconds ack_wait{10000};            // rename or factory reset
  std::chrono::milliseconds name_wait{20000};           // network-name read
  std::chrono::milliseconds reply_wait{1000};           // any other request
  std::chrono::milliseconds ack_write_pause{5000};      // after writing a rename or factory reset
  std::chrono::milliseconds read_pause{5};              // after each read of received bytes
  std::chrono::milliseconds late_read_pause{10};        // before collecting late bytes
  std::chrono::milliseconds write_timeout{3000};
  int probe_idle_limit = 10;   // empty reads that end a probe
  int idle_limit = 220;        // empty reads beyond which the link is lost
  int attempts = 3;            // time-outs per request
  // Rejected replies are written again without counting; this many in a row count as one time-out.
  int rejected_limit = 16;
};

// The device a port name opens: a path from the root as given ("/dev/pts/3"), anything else under /dev
// ("ttyUSB0", "serial/by-id/usb-..."), never relative to the working folder.
std::string SerialDevicePath(const std::string& port);

// Opens a port name as a serial line at 57600 8N1 with RTS on, held exclusively. The descriptor, or -1
// when it cannot be opened or is no terminal device; configuration steps that failed go to `warnings`.
int OpenSerialLine(const std::string& port, std::vector<std::string>* warnings);

class SerialBus;

class SerialPort : public Link {
 public:
  // With a `bus` the link shares that line with the links of other devices on it: it opens only a port the
  // bus names, and each of its exchanges waits for the line's turn.
  explicit SerialPort(LinkHost& host, SerialPortSettings settings = {}, std::shared_ptr<SerialBus> bus = nullptr);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  Transport kind() const override { return Transport::kSerial; }
  // False ("Unable to open COM-port") when the port cannot be opened or is no terminal device (a typed path
  // may name any file); configuration failures only warn.
  bool Open(const std::string& port) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  void Transmit() override;

  // "WARNING: ..." texts of configuration steps that failed at the last open.
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::string& port_name() const { return port_; }

 private:
  enum Signal { kShutdown = 0, kWrite, kGo, kTurn, kSignalCount };

  void Run();
  // The line for the next frame; false when the link is shut down while it waits. At once without a bus.
  bool TakeTurn();
  void EndTurn();
  // A frame written again after a time-out: at once on a line of its own, in its turn on a shared one.
  void Rewrite();
  std::chrono::milliseconds ChooseWait() const;
  void WriteFrame();
  // True when the exchange ended or a rewrite was asked for (a frame completed, or the reads gave up).
  bool ReadBytes();
  // The next received byte: first those kept from between the probes of a search, then the port's.
  bool NextByte(uint8_t& b);
  void OnTimeout();
  void ProbeUnanswered();
  void OnRejected();
  void ReportLost();

  LinkHost& host_;
  SerialPortSettings settings_;
  std::shared_ptr<SerialBus> bus_;
  bool attached_ = false;
  LinkSignals signals_{kSignalCount};
  int fd_ = -1;
  std::string port_;
  std::vector<std::string> warnings_;
  std::atomic<bool> open_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> fresh_{false};  // a new request was handed over
  // Per request, on the link thread only.
  bool awaiting_ = false;
  bool written_once_ = false;
  int retries_ = 0;
  int idle_ = 0;
  int rejected_in_row_ = 0;
  // A device-ID search on a slow PC: replies that come after their probe gave up, kept for the next probe's
  // wait, where the engine marks their IDs.
  bool searching_ = false;
  std::vector<uint8_t> late_;
  size_t late_at_ = 0;
  // On a shared line, link thread only: whether this link holds the line, a rewrite waiting for its turn,
  // and the frame being heard, handed to the engine only once whole and from the addressed device.
  bool turn_ = false;
  bool rewrite_ = false;
  Packet heard_;
  std::thread thread_;
};

}  // namespace zorvan
