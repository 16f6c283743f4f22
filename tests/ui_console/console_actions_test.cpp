// The action row, the help key, the start-up paths and the keys that must not move the focus.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>

#include "console_fixture.h"
#include "ui/links/connect_dlg.h"
#include "ui/links/device_dlg.h"
#include "ui/widgets/bit_button.h"

namespace zorvan::test {
namespace {

// Puts the working directory back however the test ends.
struct CurrentDirGuard {
  QString saved = QDir::currentPath();
  ~CurrentDirGuard() { QDir::setCurrent(saved); }
};

bool Contains(const std::vector<QString>& list, const QString& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

TEST_F(ConsoleTest, ArrowKeysLeaveTheFocusOnAButton) {
  ShowAndActivate();
  auto* name = Control<QLineEdit>(4072);
  QTest::mouseClick(name, Qt::LeftButton);
  QTest::keyClick(name, Qt::Key_Return);
  QWidget* connect = Control(1728);
  ASSERT_TRUE(connect->hasFocus());
  for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_Up}) {
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_TRUE(connect->hasFocus()) << "key " << key;
  }
  // Tab alone walks on, to the matrix view button beside it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(Control(1093)->hasFocus());
}

TEST_F(ConsoleTest, PathsAndHelpFollowTheDirectoryTheConsoleOpenedIn) {
  CurrentDirGuard guard;
  QTemporaryDir opened_in, moved_to;
  ASSERT_TRUE(opened_in.isValid() && moved_to.isValid());
  ASSERT_TRUE(QDir::setCurrent(opened_in.path()));
  CZorvanDlg console(*app_);
  ASSERT_TRUE(QDir::setCurrent(moved_to.path()));

  std::vector<QString> asked;
  bool opens = false;
  console.SetHelpOpener([&](const QString& path) {
    asked.push_back(path);
    return opens;
  });
  std::vector<QString> shown;
  console.SetMessageSink([&](QWidget*, const QString&, const QString& text) { shown.push_back(text); });
  console.show();

  const QDir dir(opened_in.path());
  EXPECT_TRUE(QFileInfo(dir.filePath("MusicFile")).isDir());
  EXPECT_FALSE(QFileInfo::exists(QDir(moved_to.path()).filePath("MusicFile")));
  EXPECT_EQ(console.paths().scene_pattern, dir.filePath("MusicFile/*.dia1s"));
  EXPECT_EQ(console.paths().bank_pattern, dir.filePath("MusicFile/*.dat1s"));

  // The help button and F1 both open the file of the current language, and say so when they cannot.
  auto* help = console.findChild<BitButton*>("4880");
  ASSERT_NE(help, nullptr);
  QTest::mouseClick(help, Qt::LeftButton, {}, help->rect().center());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.back(), dir.filePath("S-HelpEN.chm"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.back(), "Not Find Help File");

  opens = true;
  console.ToggleLanguage();
  QTest::keyClick(&console, Qt::Key_F1);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back(), dir.filePath("S-HelpCHS.chm"));
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(ConsoleTest, DeviceIdButtonChangesTheIdOrWarnsWhileLocked) {
  int asked = 0;
  dlg_->SetDeviceChooser([&](QWidget*) {
    ++asked;
    return DeviceChoice{DeviceChoice::kChange, 9};
  });
  ShowAndActivate();

  // Locked: the warning of the locked function instead of the dialog.
  app_->state().locks.flags[lock::kDeviceId] = 1;
  app_->state().locks.flags[lock::kSetting] = 1;
  Click(4882);
  Click(4883);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(Contains(messages_, "\"Device\" function has been locked, please unlock!"));
  EXPECT_TRUE(Contains(messages_, "\"Setting\" function has been locked, please unlock!"));
  EXPECT_TRUE(Contains(titles_, "Warning"));
  app_->state().locks.flags[lock::kDeviceId] = 0;
  app_->state().locks.flags[lock::kSetting] = 0;

  // Without a link the choice changes nothing.
  Click(4882);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Control<QLineEdit>(1867)->text(), "NULL");

  ConnectAndRead();
  Click(4882);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Control<QLineEdit>(1867)->text(), "ID:9");
}

// On an RS-485 bus a search found 3 and 5; the device at 5 is given the ID 9. The device dialog's reconnect
// list and the next connection dialog offer 9, not 5.
TEST_F(ConsoleTest, AnIdChangeIsOfferedForReconnectingAndConnecting) {
  DeviceServerOptions options;
  options.ids = {3, 5};
  options.turnaround_ms = 0;
  DeviceServer bus(options);
  std::string error;
  ASSERT_TRUE(bus.Init(&error) && bus.StartPty(&error)) << error;
  {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    app_->state().ids.Reset();
    app_->state().ids.found[3] = app_->state().ids.found[5] = true;
  }
  const std::string port = bus.pty_path();
  dlg_->SetConnectChooser(
      [&](QWidget*) { return std::optional<ConnectChoice>(ConnectChoice{Transport::kSerial, port, 5}); });
  ConnectAndRead();
  EXPECT_EQ(Control<QLineEdit>(1867)->text(), "ID:5");

  DeviceChoice answer{DeviceChoice::kChange, 9};
  QStringList offered;
  dlg_->SetDeviceChooser([&](QWidget* parent) {
    DeviceDlg shown(app_->state(), parent);
    auto* list = shown.findChild<QComboBox*>("1888");
    offered.clear();
    for (int i = 0; list && i < list->count(); ++i) offered << list->itemText(i);
    return answer;
  });
  Click(4882);
  EXPECT_EQ(offered, (QStringList{"3", "5"}));
  ASSERT_TRUE(WaitFor([&] { return app_->operations().FoundDeviceIds() == std::vector<int>{3, 9}; }));
  EXPECT_NE(bus.device(9), nullptr);

  answer = DeviceChoice{};
  Click(4882);
  EXPECT_EQ(offered, (QStringList{"3", "9"}));

  Click(1728);  // disconnect
  ASSERT_EQ(app_->state().transport, Transport::kNone);
  ConnectDlgOptions next;
  next.list_ports = [] { return std::vector<SerialPortInfo>{}; };
  next.last_device_id = dlg_->GetLinkMemory().device_id;
  ConnectDlg connect(app_->state(), &app_->operations(), next);
  auto* ids = connect.findChild<QComboBox*>("1770");
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids->count(), 2);
  EXPECT_EQ(ids->currentText(), "9");
  EXPECT_EQ(connect.Choice().device_id, 9);
}

}  // namespace
}  // namespace zorvan::test
