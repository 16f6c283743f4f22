// What the console needs from windows built elsewhere: the connection dialog, the channel and matrix
// panels, the response graph and the transfer progress window. Each has a small interface here so the
// console runs (and is tested) before they exist.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/console/core_headers.h"
#include "ui/links/device_dlg.h"

class QWidget;

namespace zorvan {

// What the connection dialog hands back on OK.
struct ConnectChoice {
  Transport kind = Transport::kNone;
  std::string port;        // serial port name, or the network address ("HOST" or "HOST:PORT")
  uint8_t device_id = 0;   // RS-485 only
};

// Runs the connection dialog modally; nothing when cancelled.
using ConnectChooser = std::function<std::optional<ConnectChoice>(QWidget* parent)>;

// A modal message box with the console's title; replaced in tests.
using MessageSink = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

// Runs the device ID dialog modally; kNone when it was not confirmed.
using DeviceChooser = std::function<DeviceChoice(QWidget* parent)>;

// Opens a help file with the desktop's "open" action; false when it could not.
using HelpOpener = std::function<bool(const QString& path)>;

// The paths built once when the console opens, from the working directory of that moment. Scene and
// bank files are loaded and saved with the same patterns.
struct ConsolePaths {
  QString working;
  QString scene_pattern;  // <working>/MusicFile/*.dia1s (J: *.dia1j)
  QString bank_pattern;   // <working>/MusicFile/*.dat1s (J: *.dat1j)
  QString help_en;
  QString help_zh;
};

// The dialogs behind the action row (program manager, settings, lock, report). Runs the window (modally
// as the button does); built and registered by the application, so the console runs before they exist.
enum class ConsoleWindow { kProgram = 0, kSettings = 1, kLock = 2, kReport = 3 };
using WindowOpener = std::function<void(QWidget* parent)>;

// Shown instead of the device ID dialog or the settings while their system lock is set; without one the
// console shows a message box.
enum class LockWarning { kDeviceId, kSetting };
using LockWarner = std::function<void(QWidget* parent, LockWarning which)>;

// The input, output and matrix panels as the console drives them.
class ConsolePanel {
 public:
  virtual ~ConsolePanel() = default;
  virtual QWidget* widget() = 0;
  virtual void LoadChannel() {}
  virtual void LoadMatrix() {}
  virtual void SyncGain() {}
  virtual void ApplyLocks(bool only_changes) {}
  virtual void ApplyLanguage() {}
  virtual void RefreshFilter(int band) {}
};

// The response graph (control 1731).
class ConsoleGraph {
 public:
  virtual ~ConsoleGraph() = default;
  virtual QWidget* widget() = 0;
  virtual void ShowInput(int channel) {}
  virtual void ShowOutput(int channel) {}
  virtual void Redraw(int band) {}
};

// The modeless transfer progress window.
class TransferWindow {
 public:
  virtual ~TransferWindow() = default;
  virtual void ShowTransfer() = 0;
  // At once: the link is gone.
  virtual void HideTransfer() = 0;
  virtual bool IsShown() const = 0;
};

}  // namespace zorvan
