/*
 * Builds a fixed-size dialog offering three ways to connect (USB, a typed network address, or an
 * RS-485 port with a device ID) and records the pick in choice_; it never opens a link itself. The
 * constructor builds the controls, fills the port and ID lists, shows the stored address and
 * focuses the last link's Connect button. Typing and list changes flow into choice_ as they
 * happen, and each Connect button ends in Finish, which sets the link and accepts. The ID search
 * runs through ops_. While searching_ is set nothing can accept or cancel the dialog, and the
 * console must call SetSearchProgress and then SearchEnded, which refills the ID list from
 * state_.ids.
 */
#include "ui/links/core_state.h"  // first: see there
#include "ui/links/connect_dlg.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QKeyEvent>
#include <QPushButton>
#include <QRegularExpression>

#include <mutex>

#include "core/links/link_messages.h"
#include "core/links/net_port.h"
#include "core/protocol/data_conver.h"
#include "ui/links/dialog_look.h"
#include "ui/links/message_box.h"
#include "ui/widgets/com_height_box.h"
#include "ui/widgets/gradient_progress_ctrl.h"
#include "ui/widgets/transparent_static.h"

namespace zorvan {
namespace {

// Width and height in dialog units, turned into pixels by dlu::Size.
constexpr int kConnectWidth = 236, kConnectHeight = 197;

constexpr TwinText kConnectCaption{"连接", "Connect"};
constexpr TwinText kUsbGroup{"USB 连接", "USB CONNECTION"};
constexpr TwinText kNetGroup{"网络及wifi 连接", "INTERNET && WIFI CONNECTION"};
constexpr TwinText kSerialGroup{"485 连接", "485 CONNECTION"};
constexpr TwinText kConnect{"连接", "Connect"};
constexpr TwinText kCancel{"取消", "Cancel"};
constexpr TwinText kIpLabel{"IP 地址", "IP"};
// An example of what the address field takes: a host, with the device's port when it is not the usual one.
constexpr TwinText kIpExample{"例如 192.168.1.100[:8899]", "e.g. 192.168.1.100[:8899]"};
constexpr TwinText kPortLabel{"端口", "Com"};
constexpr TwinText kIdLabel{"ID", "Search ID"};
constexpr TwinText kSearch{"搜索 ID", "Search ID"};

// The longest text the link takes: "255.255.255.255:65535".
constexpr int kMaxAddressLength = 21;

}  // namespace

QValidator::State NetAddressValidator::validate(QString& input, int&) const {
  static const QRegularExpression allowed("^[0-9A-Za-z.:]*$");
  if (input.size() > kMaxAddressLength || !allowed.match(input).hasMatch()) return Invalid;
  // Scratch output for the parser; only its success is used here.
  sockaddr_in address{};
  return ParseNetAddress(input.toStdString(), kDevicePort, address) ? Acceptable : Intermediate;
}

// Build must run before the two Fill calls, which write into its lists; ApplyLanguage comes after,
// so every control already exists when it gets its text.
ConnectDlg::ConnectDlg(ConsoleState& state, ConsoleOperations* ops, ConnectDlgOptions options, QWidget* parent)
    : QDialog(parent), state_(state), ops_(ops), options_(std::move(options)) {
  setObjectName("212");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(dlu::Size(kConnectWidth, kConnectHeight));
  Build();
  FillPorts();
  FillIds();
  // Text set here is not checked as it is typed; the network Connect handler still checks it with
  // hasAcceptableInput.
  ip_->setText(QString::fromStdString(options_.device_address));
  // The bar is shown only while an ID search runs.
  progress_->hide();
  ApplyLanguage();
  switch (options_.last_link) {
    case Transport::kNetwork: net_connect_->setFocus(); break;
    case Transport::kSerial: serial_connect_->setFocus(); break;
    // kUsb, kNone and any other value all focus the USB button.
    default: usb_connect_->setFocus(); break;
  }
}

void ConnectDlg::Build() {
  using look::Place;
  // Group boxes first: the controls drawn over them come later in the stacking order.
  usb_group_ = Place(new QGroupBox(this), 1794, 7, 4, 222, 34);
  net_group_ = Place(new QGroupBox(this), 1795, 7, 43, 222, 55);
  serial_group_ = Place(new QGroupBox(this), 1793, 7, 103, 222, 89);

  usb_connect_ = Place(new QPushButton(this), 1093, 104, 17, 55, 14);
  usb_cancel_ = Place(new QPushButton(this), 1878, 166, 17, 55, 14);

  ip_label_ = Place(new CTransparentStatic(this), 1881, 16, 58, 42, 10);
  ip_ = Place(new QLineEdit(this), 1882, 60, 56, 161, 13);
  // The validator is parented to the field and is deleted with it.
  ip_->setValidator(new NetAddressValidator(ip_));
  // Matches the validator's length cap, so the field stops taking characters at 21.
  ip_->setMaxLength(kMaxAddressLength);
  net_connect_ = Place(new QPushButton(this), 1879, 104, 77, 55, 14);
  net_cancel_ = Place(new QPushButton(this), 1880, 166, 77, 55, 14);

  port_label_ = Place(new CTransparentStatic(this), 1768, 16, 118, 42, 10);
  // Lists whose open list shows every entry whole (a long port name too).
  ports_ = Place(new ComHeightBox(this), 1769, 60, 116, 161, 13);
  id_label_ = Place(new CTransparentStatic(this), 1771, 16, 137, 42, 10);
  ids_ = Place(new ComHeightBox(this), 1770, 60, 135, 98, 13);
  search_ = Place(new QPushButton(this), 1883, 166, 134, 55, 14);
  progress_ = Place(new GradientProgressCtrl(this), 1886, 16, 155, 205, 8);
  serial_connect_ = Place(new QPushButton(this), 1884, 104, 171, 55, 14);
  serial_cancel_ = Place(new QPushButton(this), 1885, 166, 171, 55, 14);

  for (CTransparentStatic* label : {ip_label_, port_label_, id_label_}) {
    label->SetStyle(CTransparentStatic::kLeft | CTransparentStatic::kCentreVertical);
    label->SetTextColour(SkinFactory::Colour(SkinColour::kText));
  }
  ids_->setMaxVisibleItems(12);
  progress_->SetBackgroundColour(SkinFactory::Colour(SkinColour::kPanel));

  // A port the system does not list (an adapter under /dev/serial/by-id/) can be typed in.
  ports_->setEditable(true);
  // A typed path is not added to the list; it only reaches choice_.port_name through
  // editTextChanged.
  ports_->setInsertPolicy(QComboBox::NoInsert);
  connect(ports_, &QComboBox::editTextChanged, this,
          [this](const QString& text) { choice_.port_name = text.trimmed().toStdString(); });
  // Index -1 (an emptied list) gives device ID 0; otherwise the item's text, a number from 1 to
  // kMaxDeviceId, becomes the ID.
  connect(ids_, &QComboBox::currentIndexChanged, this, [this](int i) {
    choice_.device_id = i >= 0 ? static_cast<uint8_t>(ids_->itemText(i).toInt()) : 0;
  });
  connect(usb_connect_, &QPushButton::clicked, this, [this] { Finish(Transport::kUsb); });
  connect(net_connect_, &QPushButton::clicked, this, [this] {
    if (!ip_->hasAcceptableInput()) {
      // The link could not use it: stay, with the field ready to correct.
      ip_->setFocus();
      ip_->selectAll();
      return;
    }
    // Stored exactly as typed; ConnectResult::Target returns it for a network link.
    choice_.address = ip_->text().toStdString();
    Finish(Transport::kNetwork);
  });
  connect(serial_connect_, &QPushButton::clicked, this, [this] { Finish(Transport::kSerial); });
  for (QPushButton* cancel : {usb_cancel_, net_cancel_, serial_cancel_})
    connect(cancel, &QPushButton::clicked, this, &ConnectDlg::reject);
  connect(search_, &QPushButton::clicked, this, &ConnectDlg::StartSearch);
  // Enter connects the way whose fields are being filled in.
  // The port list takes typed paths: its focus is in its own line edit.
  for (QWidget* field : {static_cast<QWidget*>(ip_), static_cast<QWidget*>(ports_), static_cast<QWidget*>(ports_->lineEdit()),
                         static_cast<QWidget*>(ids_)})
    field->installEventFilter(this);
}

// Every watched field other than ip_ belongs to the RS-485 group, so it maps to serial_connect_.
// Focusing a field makes its button the default. Enter clicks that button and consumes the key,
// but only while the button is enabled, and buttons are disabled during a search. Example: Enter
// in the port's line edit clicks serial_connect_, which calls Finish(kSerial).
bool ConnectDlg::eventFilter(QObject* watched, QEvent* event) {
  QPushButton* way = watched == ip_ ? net_connect_ : serial_connect_;
  if (event->type() == QEvent::FocusIn) way->setDefault(true);
  if (event->type() == QEvent::KeyPress) {
    // An editable list keeps Enter for itself: connect here, as the default button would.
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && way->isEnabled()) {
      way->click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The port source is the options hook when one is set, or the system's list otherwise; OfferPorts
// chooses the names and the selected index from the last port. Signals are blocked during the
// refill so that clear and addItem do not set choice_ over and over; the final text is copied into
// it once at the end.
void ConnectDlg::FillPorts() {
  const std::vector<SerialPortInfo> ports = options_.list_ports ? options_.list_ports() : ListSerialPorts();
  const PortOffer offer = OfferPorts(ports, options_.last_port);
  ports_->blockSignals(true);
  ports_->clear();
  for (const std::string& name : offer.names) ports_->addItem(QString::fromStdString(name));
  ports_->setCurrentIndex(offer.selected);
  ports_->blockSignals(false);
  choice_.port_name = ports_->currentText().trimmed().toStdString();
}

// state_.ids.found is indexed by the ID itself. Example: IDs 3, 7 and 12 found with last 7 gives
// index 1 and device ID 7. With last 5, index 0 and ID 3 are chosen. With nothing found, the index
// is -1 and the ID is 0.
void ConnectDlg::FillIds() {
  std::vector<int> offered;
  {
    std::scoped_lock lock(state_.image_lock);
    for (int id = 1; id <= kMaxDeviceId; ++id)
      if (state_.ids.found[id]) offered.push_back(id);
  }
  // The ID used last is chosen when it is on offer; a search that found nobody leaves nothing to choose.
  const int last = options_.last_device_id;
  int chosen = 0;
  for (size_t i = 0; i < offered.size(); ++i)
    if (offered[i] == last) chosen = static_cast<int>(i);
  ids_->blockSignals(true);
  ids_->clear();
  for (int id : offered) ids_->addItem(QString::number(id));
  ids_->setCurrentIndex(offered.empty() ? -1 : chosen);
  ids_->blockSignals(false);
  choice_.device_id = offered.empty() ? 0 : static_cast<uint8_t>(offered[chosen]);
}

void ConnectDlg::ApplyLanguage() {
  const UiLanguage lang = state_.language;
  look::Dress(this, lang);
  setWindowTitle(look::Text(kConnectCaption, lang));
  usb_group_->setTitle(look::Text(kUsbGroup, lang));
  net_group_->setTitle(look::Text(kNetGroup, lang));
  serial_group_->setTitle(look::Text(kSerialGroup, lang));
  for (QPushButton* b : {usb_connect_, net_connect_, serial_connect_}) b->setText(look::Text(kConnect, lang));
  for (QPushButton* b : {usb_cancel_, net_cancel_, serial_cancel_}) b->setText(look::Text(kCancel, lang));
  ip_label_->SetText(look::Text(kIpLabel, lang));
  ip_->setPlaceholderText(look::Text(kIpExample, lang));
  port_label_->SetText(look::Text(kPortLabel, lang));
  id_label_->SetText(look::Text(kIdLabel, lang));
  search_->setText(look::Text(kSearch, lang));
  for (CTransparentStatic* label : {ip_label_, port_label_, id_label_}) label->setFont(look::DialogFont(lang));
}

void ConnectDlg::Finish(Transport link) {
  // A Connect click cannot end the dialog mid-search, even if it arrives before the buttons are
  // disabled.
  if (searching_) return;
  choice_.link = link;
  accept();
}

void ConnectDlg::reject() {
  // The search reports to this dialog until it ends; it ends by itself within a few seconds.
  if (searching_) return;
  choice_.link = Transport::kNone;
  QDialog::reject();
}

void ConnectDlg::StartSearch() {
  // Refused when a search already runs, when there is no ops_ to run one, or when the session is
  // already in search mode.
  if (searching_ || ops_ == nullptr || ops_->session().search_mode) return;
  // The range covers every ID the probe can report through SetSearchProgress.
  progress_->SetRange(1, kMaxDeviceId);
  progress_->show();
  // On failure the dialog stays idle, and the report names the chosen port's serial access error.
  if (!ops_->SearchDeviceIds(choice_.port_name)) {
    progress_->hide();
    // The serial link's own words when its port will not open.
    Report(LinkOpenFailureMessage(Transport::kSerial, SerialAccessError(choice_.port_name)), MessageKind::kError);
    return;
  }
  searching_ = true;
  // Every button goes off, including Search and Cancel, until SearchEnded turns them back on.
  SetButtonsEnabled(false);
}

void ConnectDlg::SetSearchProgress(int value) { progress_->SetPos(value); }

void ConnectDlg::SearchEnded() {
  searching_ = false;
  SetButtonsEnabled(true);
  // Refills the list, so IDs found by the search become choosable.
  FillIds();
}

void ConnectDlg::SetButtonsEnabled(bool on) {
  for (QPushButton* b : {usb_connect_, usb_cancel_, net_connect_, net_cancel_, search_, serial_connect_,
                         serial_cancel_})
    b->setEnabled(on);
}

// A show_message hook from the options replaces the message box; the kind is used only by the box.
void ConnectDlg::Report(const TwinText& text, MessageKind kind) {
  if (options_.show_message)
    options_.show_message(text);
  else
    ShowMessage(this, state_.language, text, kind);
}

}  // namespace zorvan
