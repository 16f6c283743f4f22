// The console executable. Options: --lang en|zh (this run's language; English without it), --demo (a
// simulated device in this process, connected over the network link), --screenshot FILE (render the window to
// a PNG and exit), --timing (print the time to the first shown frame), --select CH (in1..in8, out1..out8,
// matrix: the strip selected after start), --open WINDOW (program, settings, lock, lock:data, lock:N for
// password step N, report, manual, help:N: the window opened after start; a screenshot then shows that
// window), --size WxH (the console's size), --help, --version. A bad value ends the run before any window.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/protocol/version.h"
#include "ui/app/accessibility.h"
#include "ui/app/console_windows.h"
#include "ui/app/manual_window.h"
#include "ui/app/preferences.h"
#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"

#ifndef ZORVAN_EDITION_LETTER
#define ZORVAN_EDITION_LETTER "S"
#endif

namespace {

constexpr int kUsageError = 2;

struct Args {
  zorvan::UiLanguage language = zorvan::UiLanguage::kEnglish;
  bool demo = false;
  bool timing = false;
  QString screenshot;
  std::string select;
  std::string open;
  QSize size;
};

QString ProgramName(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  return QString::fromLocal8Bit(slash ? slash + 1 : argv0);
}

struct Options {
  QCommandLineOption lang{"lang", "Start in English (en) or Chinese (zh) this time; without it, in English.",
                          "en|zh"};
  QCommandLineOption demo{"demo", "Start a simulated device in this process and connect to it."};
  QCommandLineOption select{"select", "The strip selected after start: in1..in8, out1..out8 or matrix.", "CH"};
  QCommandLineOption open{"open",
                          "The window opened after start: program, settings, lock, lock:data, lock:N (password "
                          "step N), report, manual or help:N.",
                          "WINDOW"};
  QCommandLineOption screenshot{"screenshot", "Render the console (or the opened window) to a PNG file and exit.",
                                "FILE"};
  QCommandLineOption size{"size",
                          "The console's size in logical pixels instead of the size that fits the screen; its layout "
                          "zooms to it.",
                          "WxH"};
  QCommandLineOption timing{"timing", "Print the time to the first frame."};
};

void Describe(QCommandLineParser& parser, const Options& o) {
  parser.setApplicationDescription(QStringLiteral(
      "Control console for the Zorvan conference audio matrix processor, %1 edition.").arg(ZORVAN_EDITION_LETTER));
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addHelpOption();
  parser.addVersionOption();
  for (const QCommandLineOption* option : {&o.lang, &o.demo, &o.select, &o.open, &o.size, &o.screenshot, &o.timing})
    parser.addOption(*option);
}

constexpr int kMaxSide = 16384;  // logical pixels; beyond any screen, and a screenshot still fits in memory

// The option values; what is wrong with the first bad one, or nothing.
QString Read(const QCommandLineParser& parser, const Options& o, Args& out) {
  out.demo = parser.isSet(o.demo);
  out.timing = parser.isSet(o.timing);
  if (parser.isSet(o.lang)) {
    const QString v = parser.value(o.lang);
    if (v == QLatin1String("zh"))
      out.language = zorvan::UiLanguage::kChinese;
    else if (v == QLatin1String("en"))
      out.language = zorvan::UiLanguage::kEnglish;
    else
      return QStringLiteral("--lang is en or zh, not '%1'.").arg(v);
  }
  out.select = parser.value(o.select).toStdString();
  if (parser.isSet(o.select) && !zorvan::KnownStripName(out.select))
    return QStringLiteral("--select takes in1..in8, out1..out8 or matrix, not '%1'.").arg(parser.value(o.select));
  out.open = parser.value(o.open).toStdString();
  if (parser.isSet(o.open) && !zorvan::KnownWindowName(out.open))
    return QStringLiteral("--open takes program, settings, lock, lock:data, lock:N (a password step's dialog "
                          "number), report, manual or help:0..help:6, not '%1'.")
        .arg(parser.value(o.open));
  out.screenshot = parser.value(o.screenshot);
  if (parser.isSet(o.size)) {
    const QString v = parser.value(o.size);
    const QStringList wh = v.split(QLatin1Char('x'), Qt::KeepEmptyParts, Qt::CaseInsensitive);
    bool w_ok = false, h_ok = false;
    const int w = wh.size() == 2 ? wh[0].toInt(&w_ok) : 0;
    const int h = wh.size() == 2 ? wh[1].toInt(&h_ok) : 0;
    if (!w_ok || !h_ok || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
      return QStringLiteral("--size is WIDTHxHEIGHT in pixels, each 1 to %1 (such as 1280x800), not '%2'.")
          .arg(kMaxSide)
          .arg(v);
    out.size = QSize(w, h);
  }
  return {};
}

void SetNames(const char* argv0) {
  QCoreApplication::setOrganizationName(QStringLiteral("zorvan"));
  QCoreApplication::setApplicationName(ProgramName(argv0));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(zorvan::ProgramVersion()));
}

// --help and --version answer without a display: they are looked for before the window system starts.
bool AnswersWithoutWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all" || a == "-v" || a == "--version") return true;
  }
  return false;
}

// Counts frames of the console; the first one ends the start-up measurement.
class FirstFrame : public QObject {
 public:
  FirstFrame(const QElapsedTimer& clock, bool print) : clock_(clock), print_(print) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      if (print_) std::fprintf(stderr, "first frame after %lld ms\n", static_cast<long long>(clock_.elapsed()));
    }
    return false;
  }

 private:
  const QElapsedTimer& clock_;
  bool print_;
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  Options options_table;
  Args args;
  if (AnswersWithoutWindow(argc, argv)) {
    QCoreApplication core(argc, argv);
    SetNames(argv[0]);
    QCommandLineParser parser;
    Describe(parser, options_table);
    parser.parse(QCoreApplication::arguments());  // Qt's own options may be among them: no complaint here
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) parser.showHelp(0);
    parser.showVersion();  // both exit
  }
  QApplication qapp(argc, argv);
  // Before any window exists: a screen reader asks for a control's interface once, when it first sees it.
  zorvan::InstallAccessibleControls();
  SetNames(argv[0]);
  QApplication::setStyle("Fusion");
  // The installed desktop entry, so the desktop matches the window to its entry and icon.
  QApplication::setDesktopFileName(QApplication::applicationName() == QStringLiteral("zorvan-j")
                                       ? QStringLiteral("org.zorvan.console_j")
                                       : QStringLiteral("org.zorvan.console"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/%1.png").arg(QApplication::applicationName())));
  {
    // Qt has taken its own options (-platform, -style, ...) out of the arguments by now.
    QCommandLineParser parser;
    Describe(parser, options_table);
    QString why;
    if (!parser.parse(QApplication::arguments()))
      why = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
      why = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
    else
      why = Read(parser, options_table, args);
    if (!why.isEmpty()) {
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", qPrintable(QApplication::applicationName()),
                   qPrintable(why), qPrintable(QApplication::applicationName()));
      return kUsageError;
    }
  }

  // Remembered settings; a screenshot run neither reads nor writes them, so pictures do not depend on them.
  const bool remember = args.screenshot.isEmpty();
  QSettings settings;
  zorvan::Preferences prefs;
  if (remember) prefs = zorvan::LoadPreferences(settings);

  zorvan::AppOptions options;
  zorvan::ParseEdition(ZORVAN_EDITION_LETTER, options.edition);
  options.language = args.language;
  options.demo = args.demo;
  zorvan::ConsoleApp app(options);
  app.state().name_encoding = prefs.name_encoding;
  if (args.demo && !app.demo_error().empty())
    std::fprintf(stderr, "demo device not started: %s\n", app.demo_error().c_str());

  zorvan::CZorvanDlg console(app);
  auto windows = zorvan::AttachWindows(app, console);
  if (remember) {
    zorvan::CZorvanDlg::LinkMemory link = prefs.link;
    // Demo mode offers its own simulated device's address.
    if (args.demo) link.address.clear();
    console.SetLinkMemory(link);
    if (!prefs.geometry.isEmpty()) console.restoreGeometry(prefs.geometry);
  }
  // The size the user left it at when it still fits; else as large as fits the screen, at most the design
  // size. Screenshot runs keep the design size, so pictures do not depend on the machine's screen.
  if (!args.size.isEmpty()) {
    console.resize(args.size);
  } else if (remember) {
    const QRect room = console.screen() ? console.screen()->availableGeometry() : QRect();
    if (prefs.geometry.isEmpty() || !room.contains(console.frameGeometry())) console.FitToScreen();
  }
  FirstFrame first(clock, args.timing);
  console.installEventFilter(&first);
  console.show();

  const bool demo = args.demo && !app.demo_address().empty();
  if (demo) {
    QTimer::singleShot(0, &console, [&] {
      console.ConnectTo({zorvan::Transport::kNetwork, app.demo_address(), 0});
    });
  }

  // Selection and window once the console holds the device's program (at once without a device). The
  // window may run modally: it is opened from the event loop, never from inside a notification.
  bool started = false;
  auto start_views = [&] {
    if (started) return;
    started = true;
    if (!args.select.empty() && !zorvan::SelectNamedStrip(console, args.select))
      std::fprintf(stderr, "could not select %s\n", args.select.c_str());
    if (!args.open.empty()) {
      QTimer::singleShot(0, &console, [&] {
        if (!zorvan::OpenNamedWindow(app, console, args.open))
          std::fprintf(stderr, "could not open %s\n", args.open.c_str());
      });
    }
  };
  if (demo)
    QObject::connect(&console, &zorvan::CZorvanDlg::programRead, &console, [&] {
      QTimer::singleShot(0, &console, start_views);
    });
  else
    QTimer::singleShot(0, &console, start_views);

  if (!args.screenshot.isEmpty()) {
    auto shoot = [&] {
      // The opened window when there is one, else the console.
      QWidget* target = &console;
      if (!args.open.empty()) {
        auto* manual = console.findChild<zorvan::ManualWindow*>();
        if (QWidget* modal = QApplication::activeModalWidget())
          target = modal;
        else if (manual && manual->isVisible())
          target = manual;
        else if (QWidget* active = QApplication::activeWindow(); active && active != &console)
          target = active;
      }
      const bool ok = target->grab().save(args.screenshot, "PNG");
      if (!ok) std::fprintf(stderr, "could not write %s\n", qPrintable(args.screenshot));
      QApplication::exit(ok ? 0 : 1);
    };
    if (!demo) {
      QTimer::singleShot(args.open.empty() ? 0 : 500, &console, shoot);
    } else {
      // After the first program read, once the transfer window has gone and the meters have moved a while.
      auto* meters = new int(0);
      auto* read = new bool(false);
      QObject::connect(&console, &zorvan::CZorvanDlg::programRead, &console, [read] { *read = true; });
      QObject::connect(&console, &zorvan::CZorvanDlg::metersUpdated, &console, [&, meters, read] {
        if (*read && !console.TransferShown() && ++*meters == 40) shoot();
      });
      QTimer::singleShot(20000, &console, shoot);
    }
  }
  const int code = QApplication::exec();
  if (remember) {
    prefs.link = console.GetLinkMemory();
    if (args.demo) prefs.link.address = zorvan::LoadPreferences(settings).link.address;
    prefs.geometry = console.saveGeometry();
    zorvan::SavePreferences(settings, prefs);
  }
  windows.reset();
  return code;
}
