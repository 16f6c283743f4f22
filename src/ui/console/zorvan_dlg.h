// The main console window (dialog 120): sixteen strips, the master section, the compact matrix grid, the
// status fields, the connect button and the action row, switching between the channel view and the
// matrix view. It reads and writes the core's state and calls its operations; it holds no protocol rule.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

#include "ui/console/core_headers.h"
#include "ui/console/console_hooks.h"

class QLineEdit;
class QTranslator;

namespace zorvan {

class BitButton;
class BitmapSlider;
class BmpBox;
class ComHeightBox;
class ConsoleApp;
class EnglishEdit;
class GradientProgressCtrl;
class LayoutZoom;
class NumEdit;
class NumSpinButton;
class SLamp;
class SkinFactory;
class ConnectDlg;
class PanelPlaceholder;

// Which strip the panels edit. The indices keep their last value while another kind is selected.
struct ChannelSelection {
  enum Kind { kNone = 0, kInput = 1, kOutput = 2 };
  Kind kind = kNone;
  int input = 0;
  int output = 0;
};

class CZorvanDlg : public QWidget {
  Q_OBJECT

 public:
  explicit CZorvanDlg(ConsoleApp& app, QWidget* parent = nullptr);
  ~CZorvanDlg() override;

  // --- Windows built elsewhere ---------------------------------------------------------------------
  void SetConnectChooser(ConnectChooser chooser) { chooser_ = std::move(chooser); }
  void SetMessageSink(MessageSink sink) { messages_ = std::move(sink); }
  void SetDeviceChooser(DeviceChooser chooser) { device_chooser_ = std::move(chooser); }
  void SetHelpOpener(HelpOpener opener) { help_opener_ = std::move(opener); }
  // Borrowed; replaces the built-in transfer window.
  void SetTransferWindow(TransferWindow* window);
  void SetPanels(ConsolePanel* input, ConsolePanel* output, ConsolePanel* matrix);
  void SetGraph(ConsoleGraph* graph);
  void SetWindowOpener(ConsoleWindow which, WindowOpener opener);
  void SetLockWarner(LockWarner warner) { lock_warner_ = std::move(warner); }
  // Where the panels go: the editor panel below the graph, and the matrix panel's upper area.
  QWidget* PanelArea() const;
  QWidget* MatrixArea() const;

  // --- Operations other windows call ---------------------------------------------------------------
  void SelectStrip(ChannelSelection::Kind kind, int index);
  void ShowStripGain(Region side, int n);
  void SetGain(Region side, int n, int value);
  void RefreshFromImage();
  // Strips, grid, panels and graph from the image, leaving the status fields as they are (after an undo).
  void RefreshEditors();
  void ResetToDefaults();
  // Re-reads ConsoleState::locks into every control that consults them (strips, grid, master, panels).
  // Whoever changes the flags calls it: the lock dialog's OK, and every read of the device's locks.
  void ApplyFunctionLocks();
  // Writes a strip's name field as leaving it does; false when `field` is no name field.
  bool CommitNameField(QWidget* field);
  void UpdateStatus(StatusMode mode);
  void ApplyLanguage();
  void ToggleLanguage();
  // A message box through the console's sink, over `parent` (the console when null).
  void Inform(QWidget* parent, const TwinText& text, const TwinText& title = kTitleInformation);
  // The text with a detail line under it (a path and the reason of a failure).
  void Inform(QWidget* parent, const TwinText& text, const QString& detail);
  // The connect button's action: connect when no link is open, else disconnect.
  void ConnectOrDisconnect();
  // Opens the chosen link as the connect button does after the connection dialog; false (and the link's
  // failure message) when it did not open.
  bool ConnectTo(const ConnectChoice& choice);
  // What the connection dialog offers first: restored at start, updated by each confirmed choice.
  struct LinkMemory {
    Transport link = Transport::kNone;
    std::string address;      // network, as typed
    std::string serial_port;
    uint8_t device_id = 0;    // RS-485
  };
  void SetLinkMemory(const LinkMemory& memory);
  LinkMemory GetLinkMemory() const;
  // The action row's program, settings, lock and report buttons, with their lock checks.
  void OpenWindow(ConsoleWindow which);
  // The response graph's note that a drag changed filter `index` of the shown channel (view 3 input,
  // 4 output): the panel of that side refreshes the filter.
  void OnGraphFilterChanged(int index, int view);
  // For the panels after an edit: the graph redraws with filter `highlight` selected (-1 none).
  void RedrawGraph(int highlight);
  // A modal message in the console's language.
  void ShowMessage(const TwinText& text, const TwinText& title = kTitleInformation);

  const ChannelSelection& selection() const { return selection_; }
  const ConsolePaths& paths() const { return paths_; }
  bool GraphShown(Region side, int n) const;
  bool MatrixView() const { return selection_.kind == ChannelSelection::kNone; }
  UiLanguage language() const;
  // Sizes the window so that its whole layout, zoomed down where needed, fits the available area of its
  // screen with the frame; never larger than the design size.
  void FitToScreen();
  // The zoom of the layout: 1 at the design size.
  qreal ZoomFactor() const;
  bool TransferShown() const;

 signals:
  // After the refresh that follows a program read.
  void programRead();
  void metersUpdated();
  void linkClosed();
  // The link was lost while the settings dialog is open: it closes as by Cancel.
  void settingsCloseRequested();
  // After ApplyLanguage: every window's texts are in the new language.
  void languageChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Strip {
    BmpBox* frame = nullptr;
    BitButton* select = nullptr;
    BitButton* on = nullptr;
    BitButton* show = nullptr;
    BitmapSlider* fader = nullptr;
    NumEdit* gain = nullptr;
    NumSpinButton* spin = nullptr;
    ComHeightBox* link = nullptr;
    EnglishEdit* name = nullptr;
    SLamp* meter = nullptr;
    int group = 0;  // the console's copy of the link group, 0-7
  };

  // Set-up (zorvan_dlg.cpp and zorvan_dlg_strips.cpp).
  void BuildStrips();
  void BuildCentre();
  void BuildCorner();
  BitButton* MakeButton(int id, const QPoint& at);
  void SetUpStrip(Region side, int n);

  // Strips.
  Strip& StripOf(Region side, int n) { return side == Region::kInput ? in_[n] : out_[n]; }
  void OnStripOnOff(Region side, int n);
  void OnShowButton(Region side, int n);
  void OnStripFader(Region side, int n);
  void OnStripGainField(Region side, int n);
  void OnLinkChosen(Region side, int n, int group);
  void CommitName(Region side, int n);
  void SetStripGainControls(Region side, int n, int value);
  void RefreshStrips();
  void RefreshNames(Region side);
  void RefillLinkLists();
  void ApplyStripLocks();
  void StripImages(Region side, int n, bool selected);

  // Master section, feedback master, grid.
  void BindMaster();
  void OnMasterFader();
  void OnMasterField();
  // The master level of the selected side from the fader or the field: on/off button, records, memory.
  void ApplyMaster(int value);
  void OnMasterOnOff();
  void WriteMaster(int value);
  void ApplyMasterLock();
  void OnFeedbackMaster();
  void OnGridCell(int row, int col);
  void RefreshGrid();

  // Views, status, meters.
  void ShowChannelView(bool on);
  void ApplyQtTranslations();
  void RefreshStatus();
  void ResetMeters();
  void ResetAfterLinkClosed();
  void OnMeters();
  void OnHelp();
  void OnDeviceId();
  void NotYetAvailable();
  void WarnLocked(LockWarning which);

  // Notifications.
  void OnNote(int note, int wparam, int lparam);
  void OnBulkStarted(int packets);
  void OnProgress(int target, int value);

  ConsoleApp& app_;
  ConsoleState& state_;
  ConsoleOperations& ops_;
  const SkinFactory& skin_;

  ConnectChooser chooser_;
  QPointer<ConnectDlg> connect_dialog_;  // while the connection dialog runs (ID search reports)
  std::string last_port_;
  Transport last_link_ = Transport::kNone;
  uint8_t last_device_id_ = 0;
  MessageSink messages_;
  DeviceChooser device_chooser_;
  HelpOpener help_opener_;
  std::array<WindowOpener, 4> window_openers_;
  LockWarner lock_warner_;
  ConsolePaths paths_;
  std::unique_ptr<TransferWindow> own_transfer_;
  TransferWindow* transfer_ = nullptr;
  ConsolePanel* input_panel_ = nullptr;
  ConsolePanel* output_panel_ = nullptr;
  ConsolePanel* matrix_panel_ = nullptr;
  ConsoleGraph* graph_ = nullptr;

  ChannelSelection selection_;
  std::array<bool, 8> show_in_{};
  std::array<bool, 8> show_out_{};
  StatusMode status_mode_ = StatusMode::kNotConnected;
  QString lock_text_;

  std::array<Strip, 8> in_;
  std::array<Strip, 8> out_;
  std::array<std::array<BitButton*, 8>, 8> grid_{};
  std::array<BitButton*, 6> actions_{};
  BitButton* language_button_ = nullptr;
  BitButton* back_to_matrix_ = nullptr;
  BitButton* matrix_view_ = nullptr;
  BitButton* connect_ = nullptr;
  BitButton* feedback_ = nullptr;
  BitButton* master_on_ = nullptr;
  BitmapSlider* master_fader_ = nullptr;
  NumEdit* master_field_ = nullptr;
  NumSpinButton* master_spin_ = nullptr;
  GradientProgressCtrl* progress_ = nullptr;
  std::array<QLineEdit*, 3> status_{};  // 1866, 1865, 1867
  PanelPlaceholder* panel_area_ = nullptr;
  PanelPlaceholder* matrix_area_ = nullptr;
  LayoutZoom* zoom_ = nullptr;
  std::unique_ptr<QTranslator> qt_translator_;
  bool qt_translator_installed_ = false;
};

}  // namespace zorvan
