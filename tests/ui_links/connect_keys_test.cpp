// Enter in the connection dialog connects the way whose fields the user is filling in.
#include "ui/links/core_state.h"  // first: see there

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/links/connect_dlg.h"
#include "ui_links_support.h"

namespace zorvan {
namespace {

using uitest::Control;

TEST(ConnectDlgKeys, EnterConnectsTheWayWhoseFieldHasTheFocus) {
  struct Case {
    int field;
    const char* typed;  // into the address field
    Transport link;
    std::string target;
  } cases[] = {
      {1882, "10.0.0.7:9000", Transport::kNetwork, "10.0.0.7:9000"},
      {1769, nullptr, Transport::kSerial, "ttyUSB0"},
      {1770, nullptr, Transport::kSerial, "ttyUSB0"},
      {1093, nullptr, Transport::kUsb, ""},  // a focused button is pressed itself
  };
  // One control gets the focus and Return is pressed: the address field connects over the network,
  // the port and ID lists over serial, and a focused button is pressed itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ConsoleState state;
    uitest::Offer(state, {5});
    ConnectDlgOptions o;
    // The only listed port is USB-attached, so it is the chosen serial port.
    o.list_ports = [] { return std::vector<SerialPortInfo>{{"/dev/ttyUSB0", "ttyUSB0", "", "", true}}; };
    o.device_address = "192.168.1.100";
    ConnectDlg dlg(state, nullptr, o);
    dlg.show();
    // The dialog is made the active window and waited for, so setFocus takes effect and key events
    // reach the focused control.
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QWidget* field = Control<QWidget>(dlg, c.field);
    field->setFocus(Qt::TabFocusReason);
    if (c.typed) {
      // Selecting all first makes the typed address replace the preset 192.168.1.100.
      static_cast<QLineEdit*>(field)->selectAll();
      QTest::keyClicks(field, c.typed);
    }
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.Choice().link, c.link);
    // A USB choice has no target to compare.
    if (c.link != Transport::kUsb) EXPECT_EQ(dlg.Choice().Target(), c.target);
    if (c.link == Transport::kSerial) EXPECT_EQ(dlg.Choice().device_id, 5);
  }
}

}  // namespace
}  // namespace zorvan
