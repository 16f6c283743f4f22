// HELP opens the user manual in the console's language, the right-click menu carries About, and the console
// executables follow the conventions of a Linux program on their command line.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include "core/protocol/version.h"
#include "ui/app/console_menu.h"
#include "ui/app/console_windows.h"
#include "ui/app/manual_window.h"
#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"

namespace zorvan {
namespace {

// Writes a minimal HTML page to path and succeeds only if the file opens and at least one byte is
// written; QFile opened WriteOnly truncates, so a second call on the same path leaves the same
// content.
bool Touch(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write("<html><body><p>x</p></body></html>") > 0;
}

// The search walks the folders in order and returns the first that holds the language's file:
// English is in both, so the first folder wins, while Chinese is only in the second, so the search
// falls through to it.
TEST(Manual, TheFirstFolderHoldingTheLanguageWins) {
  QTemporaryDir first, second;
  ASSERT_TRUE(first.isValid() && second.isValid());
  ASSERT_TRUE(Touch(QDir(first.path()).filePath("manual-en.html")));
  ASSERT_TRUE(Touch(QDir(second.path()).filePath("manual-en.html")));
  ASSERT_TRUE(Touch(QDir(second.path()).filePath("manual-zh.html")));
  // A folder that does not exist leads the list to show that it is skipped rather than ending the
  // search.
  const QStringList folders{QDir(first.path()).filePath("missing"), first.path(), second.path()};
  EXPECT_EQ(FindManual(UiLanguage::kEnglish, folders), QDir(first.path()).filePath("manual-en.html"));
  EXPECT_EQ(FindManual(UiLanguage::kChinese, folders), QDir(second.path()).filePath("manual-zh.html"));
  // With no folder holding the language, the result is an empty string, not a path.
  EXPECT_TRUE(FindManual(UiLanguage::kChinese, {first.path()}).isEmpty());
}

// The build folder mirrors the installed layout, so the manual of the source tree is found as the installed
// one would be; every picture it shows is there.
TEST(Manual, BothLanguagesAreFoundWithEveryPicture) {
  for (UiLanguage language : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    const QString path = FindManual(language);
    // On failure the message lists every folder searched, so a wrong layout shows which places
    // were tried.
    ASSERT_FALSE(path.isEmpty()) << "searched " << ManualFolders().join(", ").toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    int pictures = 0;
    // Captures the double-quoted src of each img tag; each capture is resolved against the
    // manual's own folder, so relative picture paths must sit beside or below the HTML file.
    for (const auto& m : QRegularExpression(R"re(<img src="([^"]+)")re").globalMatch(html)) {
      ++pictures;
      EXPECT_TRUE(QFileInfo(QFileInfo(path).dir().filePath(m.captured(1))).isFile()) << m.captured(1).toStdString();
    }
    // A floor of 10 keeps a pattern that matches nothing from passing with zero checks.
    EXPECT_GE(pictures, 10);
  }
}

// Builds a shown console with its windows attached and collects every message text it would show,
// so tests can assert that none appeared.
class ConsoleHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A help file in the working directory would win over the manual: run where there is none.
    ASSERT_TRUE(dir_.isValid());
    // The starting folder is saved here and restored in TearDown, so later tests run where they
    // started.
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    app_ = std::make_unique<ConsoleApp>();
    console_ = std::make_unique<CZorvanDlg>(*app_);
    // The sink replaces any dialog, so a "help file not found" message lands in messages_ instead
    // of blocking the run.
    console_->SetMessageSink([this](QWidget*, const QString&, const QString& text) { messages_ << text; });
    windows_ = AttachWindows(*app_, *console_);
    console_->show();
  }
  void TearDown() override {
    // Torn down in reverse order of building: the windows were built from both the app and the
    // console, and the console from the app.
    windows_.reset();
    console_.reset();
    app_.reset();
    QDir::setCurrent(previous_);
  }
  void PressHelp() {
    // The HELP button is found by its object name "4880"; a missing button stops this helper with
    // a fatal failure, which the caller checks.
    auto* help = console_->findChild<QAbstractButton*>("4880");
    ASSERT_NE(help, nullptr);
    help->click();
    // Lets work queued by the click run before the caller inspects windows.
    QApplication::processEvents();
  }

  // Declared first, so it is destroyed after the console objects that ran inside it.
  QTemporaryDir dir_;
  QString previous_;
  QStringList messages_;
  std::unique_ptr<ConsoleApp> app_;
  std::unique_ptr<CZorvanDlg> console_;
  std::unique_ptr<ConsoleWindows> windows_;
};

TEST_F(ConsoleHelp, HelpOpensTheManualOfTheConsolesLanguage) {
  struct Case {
    bool chinese;
    const char* file;
    const char* title;
    const char* heading;
  } cases[] = {{false, "manual-en.html", "User manual", "Connecting to the device"},
               {true, "manual-zh.html", "用户手册", "连接设备"}};
  for (const Case& c : cases) {
    // The language is flipped only when it differs from the case, so the cases hold whatever
    // language the console starts in.
    if ((console_->language() == UiLanguage::kChinese) != c.chinese) console_->ToggleLanguage();
    ASSERT_NO_FATAL_FAILURE(PressHelp());
    auto* window = console_->findChild<ManualWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(window->browser()->source().fileName(), c.file);
    EXPECT_TRUE(window->browser()->toPlainText().contains(QString::fromUtf8(c.heading)));
    EXPECT_FALSE(window->browser()->accessibleName().isEmpty());
    // The window is only closed, so the second press must find and reuse it; the count below
    // checks that.
    window->close();
  }
  // One window, reused; no "Not Find Help File".
  EXPECT_EQ(console_->findChildren<ManualWindow*>().size(), 1);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join(" ").toStdString();
}

TEST_F(ConsoleHelp, TheRightClickMenuOffersUndoTheManualAndAbout) {
  // Each pair gives the language and the action texts expected in it, in menu order.
  for (const auto& [chinese, expected] :
       {std::pair{false, QStringList{"Undo", "Redo", "User manual", "About CZorvan(&A)..."}},
        std::pair{true, QStringList{"撤销", "重做", "用户手册", "关于 CZorvan(&A)..."}}}) {
    if ((console_->language() == UiLanguage::kChinese) != chinese) console_->ToggleLanguage();
    QMenu menu;
    FillConsoleMenu(menu, *app_, *console_, windows_->undo);
    QStringList texts;
    for (QAction* a : menu.actions())
      if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts, expected);
  }
  // The manual entry does what HELP does.
  QMenu menu;
  FillConsoleMenu(menu, *app_, *console_, windows_->undo);
  // actions() counts separators too, unlike the texts list above, so this index is taken over
  // every action in the menu.
  menu.actions().at(3)->trigger();
  auto* window = console_->findChild<ManualWindow*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
}

TEST(About, NamesTheProgramEditionReleaseAndLicence) {
  // Two editions times two languages gives four texts, each checked for the bold program name, the
  // edition letter followed by a line break, the program version and the licence name.
  for (Edition edition : {Edition::kS, Edition::kJ}) {
    for (UiLanguage language : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
      const QString text = AboutText("zorvan-j", edition, language);
      EXPECT_TRUE(text.contains("<b>zorvan-j</b>")) << text.toStdString();
      EXPECT_TRUE(text.contains(QString::fromLatin1(InfoFor(edition).letter) + "<br>")) << text.toStdString();
      EXPECT_TRUE(text.contains(QString::fromLatin1(ProgramVersion()))) << text.toStdString();
      EXPECT_TRUE(text.contains("Apache")) << text.toStdString();
    }
  }
  // The Chinese text must also name the licence in Chinese.
  EXPECT_TRUE(AboutText("zorvan", Edition::kS, UiLanguage::kChinese).contains(QString::fromUtf8("许可证")));
}

// The installed programs, run as a user runs them.
struct Ran {
  // Exit code, or -1 when the process crashed or did not finish in time.
  int status;
  QString out;
  QString err;
};

Ran RunConsole(const QString& program, const QStringList& args, bool with_display) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Both display variables are always removed, so without with_display the program has no usable
  // platform and must finish before it would need one.
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  if (with_display)
    env.insert("QT_QPA_PLATFORM", "offscreen");
  else
    env.remove("QT_QPA_PLATFORM");
  p.setProcessEnvironment(env);
  p.start(program, args);
  // Waits up to 60 seconds; on timeout the process is killed and reaped, and the run reports -1
  // with "did not finish".
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return {-1, {}, "did not finish"};
  }
  // A crash maps to -1, so it can never pass as exit status 0 or 2.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(ConsoleCommandLine, StripAndWindowNames) {
  for (const char* good : {"in1", "in8", "out1", "out8", "matrix"}) EXPECT_TRUE(KnownStripName(good)) << good;
  // Names are case-sensitive and exact: "IN1", "in10" and a bare "out" are all rejected.
  for (const char* bad : {"", "in0", "in9", "out", "in10", "IN1", "matrix2"}) EXPECT_FALSE(KnownStripName(bad)) << bad;
  for (const char* good : {"program", "settings", "lock", "lock:data", "lock:108", "lock:118", "lock:119", "report",
                           "manual", "help:0", "help:6"})
    EXPECT_TRUE(KnownWindowName(good)) << good;
  // lock takes only data, 108, 118 or 119 after the colon, and help only a single digit 0 to 6; a
  // bare name or an empty suffix fails.
  for (const char* bad : {"", "Program", "lock:", "lock:113", "lock:1", "help:7", "help:", "help:10", "help"})
    EXPECT_FALSE(KnownWindowName(bad)) << bad;
}

TEST(ConsoleCommandLine, VersionHelpAndRefusedOptions) {
  for (const QString& program : {QStringLiteral(ZORVAN_CONSOLE_S), QStringLiteral(ZORVAN_CONSOLE_J)}) {
    const QString name = QFileInfo(program).fileName();
    SCOPED_TRACE(name.toStdString());
    // Without a display: --version and --help must not need one.
    const Ran version = RunConsole(program, {"--version"}, false);
    EXPECT_EQ(version.status, 0) << version.err.toStdString();
    // Standard output is exactly the executable's file name, one space and the version, e.g.
    // "zorvan-j " followed by ProgramVersion().
    EXPECT_EQ(version.out.trimmed(), name + " " + ProgramVersion());
    const Ran help = RunConsole(program, {"--help"}, false);
    EXPECT_EQ(help.status, 0) << help.err.toStdString();
    for (const char* option :
         {"--lang", "--demo", "--select", "--open", "--size", "--screenshot", "--timing", "--version"})
      EXPECT_TRUE(help.out.contains(option)) << option << "\n" << help.out.toStdString();

    // Refused before any window opens (a window would keep the run from ending), naming what is wrong.
    struct Refused {
      QStringList args;
      const char* says;
    } refused[] = {
        {{"--bogus"}, "bogus"},
        {{"--lang", "fr"}, "--lang is en or zh, not 'fr'"},
        {{"stray"}, "stray"},
        {{"--open"}, "open"},
        {{"--size", "10x"}, "--size is WIDTHxHEIGHT"},
        {{"--size", "0x600"}, "not '0x600'"},
        {{"--size", "800"}, "not '800'"},
        {{"--select", "in9"}, "--select takes in1..in8, out1..out8 or matrix, not 'in9'"},
        {{"--select", ""}, "--select"},
        {{"--open", "lock:999"}, "--open takes"},
        {{"--open", "help:7"}, "not 'help:7'"},
        {{"--lang", "zh", "--open", "Program"}, "not 'Program'"},
    };
    for (const Refused& r : refused) {
      // These runs get the offscreen platform, so an argument wrongly accepted would open a window
      // and run until the timeout, giving -1 rather than 2.
      const Ran run = RunConsole(program, r.args, true);
      // Status 2 marks a refused command line, and the error stream must quote the offending text.
      EXPECT_EQ(run.status, 2) << r.args.join(' ').toStdString();
      EXPECT_TRUE(run.err.contains(r.says)) << r.args.join(' ').toStdString() << ": " << run.err.toStdString();
    }
    // Good values pass: the run renders its picture and ends.
    QTemporaryDir dir;
    const QString picture = dir.filePath("console.png");
    const Ran shot =
        RunConsole(program, {"--select", "out3", "--open", "lock:118", "--size", "1000x640", "--screenshot", picture}, true);
    EXPECT_EQ(shot.status, 0) << shot.err.toStdString();
    // A null image means the file was not written or could not be read as a picture.
    EXPECT_EQ(QImage(picture).isNull(), false);
    // Qt's own options are not refused.
    EXPECT_EQ(RunConsole(program, {"-platform", "offscreen", "--version"}, false).status, 0);
  }
}

}  // namespace
}  // namespace zorvan
