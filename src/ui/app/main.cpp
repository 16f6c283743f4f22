// The console executable. Options: --lang en|zh (start language), --demo (a simulated device in this
// process, connected over the network link), --screenshot FILE (render the window to a PNG and exit),
// --timing (print the time to the first shown frame), --select CH (in1..in8, out1..out8, matrix: the strip
// selected after start), --open WINDOW (program, settings, lock, lock:data, report, help:N: the window opened after
// start; a screenshot then shows that window), --size WxH (the console's size in logical pixels instead of the
// size that fits the screen; its layout zooms to it).
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

#include "ui/app/console_windows.h"
#include "ui/app/preferences.h"
#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"

#ifndef ZORVAN_EDITION_LETTER
#define ZORVAN_EDITION_LETTER "S"
#endif

namespace {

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

bool Parse(int argc, char** argv, Args& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--demo") {
      out.demo = true;
    } else if (a == "--timing") {
      out.timing = true;
    } else if (a == "--lang" && i + 1 < argc) {
      const std::string v = argv[++i];
      out.language_given = true;
      if (v == "zh")
        out.language = zorvan::UiLanguage::kChinese;
      else if (v == "en")
        out.language = zorvan::UiLanguage::kEnglish;
      else
        return false;
    } else if (a == "--select" && i + 1 < argc) {
      out.select = argv[++i];
    } else if (a == "--open" && i + 1 < argc) {
      out.open = argv[++i];
    } else if (a == "--size" && i + 1 < argc) {
      const QStringList wh = QString::fromLatin1(argv[++i]).split('x');
      if (wh.size() != 2) return false;
      out.size = QSize(wh[0].toInt(), wh[1].toInt());
      if (out.size.isEmpty()) return false;
    } else if (a == "--screenshot" && i + 1 < argc) {
      out.screenshot = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--help" || a == "-h") {
      return false;
    }
    // Anything else is ignored, as the console always did.
  }
  return true;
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
  Args args;
  if (!Parse(argc, argv, args)) {
    std::fprintf(stderr, "usage: %s [--lang en|zh] [--demo] [--select CH] [--open WINDOW] [--size WxH] [--screenshot FILE] [--timing]\n", argv[0]);
    return 2;
  }
  QApplication qapp(argc, argv);
  QApplication::setStyle("Fusion");
  QApplication::setOrganizationName("zorvan");
  QApplication::setApplicationName(QString::fromUtf8(std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0]));
  QApplication::setDesktopFileName(QApplication::applicationName());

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
        if (QWidget* modal = QApplication::activeModalWidget())
          target = modal;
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
