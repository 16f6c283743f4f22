// The connection dialog (212): USB, network address or RS-485 port with a device ID, and the RS-485
// device-ID search. The dialog only chooses; the console opens the link with the result.
#pragma once

#include <QDialog>
#include <QValidator>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/links/serial_ports.h"
#include "core/protocol/edition.h"
#include "core/protocol/packet.h"
#include "ui/links/message_box.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace zorvan {

struct ConsoleState;
class ConsoleOperations;
class CTransparentStatic;
class GradientProgressCtrl;

struct ConnectResult {
  Transport link = Transport::kNone;  // kNone: cancelled
  std::string port_name;              // the RS-485 port; "NULL" when there is none
  std::string address;                // the network address as typed (network only)
  uint8_t device_id = 0;              // the RS-485 device ID; 0 when none is offered

  // What the link opens: the address for the network, the port name otherwise.
  const std::string& Target() const { return link == Transport::kNetwork ? address : port_name; }
};

struct ConnectDlgOptions {
  std::string last_port;       // the port used last, selected again if still present
  std::string device_address;  // shown in the IP field
  Transport last_link = Transport::kNone;  // its Connect button has the focus
  uint8_t last_device_id = 0;              // chosen first when it is on offer
  // The serial ports to offer; empty: the system's.
  std::function<std::vector<SerialPortInfo>()> list_ports;
  // Shows a failure to the user; empty: a message box.
  std::function<void(const TwinText&)> show_message;
};

// A dotted IPv4 address (or "localhost"), optionally followed by ":PORT", as the network link takes it.
class NetAddressValidator : public QValidator {
  Q_OBJECT

 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

class ConnectDlg : public QDialog {
  Q_OBJECT

 public:
  // `ops` runs the ID search; without it Search ID does nothing.
  ConnectDlg(ConsoleState& state, ConsoleOperations* ops, ConnectDlgOptions options = {},
             QWidget* parent = nullptr);

  const ConnectResult& Choice() const { return choice_; }
  bool Searching() const { return searching_; }
  void ApplyLanguage();

 public Q_SLOTS:
  // The search's progress (the probe's ID) and its end, forwarded by the console from the engine's
  // progress and the link-lost note that ends a search.
  void SetSearchProgress(int value);
  void SearchEnded();

 protected:
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void FillPorts();
  void FillIds();
  void Finish(Transport link);
  void StartSearch();
  void SetButtonsEnabled(bool on);
  void Report(const TwinText& text, MessageKind kind);

  ConsoleState& state_;
  ConsoleOperations* ops_;
  ConnectDlgOptions options_;
  ConnectResult choice_;
  bool searching_ = false;

  QGroupBox* usb_group_ = nullptr;
  QGroupBox* net_group_ = nullptr;
  QGroupBox* serial_group_ = nullptr;
  QPushButton* usb_connect_ = nullptr;
  QPushButton* usb_cancel_ = nullptr;
  CTransparentStatic* ip_label_ = nullptr;
  QLineEdit* ip_ = nullptr;
  QPushButton* net_connect_ = nullptr;
  QPushButton* net_cancel_ = nullptr;
  CTransparentStatic* port_label_ = nullptr;
  QComboBox* ports_ = nullptr;
  CTransparentStatic* id_label_ = nullptr;
  QComboBox* ids_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* serial_connect_ = nullptr;
  QPushButton* serial_cancel_ = nullptr;
  GradientProgressCtrl* progress_ = nullptr;
};

}  // namespace zorvan
