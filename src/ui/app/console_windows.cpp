#include "ui/app/console_windows.h"

#include <QWidget>

#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/programs/program_dlg.h"
#include "ui/programs/program_files.h"

namespace zorvan {

ConsoleWindows::ConsoleWindows() = default;
ConsoleWindows::~ConsoleWindows() = default;

std::unique_ptr<ConsoleWindows> AttachWindows(ConsoleApp& app, CZorvanDlg& console) {
  auto windows = std::make_unique<ConsoleWindows>();
  // Each window registers itself here.
  {
    // Parented to the console: it also saves the bank when a read of all programs ends.
    auto* files = new ProgramFiles(app, console);
    console.SetWindowOpener(ConsoleWindow::kProgram, [&app, &console, files](QWidget* parent) {
      ProgramDlg dlg(app, console, *files, parent);
      dlg.exec();
    });
  }
  return windows;
}

bool SelectNamedStrip(CZorvanDlg& console, const std::string& name) {
  if (name == "matrix") {
    console.SelectStrip(ChannelSelection::kNone, 0);
    return true;
  }
  ChannelSelection::Kind kind;
  std::string rest;
  if (name.rfind("in", 0) == 0) {
    kind = ChannelSelection::kInput;
    rest = name.substr(2);
  } else if (name.rfind("out", 0) == 0) {
    kind = ChannelSelection::kOutput;
    rest = name.substr(3);
  } else {
    return false;
  }
  if (rest.size() != 1 || rest[0] < '1' || rest[0] > '8') return false;
  console.SelectStrip(kind, rest[0] - '1');
  return true;
}

bool OpenNamedWindow(ConsoleApp& app, CZorvanDlg& console, const std::string& name) {
  if (name == "program") {
    console.OpenWindow(ConsoleWindow::kProgram);
    return true;
  }
  if (name == "settings") {
    console.OpenWindow(ConsoleWindow::kSettings);
    return true;
  }
  if (name == "lock") {
    console.OpenWindow(ConsoleWindow::kLock);
    return true;
  }
  if (name == "report") {
    console.OpenWindow(ConsoleWindow::kReport);
    return true;
  }
  return false;
}

}  // namespace zorvan
