// The connection dialog: its results per button, the port and ID lists, the address field, the device-ID
// search against a simulated RS-485 bus, and its texts in both languages.
#include "ui/links/core_state.h"  // first: see there

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

#include "core/links/serial_port.h"
#include "core/operations/console_ops.h"
#include "device/device_server.h"
#include "ui/links/connect_dlg.h"
#include "ui/widgets/gradient_progress_ctrl.h"
#include "ui/widgets/transparent_static.h"
#include "ui_links_support.h"

namespace zorvan {
namespace {

using uitest::Control;

// The system path is /dev/ plus the name and the shown name is the name alone; the usb flag marks
// a USB-attached port, which port selection prefers.
SerialPortInfo Port(const char* name, bool usb) { return {std::string("/dev/") + name, name, "", "", usb}; }

// The port lister returns the given ports each time it is called; last names the remembered port,
// which selection tries first.
ConnectDlgOptions WithPorts(std::vector<SerialPortInfo> ports, std::string last = {}) {
  ConnectDlgOptions o;
  o.last_port = std::move(last);
  // ports is captured by value, so the lister keeps returning the list after WithPorts returns.
  o.list_ports = [ports] { return ports; };
  return o;
}

QStringList Items(QComboBox* combo) {
  QStringList out;
  for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
  return out;
}

// Three buttons connect and three cancel: each connect button yields its own link kind with the
// dialog accepted, and each cancel yields kNone with it rejected.
TEST(ConnectDlg, EachButtonClosesWithItsLinkKind) {
  struct Case {
    int button;
    Transport link;
    bool accepted;
  } cases[] = {
      {1093, Transport::kUsb, true},      {1879, Transport::kNetwork, true}, {1884, Transport::kSerial, true},
      {1878, Transport::kNone, false},    {1880, Transport::kNone, false},   {1885, Transport::kNone, false},
  };
  for (const Case& c : cases) {
    ConsoleState state;
    // Offering IDs 5 and 12 gives the ID list a first entry, 5, which a serial choice must carry.
    uitest::Offer(state, {5, 12});
    ConnectDlgOptions o = WithPorts({Port("ttyS0", false), Port("ttyUSB0", true)});
    o.device_address = "192.168.1.100";
    ConnectDlg dlg(state, nullptr, o);
    dlg.show();
    QTest::mouseClick(Control<QPushButton>(dlg, c.button), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible()) << c.button;
    EXPECT_EQ(dlg.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected) << c.button;
    EXPECT_EQ(dlg.Choice().link, c.link) << c.button;
    if (c.link == Transport::kNetwork) {
      EXPECT_EQ(dlg.Choice().Target(), "192.168.1.100");
    }
    if (c.link == Transport::kSerial) {
      EXPECT_EQ(dlg.Choice().Target(), "ttyUSB0") << "the USB-attached port is chosen";
      EXPECT_EQ(dlg.Choice().device_id, 5);
    }
  }
}

TEST(ConnectDlg, TheUsbConnectButtonHasTheFocus) {
  ConsoleState state;
  ConnectDlg dlg(state, nullptr, WithPorts({}));
  EXPECT_EQ(dlg.focusWidget(), Control<QPushButton>(dlg, 1093));
}

TEST(ConnectDlg, WithoutSerialPortsThePortIsNull) {
  ConsoleState state;
  ConnectDlg dlg(state, nullptr, WithPorts({}));
  // With no ports listed, the port list holds a single "NULL" entry, and that text becomes both
  // the port name and the serial target.
  EXPECT_EQ(Items(Control<QComboBox>(dlg, 1769)), QStringList{"NULL"});
  EXPECT_EQ(dlg.Choice().port_name, "NULL");
  dlg.show();
  QTest::mouseClick(Control<QPushButton>(dlg, 1884), Qt::LeftButton);
  EXPECT_EQ(dlg.Choice().Target(), "NULL");
}

TEST(ConnectDlg, PortSelectionPrefersTheLastPortThenUsb) {
  const std::vector<SerialPortInfo> ports{Port("ttyS0", false), Port("ttyUSB0", true), Port("ttyUSB1", true)};
  struct Case {
    const char* last;
    const char* chosen;
  } cases[] = {{"ttyUSB1", "ttyUSB1"}, {"ttyS0", "ttyS0"}, {"ttyACM9", "ttyUSB0"}, {"", "ttyUSB0"}};
  for (const Case& c : cases) {
    ConsoleState state;
    ConnectDlg dlg(state, nullptr, WithPorts(ports, c.last));
    EXPECT_EQ(Control<QComboBox>(dlg, 1769)->currentText(), c.chosen) << c.last;
    EXPECT_EQ(dlg.Choice().port_name, c.chosen) << c.last;
  }
  ConsoleState state;
  ConnectDlg dlg(state, nullptr, WithPorts({Port("ttyS0", false), Port("ttyS1", false)}));
  EXPECT_EQ(dlg.Choice().port_name, "ttyS0") << "no USB port: the first";
  // Changing the combo's index is enough to change the choice, without pressing any button.
  Control<QComboBox>(dlg, 1769)->setCurrentIndex(1);
  EXPECT_EQ(dlg.Choice().port_name, "ttyS1");
}

TEST(ConnectDlg, APortTheSystemDoesNotListCanBeTyped) {
  ConsoleState state;
  ConnectDlg dlg(state, nullptr, WithPorts({Port("ttyUSB0", true)}));
  dlg.show();
  auto* ports = Control<QComboBox>(dlg, 1769);
  ASSERT_TRUE(ports->isEditable());
  QLineEdit* field = ports->lineEdit();
  field->selectAll();
  // The typed path has spaces at both ends and comes back below without them; Tab moves the focus
  // away so the combo's editor finishes the edit.
  QTest::keyClicks(field, " /dev/serial/by-id/usb-FTDI_FT232R-if00-port0 ");
  QTest::keyClick(field, Qt::Key_Tab);
  EXPECT_EQ(ports->count(), 1) << "a typed path is not added to the list";
  QTest::mouseClick(Control<QPushButton>(dlg, 1884), Qt::LeftButton);
  EXPECT_EQ(dlg.Choice().link, Transport::kSerial);
  EXPECT_EQ(dlg.Choice().Target(), "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
}

TEST(ConnectDlg, TheIdListShowsTheOfferedIds) {
  ConsoleState state;
  uitest::Offer(state, {7, 30, 250});
  ConnectDlg dlg(state, nullptr, WithPorts({}));
  QComboBox* ids = Control<QComboBox>(dlg, 1770);
  // IDs appear in the order offered, with the first selected; with none offered, the list is empty
  // and the chosen ID is 0.
  EXPECT_EQ(Items(ids), (QStringList{"7", "30", "250"}));
  EXPECT_EQ(ids->currentText(), "7");
  EXPECT_EQ(dlg.Choice().device_id, 7);
  ids->setCurrentIndex(2);
  EXPECT_EQ(dlg.Choice().device_id, 250);

  ConsoleState none;
  uitest::Offer(none, {});
  ConnectDlg empty(none, nullptr, WithPorts({}));
  EXPECT_EQ(Control<QComboBox>(empty, 1770)->count(), 0);
  EXPECT_EQ(empty.Choice().device_id, 0);
}

TEST(ConnectDlg, TheAddressFieldTakesDottedIpv4WithAnOptionalPort) {
  NetAddressValidator v;
  struct Case {
    const char* text;
    QValidator::State state;
  } cases[] = {
      {"192.168.1.100", QValidator::Acceptable},  {"127.0.0.1:40123", QValidator::Acceptable},
      {"localhost:8899", QValidator::Acceptable}, {"192.168.1", QValidator::Intermediate},
      {"", QValidator::Intermediate},             {"10.0.0.1:", QValidator::Intermediate},
      {"256.1.1.1", QValidator::Intermediate},    {"10.0.0.1:70000", QValidator::Intermediate},
      {"10.0.0.1 ", QValidator::Invalid},         {"10.0.0.1/24", QValidator::Invalid},
      {"255.255.255.255:655350", QValidator::Invalid},
  };
  for (const Case& c : cases) {
    QString text = c.text;
    // Only the returned state is checked, so the cursor position just has to be a valid start.
    int pos = 0;
    EXPECT_EQ(v.validate(text, pos), c.state) << c.text;
  }
}

TEST(ConnectDlg, AnIncompleteAddressKeepsTheDialogOpen) {
  ConsoleState state;
  ConnectDlgOptions o = WithPorts({});
  o.device_address = "192.168.1";
  ConnectDlg dlg(state, nullptr, o);
  dlg.show();
  // "192.168.1" is only Intermediate, so pressing network connect leaves the dialog shown and
  // moves the focus to the address field.
  QTest::mouseClick(Control<QPushButton>(dlg, 1879), Qt::LeftButton);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.focusWidget(), Control<QLineEdit>(dlg, 1882));
  Control<QLineEdit>(dlg, 1882)->setText("127.0.0.1:9000");
  // Once the field holds a full address with a port, the same press accepts it unchanged.
  QTest::mouseClick(Control<QPushButton>(dlg, 1879), Qt::LeftButton);
  EXPECT_EQ(dlg.Choice().link, Transport::kNetwork);
  EXPECT_EQ(dlg.Choice().address, "127.0.0.1:9000");
}

TEST(ConnectDlg, TextsFollowTheLanguage) {
  struct Case {
    UiLanguage lang;
    const char* caption;
    const char* usb_group;
    const char* net_group;
    const char* serial_group;
    const char* connect;
    const char* cancel;
    const char* ip;
    const char* com;
    const char* id;
    const char* search;
  } cases[] = {
      {UiLanguage::kEnglish, "Connect", "USB CONNECTION", "INTERNET && WIFI CONNECTION", "485 CONNECTION",
       "Connect", "Cancel", "IP", "Com", "Search ID", "Search ID"},
      {UiLanguage::kChinese, "连接", "USB 连接", "网络及wifi 连接", "485 连接", "连接", "取消", "IP 地址", "端口",
       "ID", "搜索 ID"},
  };
  for (const Case& c : cases) {
    ConsoleState state;
    // The language is set in the state before the dialog is built, and each case uses a fresh
    // state.
    state.language = c.lang;
    ConnectDlg dlg(state, nullptr, WithPorts({}));
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(Control<QGroupBox>(dlg, 1794)->title(), QString::fromUtf8(c.usb_group));
    EXPECT_EQ(Control<QGroupBox>(dlg, 1795)->title(), QString::fromUtf8(c.net_group));
    EXPECT_EQ(Control<QGroupBox>(dlg, 1793)->title(), QString::fromUtf8(c.serial_group));
    // The three connect buttons share one text and the three cancel buttons another.
    for (int id : {1093, 1879, 1884}) EXPECT_EQ(Control<QPushButton>(dlg, id)->text(), QString::fromUtf8(c.connect));
    for (int id : {1878, 1880, 1885}) EXPECT_EQ(Control<QPushButton>(dlg, id)->text(), QString::fromUtf8(c.cancel));
    EXPECT_EQ(Control<CTransparentStatic>(dlg, 1881)->Text(), QString::fromUtf8(c.ip));
    EXPECT_EQ(Control<CTransparentStatic>(dlg, 1768)->Text(), QString::fromUtf8(c.com));
    EXPECT_EQ(Control<CTransparentStatic>(dlg, 1771)->Text(), QString::fromUtf8(c.id));
    EXPECT_EQ(Control<QPushButton>(dlg, 1883)->text(), QString::fromUtf8(c.search));
    // The search progress bar stays hidden until a search starts.
    EXPECT_FALSE(Control<GradientProgressCtrl>(dlg, 1886)->isVisible());
    const QPixmap shot =
        uitest::Shot(dlg, c.lang == UiLanguage::kEnglish ? "connect_dlg_en" : "connect_dlg_zh");
    EXPECT_EQ(shot.size(), dlg.size());
  }
}

// The console's part in a search: the engine's progress and the note that ends the search reach the dialog
// on the user-interface thread.
class ConsoleStub : public QObject, public Notifier {
 public:
  void Post(Note note, int wparam, int lparam) override {
    // Only link-lost notes matter here; the call is queued, so it runs in the event loop of the
    // thread owning the stub, the test's thread, for example while qWaitFor handles events, and
    // the dialog hears of the end only when the outcome says the search ended.
    if (note != Note::kLinkLost) return;
    QMetaObject::invokeMethod(this, [this, wparam, lparam] {
      const LinkLostOutcome out = ops->OnLinkLost(static_cast<Transport>(wparam), lparam);
      if (out.search_ended && dlg) dlg->SearchEnded();
    }, Qt::QueuedConnection);
  }
  void Progress(ProgressTarget target, int value) override {
    // Progress of the ID search is queued the same way and forwarded to the attached dialog; other
    // targets are dropped.
    if (target != ProgressTarget::kIdSearch) return;
    QMetaObject::invokeMethod(this, [this, value] {
      if (dlg) dlg->SetSearchProgress(value);
    }, Qt::QueuedConnection);
  }

  // The fixture sets ops in its constructor; dlg is set per test, and while it is null the queued
  // calls leave the dialog alone.
  ConsoleOperations* ops = nullptr;
  ConnectDlg* dlg = nullptr;
};

class IdSearch : public ::testing::Test {
 protected:
  IdSearch() {
    SerialPortSettings quick;
    // A short probe wait and read pause keep a search over all IDs quick; the port becomes the
    // command's serial link before any test runs.
    quick.probe_wait = std::chrono::milliseconds(10);
    quick.read_pause = std::chrono::milliseconds(1);
    command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(command, quick));
    stub.ops = &ops;
  }
  ~IdSearch() override {
    // The command is shut down in the destructor body, before any member is destroyed; the pty
    // master, if one was opened, is closed after it.
    command.Shutdown();
    if (master_ >= 0) ::close(master_);
  }

  // Starts the search from the dialog's button and waits for its end.
  void Search(ConnectDlg& dlg) {
    // Attaching the dialog to the stub lets queued progress and the search's end reach it.
    stub.dlg = &dlg;
    dlg.show();
    QTest::mouseClick(Control<QPushButton>(dlg, 1883), Qt::LeftButton);
    // A failed ASSERT here returns only from Search, not from the calling test.
    ASSERT_TRUE(dlg.Searching());
    EXPECT_TRUE(Control<GradientProgressCtrl>(dlg, 1886)->isVisible());
    // The dialog stays until the search has reported its end.
    QTest::mouseClick(Control<QPushButton>(dlg, 1885), Qt::LeftButton);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    // Neither the cancel button nor Escape closes the dialog while the search runs.
    EXPECT_TRUE(dlg.isVisible());
    // qWaitFor handles events while polling, which is what runs the stub's queued calls; it gives
    // up after 60 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Searching(); }, 60000));
  }

  // A line with nobody on it.
  std::string EmptyBus() {
    // Opens a pseudo-terminal master whose slave, named by ptsname, serves as a serial line on
    // which no device answers; grantpt and unlockpt must succeed before the slave can be opened,
    // and O_NOCTTY keeps it from becoming the controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    // ptsname returns a pointer to a static buffer, so the path is copied into the returned string
    // at once.
    return ::ptsname(master_);
  }

  std::unique_ptr<DeviceServer> server;  // before the console: the console stops first
  ConsoleStub stub;
  // state and stub are declared before command, and command before ops, so each is built after
  // what it is given and destroyed before it.
  ConsoleState state;
  Command command{state, stub};
  ConsoleOperations ops{state, command};
  // -1 means no pty master was opened, so the destructor closes nothing.
  int master_ = -1;
};

TEST_F(IdSearch, ABusWithDevices3And17LeavesExactlyThoseIds) {
  DeviceServerOptions o;
  // The IDs are given out of order, 17 then 3, yet the list comes out as 3 then 17.
  o.ids = {17, 3};
  o.turnaround_ms = 0;
  server = std::make_unique<DeviceServer>(o);
  std::string error;
  ASSERT_TRUE(server->Init(&error)) << error;
  ASSERT_TRUE(server->StartPty(&error)) << error;
  // The offered IDs 1, 2 and 99 are not on the bus and must be replaced by what the search finds.
  uitest::Offer(state, {1, 2, 99});

  // The only listed port is the server's pty, so the search runs against the simulated bus.
  ConnectDlg dlg(state, &ops, WithPorts({{server->pty_path(), server->pty_path(), "", "", false}}));
  Search(dlg);

  QComboBox* ids = Control<QComboBox>(dlg, 1770);
  EXPECT_EQ(Items(ids), (QStringList{"3", "17"}));
  EXPECT_EQ(ids->currentText(), "3");
  EXPECT_EQ(dlg.Choice().device_id, 3);
  // The first found ID goes into the state, while the transport is back to kNone after the search.
  EXPECT_EQ(state.device_id, 3);
  EXPECT_EQ(state.transport, Transport::kNone);
  const auto* bar = Control<GradientProgressCtrl>(dlg, 1886);
  // The bar spans 1 to 250 and ends full at 250.
  EXPECT_EQ(bar->Lower(), 1);
  EXPECT_EQ(bar->Upper(), 250);
  EXPECT_EQ(bar->GetPos(), 250);
  uitest::Shot(dlg, "connect_dlg_searched");

  // Connecting over serial afterwards carries the found ID 3.
  QTest::mouseClick(Control<QPushButton>(dlg, 1884), Qt::LeftButton);
  EXPECT_EQ(dlg.Choice().link, Transport::kSerial);
  EXPECT_EQ(dlg.Choice().device_id, 3);
}

TEST_F(IdSearch, AnEmptyBusLeavesTheListEmptyAndTheIdZero) {
  const std::string line = EmptyBus();
  // IDs 4 and 5 are offered but nothing answers on the line, so both must be cleared.
  uitest::Offer(state, {4, 5});
  ConnectDlg dlg(state, &ops, WithPorts({{line, line, "", "", false}}));
  Search(dlg);
  EXPECT_EQ(Control<QComboBox>(dlg, 1770)->count(), 0);
  EXPECT_EQ(dlg.Choice().device_id, 0);
  EXPECT_EQ(state.device_id, 0);
}

TEST_F(IdSearch, APortThatCannotBeOpenedStartsNoSearch) {
  std::optional<TwinText> shown;
  // With no ports listed the port is "NULL", which cannot be opened; show_message catches the text
  // the dialog would show.
  ConnectDlgOptions o = WithPorts({});
  o.show_message = [&](const TwinText& t) { shown = t; };
  uitest::Offer(state, {8});
  ConnectDlg dlg(state, &ops, o);
  stub.dlg = &dlg;
  dlg.show();
  QTest::mouseClick(Control<QPushButton>(dlg, 1883), Qt::LeftButton);
  // The search never starts: no progress bar, an unchanged ID list and no link in the state.
  EXPECT_FALSE(dlg.Searching());
  ASSERT_TRUE(shown);
  EXPECT_STREQ(shown->en, "Unable to open COM-port") << "the link's own text, not the link-lost one";
  EXPECT_FALSE(Control<GradientProgressCtrl>(dlg, 1886)->isVisible());
  EXPECT_EQ(Items(Control<QComboBox>(dlg, 1770)), QStringList{"8"}) << "the list is untouched";
  EXPECT_EQ(state.transport, Transport::kNone);
}

}  // namespace
}  // namespace zorvan
