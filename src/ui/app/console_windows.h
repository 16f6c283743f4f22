// Puts the windows built around the console in place: the response graph, the channel and matrix panels
// and the dialogs behind the action row. The application and the tests that want the whole console call
// this once after creating the console.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace zorvan {

class ConsoleApp;
class CZorvanDlg;
class UndoController;

// Owns what AttachWindows created that the console does not own through Qt parenting.
class ConsoleWindows {
 public:
  ConsoleWindows();
  ~ConsoleWindows();
  ConsoleWindows(const ConsoleWindows&) = delete;
  ConsoleWindows& operator=(const ConsoleWindows&) = delete;

  // Keeps an object alive as long as the windows.
  template <typename T>
  T* Keep(std::unique_ptr<T> p) {
    T* raw = p.get();
    kept_.push_back(std::shared_ptr<void>(std::move(p)));
    return raw;
  }

  UndoController* undo = nullptr;

 private:
  std::vector<std::shared_ptr<void>> kept_;
};

std::unique_ptr<ConsoleWindows> AttachWindows(ConsoleApp& app, CZorvanDlg& console);

// Whether `SelectNamedStrip` and `OpenNamedWindow` know a name, asked before the console opens.
bool KnownStripName(const std::string& name);
bool KnownWindowName(const std::string& name);

// `--select CH`: "in1".."in8", "out1".."out8" or "matrix"; false for anything else.
bool SelectNamedStrip(CZorvanDlg& console, const std::string& name);
// `--open WINDOW`: "program", "settings", "lock", "lock:data", "lock:N" (password step N), "report", "manual",
// "help:N"; false for an unknown name or a window this build lacks.
bool OpenNamedWindow(ConsoleApp& app, CZorvanDlg& console, const std::string& name);

}  // namespace zorvan
