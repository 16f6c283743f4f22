// The connection dialog offers what was used last: the link's Connect button has the focus and the last
// RS-485 device ID is chosen while it is on offer.
#include "ui/links/core_state.h"  // first: see there

#include <QComboBox>
#include <QPushButton>

#include "ui/links/connect_dlg.h"
#include "ui_links_support.h"

namespace zorvan {
namespace {

using uitest::Control;

TEST(RememberedLink, FocusFollowsTheLastLinkKind) {
  struct Case {
    Transport last;
    int button;
  } cases[] = {{Transport::kNone, 1093}, {Transport::kUsb, 1093}, {Transport::kNetwork, 1879},
               {Transport::kSerial, 1884}};
  for (const Case& c : cases) {
    ConsoleState state;
    ConnectDlgOptions o;
    o.list_ports = [] { return std::vector<SerialPortInfo>{}; };
    o.last_link = c.last;
    ConnectDlg dlg(state, nullptr, o);
    EXPECT_EQ(dlg.focusWidget(), Control<QPushButton>(dlg, c.button)) << static_cast<int>(c.last);
  }
}

TEST(RememberedLink, TheLastDeviceIdIsOfferedAndChosen) {
  struct Case {
    std::vector<int> found;
    int last;
    QStringList items;
    int chosen;
  } cases[] = {
      {{3, 17, 40}, 17, {"3", "17", "40"}, 17},
      {{3, 40}, 17, {"3", "40"}, 3},        // a search found others: its list holds
      {{}, 17, {}, 0},                      // a search found nobody: nothing to choose, not the last ID
      {{}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    ConsoleState state;
    uitest::Offer(state, c.found);
    ConnectDlgOptions o;
    o.list_ports = [] { return std::vector<SerialPortInfo>{}; };
    o.last_device_id = static_cast<uint8_t>(c.last);
    ConnectDlg dlg(state, nullptr, o);
    QComboBox* ids = Control<QComboBox>(dlg, 1770);
    QStringList items;
    for (int i = 0; i < ids->count(); ++i) items << ids->itemText(i);
    EXPECT_EQ(items, c.items) << c.last;
    EXPECT_EQ(dlg.Choice().device_id, c.chosen) << c.last;
  }
  // Before any search every ID is on offer, the last one chosen.
  ConsoleState fresh;
  ConnectDlgOptions o;
  o.list_ports = [] { return std::vector<SerialPortInfo>{}; };
  o.last_device_id = 17;
  ConnectDlg dlg(fresh, nullptr, o);
  EXPECT_EQ(Control<QComboBox>(dlg, 1770)->count(), 250);
  EXPECT_EQ(dlg.Choice().device_id, 17);
}

}  // namespace
}  // namespace zorvan
