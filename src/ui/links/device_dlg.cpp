/*
 * Builds the device-ID dialog with two radios. One sits beside a list of every ID from 1 to
 * kMaxDeviceId, for renaming the connected device. The other sits beside the IDs the last search
 * found, for reconnecting to another device. The constructor reads the found IDs, the device-ID
 * lock and the current transport once under image_lock and enables controls from them. OK or Enter
 * stores the checked action and its list's ID in choice_ and accepts.
 */
#include "ui/links/core_state.h"  // first: see there
#include "ui/links/device_dlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

#include <mutex>
#include <vector>

#include "core/operations/locks.h"
#include "ui/links/dialog_look.h"
#include "ui/widgets/com_height_box.h"

namespace zorvan {
namespace {

// Wide enough for "Change Current Device ID to" beside its list in the dialog font.
constexpr int kDeviceDlgWidth = 226, kDeviceDlgHeight = 78;

constexpr TwinText kDeviceDlgCaption{"设备 ID", "Device ID"};
constexpr TwinText kChange{"更改当前设备ID", "Change Current Device ID to"};
constexpr TwinText kReconnect{"重新连接到另外一台设备", "Re_Connect to Device ID"};
constexpr TwinText kOk{"确定", "OK"};

}  // namespace

DeviceDlg::DeviceDlg(ConsoleState& state, QWidget* parent) : QDialog(parent), state_(state) {
  using look::Place;
  setObjectName("221");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(dlu::Size(kDeviceDlgWidth, kDeviceDlgHeight));

  change_ = Place(new QRadioButton(this), 1775, 10, 10, 152, 12);
  new_id_ = Place(new ComHeightBox(this), 1769, 166, 9, 50, 13);
  reconnect_ = Place(new QRadioButton(this), 1776, 10, 31, 152, 12);
  other_id_ = Place(new QComboBox(this), 1888, 166, 30, 50, 13);
  ok_ = Place(new QPushButton(this), 1, 166, 55, 50, 14);
  auto* radios = new QButtonGroup(this);
  radios->addButton(change_);
  radios->addButton(reconnect_);
  for (QComboBox* c : {new_id_, other_id_}) c->setMaxVisibleItems(12);

  // The new ID can be any valid ID, while the reconnect list holds only IDs marked found.
  for (int id = 1; id <= kMaxDeviceId; ++id) new_id_->addItem(QString::number(id));
  std::vector<int> offered;
  bool locked = false;
  Transport link = Transport::kNone;
  {
    std::scoped_lock lock(state_.image_lock);
    for (int id = 1; id <= kMaxDeviceId; ++id)
      if (state_.ids.found[id]) offered.push_back(id);
    locked = IsLocked(state_.locks, lock::kDeviceId);
    link = state_.transport;
  }
  for (int id : offered) other_id_->addItem(QString::number(id));
  new_id_->setCurrentIndex(0);
  other_id_->setCurrentIndex(offered.empty() ? -1 : 0);

  // Change is the default choice; a device-ID lock overrides it just below.
  change_->setChecked(true);
  // With the ID locked, renaming is off and only reconnecting remains.
  if (locked) {
    reconnect_->setChecked(true);
    change_->setEnabled(false);
    new_id_->setEnabled(false);
  }
  // With no link there is no device to rename; with a USB or network link there is no bus to
  // reconnect on. Example: locked with a network link disables both radios' lists, and OK too.
  if (link == Transport::kNone) {
    change_->setEnabled(false);
    new_id_->setEnabled(false);
  } else if (link != Transport::kSerial) {
    reconnect_->setEnabled(false);
    other_id_->setEnabled(false);
  }
  // OK stays on unless the lock and a non-serial link together leave nothing to do.
  ok_->setEnabled(!(locked && link != Transport::kSerial));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &DeviceDlg::OnOk);
  ApplyLanguage();
}

void DeviceDlg::ApplyLanguage() {
  const UiLanguage lang = state_.language;
  look::Dress(this, lang);
  setWindowTitle(look::Text(kDeviceDlgCaption, lang));
  change_->setText(look::Text(kChange, lang));
  reconnect_->setText(look::Text(kReconnect, lang));
  ok_->setText(look::Text(kOk, lang));
}

void DeviceDlg::OnOk() {
  if (!ok_->isEnabled()) return;
  const bool change = change_->isChecked();
  const QComboBox* list = change ? new_id_ : other_id_;
  choice_.action = change ? DeviceChoice::kChange : DeviceChoice::kReconnect;
  // The ID is read from the list beside the checked radio; an empty reconnect list gives 0.
  choice_.id = list->currentIndex() >= 0 ? static_cast<uint8_t>(list->currentText().toInt()) : 0;
  accept();
}

// Enter is taken here so it runs OnOk, or closes the dialog when OK is off.
void DeviceDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // With OK disabled, Enter closes the dialog as Escape would.
    if (ok_->isEnabled())
      OnOk();
    else
      reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace zorvan
