#include "ui/app/console_windows.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include <optional>

#include "ui/app/accessibility.h"
#include "ui/app/console_menu.h"
#include "ui/app/manual_window.h"
#include "ui/app/undo_controller.h"
#include "ui/console/console_app.h"
#include "ui/console/console_layout.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/locks/lock_chain.h"
#include "ui/locks/lock_step_dlg.h"
#include "ui/settings/settings_windows.h"
#include "ui/reports/data_view_dlg.h"
#include "ui/editors/response_graph.h"
#include "ui/editors/in_data_dlg.h"
#include "ui/editors/out_data_dlg.h"
#include "ui/editors/matrix_panel.h"
#include "ui/programs/program_dlg.h"
#include "ui/programs/program_files.h"

namespace zorvan {

ConsoleWindows::ConsoleWindows() = default;
ConsoleWindows::~ConsoleWindows() = default;

std::unique_ptr<ConsoleWindows> AttachWindows(ConsoleApp& app, CZorvanDlg& console) {
  auto windows = std::make_unique<ConsoleWindows>();
  windows->undo = new UndoController(app, console);  // owned by the console
  AttachConsoleMenu(app, console, windows->undo);
  // HELP: a help file in the working directory opens with the desktop's viewer; without one, the installed
  // manual of the console's language opens in its window.
  console.SetHelpOpener([&console](const QString& path) {
    if (QFileInfo::exists(path)) return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    const QString manual = FindManual(console.language());
    if (manual.isEmpty()) return false;
    auto* window = console.findChild<ManualWindow*>();
    if (!window) window = new ManualWindow(&console);
    if (!window->Open(manual, console.language())) return false;
    window->show();
    window->raise();
    window->activateWindow();
    return true;
  });
  // Each window registers itself here.
  AttachLockWindows(app, console);
  console.SetWindowOpener(ConsoleWindow::kSettings,
                          [&app, &console](QWidget* parent) { RunSettingsDialog(app, console, parent); });
  console.SetWindowOpener(ConsoleWindow::kReport, [&app](QWidget* parent) {
    DataViewDlg report(app.state(), parent);
    report.exec();
  });

  // The response graph over the console's graph region; the console is its owner.
  auto* graph = new CFStatic(app.state(), app.models(), &console);
  graph->setGeometry(layout::GraphArea());
  graph->SetShowFlags([&console](Region side, int n) { return console.GraphShown(side, n); });
  graph->SetBusyQuery([&console] { return console.TransferShown(); });
  graph->SetOwner(&console);
  QObject::connect(graph, &CFStatic::filterChanged, &console,
                   [&console](int index, int view) { console.OnGraphFilterChanged(index, view); });
  graph->InitLayout();
  console.SetGraph(graph);
  {
    // Parented to the panel region, which owns them; the output panel is created first.
    auto* out = new OutDataDlg(app, console, console.PanelArea());
    auto* in = new InDataDlg(app, console, console.PanelArea());
    auto* matrix = new InMicDlg(app.state(), app.skin(), console.MatrixArea());
    console.SetPanels(in, out, matrix);
    in->LoadChannel();
    out->LoadChannel();
  }
  {
    // Parented to the console: it also saves the bank when a read of all programs ends.
    auto* files = new ProgramFiles(app, console);
    console.SetWindowOpener(ConsoleWindow::kProgram, [&app, &console, files](QWidget* parent) {
      ProgramDlg dlg(app, console, *files, parent);
      dlg.exec();
    });
  }
  // Last, so it names what the lines above built.
  auto* keeper = new AccessibilityKeeper(app.state(), &console);
  keeper->setObjectName("accessibility");
  QObject::connect(&console, &CZorvanDlg::languageChanged, keeper, &AccessibilityKeeper::DressAll);
  return windows;
}

namespace {

struct NamedStrip {
  ChannelSelection::Kind kind;
  int index;  // 0-7; none for the matrix
};

std::optional<NamedStrip> StripNamed(const std::string& name) {
  if (name == "matrix") return NamedStrip{ChannelSelection::kNone, 0};
  ChannelSelection::Kind kind;
  std::string rest;
  if (name.rfind("in", 0) == 0) {
    kind = ChannelSelection::kInput;
    rest = name.substr(2);
  } else if (name.rfind("out", 0) == 0) {
    kind = ChannelSelection::kOutput;
    rest = name.substr(3);
  } else {
    return std::nullopt;
  }
  if (rest.size() != 1 || rest[0] < '1' || rest[0] > '8') return std::nullopt;
  return NamedStrip{kind, rest[0] - '1'};
}

// "lock:N": the password step whose dialog number is N.
const LockStep* LockStepNamed(const std::string& name) {
  for (int s = static_cast<int>(LockStage::kNoPWLock); s < static_cast<int>(LockStage::kLockData); ++s) {
    const LockStep* step = LockStepOf(static_cast<LockStage>(s));
    if (step && name == "lock:" + std::to_string(step->id)) return step;
  }
  return nullptr;
}

constexpr const char* kPlainWindowNames[] = {"program", "settings", "lock", "lock:data", "report", "manual"};

}  // namespace

bool KnownStripName(const std::string& name) { return StripNamed(name).has_value(); }

bool KnownWindowName(const std::string& name) {
  for (const char* plain : kPlainWindowNames)
    if (name == plain) return true;
  return LockStepNamed(name) || SettingsHelpTopicNamed(name) >= 0;
}

bool SelectNamedStrip(CZorvanDlg& console, const std::string& name) {
  const auto strip = StripNamed(name);
  if (!strip) return false;
  console.SelectStrip(strip->kind, strip->index);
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
  // The lock dialog itself, when no password guards it (else the password entry).
  if (name == "lock:data") {
    if (LockChain* chain = LockChainOf(console)) {
      chain->StartFreely();
      return true;
    }
    return false;
  }
  // One step of the password chain by its dialog number ("lock:118").
  if (const LockStep* step = LockStepNamed(name)) {
    LockChain* chain = LockChainOf(console);
    if (!chain) return false;
    chain->StartAt(step->stage);
    return true;
  }
  if (name == "report") {
    console.OpenWindow(ConsoleWindow::kReport);
    return true;
  }
  if (name == "manual") {
    OpenConsoleHelp(console);
    return true;
  }
  if (OpenSettingsHelpByName(app, console, name)) return true;
  return false;
}

}  // namespace zorvan
