// The console executable. Options: --lang en|zh (start language), --demo (a simulated device in this
// process, connected over the network link), --screenshot FILE (render the window to a PNG and exit),
// --timing (print the time to the first shown frame), --select CH (in1..in8, out1..out8, matrix: the strip
// selected after start), --open WINDOW (program, settings, lock, lock:data, lock:N for password step N, report,
// manual, help:N: the window opened after start; a screenshot then shows that window), --help, --version.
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
  bool language_given = false;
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
  QCommandLineOption lang{"lang", "Start in English (en) or Chinese (zh); without it, in the language last used.",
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

bool Read(const QCommandLineParser& parser, const Options& o, Args& out) {
  out.demo = parser.isSet(o.demo);
  out.timing = parser.isSet(o.timing);
  if (parser.isSet(o.lang)) {
    const QString v = parser.value(o.lang);
    out.language_given = true;
    if (v == QLatin1String("zh"))
      out.language = zorvan::UiLanguage::kChinese;
    else if (v == QLatin1String("en"))
      out.language = zorvan::UiLanguage::kEnglish;
    else
      return false;
  }
  out.select = parser.value(o.select).toStdString();
  out.open = parser.value(o.open).toStdString();
  out.screenshot = parser.value(o.screenshot);
  if (parser.isSet(o.size)) {
    const QStringList wh = parser.value(o.size).split(QLatin1Char('x'));
    if (wh.size() != 2) return false;
    out.size = QSize(wh[0].toInt(), wh[1].toInt());
    if (out.size.isEmpty()) return false;
  }
  return true;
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
    const bool parsed = parser.parse(QApplication::arguments());
    if (!parsed || !parser.positionalArguments().isEmpty() || !Read(parser, options_table, args)) {
      const QString why = !parsed ? parser.errorText()
                          : !parser.positionalArguments().isEmpty()
                              ? QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first())
                              : QStringLiteral("--lang is en or zh.");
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
  if (!args.language_given && prefs.language) args.language = *prefs.language;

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
      std::fprintf(stderr, "unknown strip for --select: %s\n", args.select.c_str());
    if (!args.open.empty()) {
      QTimer::singleShot(0, &console, [&] {
        if (!zorvan::OpenNamedWindow(app, console, args.open))
          std::fprintf(stderr, "unknown window for --open: %s\n", args.open.c_str());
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
    prefs.language = app.state().language;
    zorvan::SavePreferences(settings, prefs);
  }
  windows.reset();
  return code;
}
