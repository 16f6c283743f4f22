/*
 * CZorvanDlg is the console's main window. It builds the crosspoint grid, the action row, the
 * master section and the lower-left corner. It holds a selection of one input or output strip, or
 * none for the matrix view, and mirrors the shared console image into those controls. Control
 * handlers write the image under image_lock. The notifier's queued signals bring worker news back
 * on the UI thread. Panels, graph, transfer window and dialogs are reached through hooks that can
 * be replaced after construction, so each use checks for null. An application-wide event filter
 * commits name fields, steers keys and blocks clicks during transfers for this window's widgets.
 */
#include "ui/console/zorvan_dlg.h"

#include <QApplication>
#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <QUrl>

#include <algorithm>
#include <mutex>

#include "core/links/link_messages.h"
#include "ui/console/core_headers.h"
#include "ui/console/console_app.h"
#include "ui/console/console_areas.h"
#include "ui/console/console_layout.h"
#include "ui/console/key_rules.h"
#include "ui/console/num_edit.h"
#include "ui/links/connect_dlg.h"
#include "ui/links/display_dlg.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/bmp_box.h"
#include "ui/widgets/com_height_box.h"
#include "ui/widgets/english_edit.h"
#include "ui/widgets/gradient_progress_ctrl.h"
#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"
#include "ui/widgets/slamp.h"

namespace zorvan {
namespace {

using Guard = std::scoped_lock<std::recursive_mutex>;

// RefreshStatus shrinks a status face no further than this pixel size.
constexpr int kSmallestStatusPx = 9;
constexpr TwinText kNotYetAvailable{"该功能尚未提供", "Not yet available"};
constexpr TwinText kHelpMissing{"没有发现帮助文件!", "Not Find Help File"};
// The lock warnings shown instead of a locked dialog.
constexpr TwinText kDeviceLocked{"“设备ID”功能已经锁定，请解锁,才能使用。", "\"Device\" function has been locked, please unlock!"};
constexpr TwinText kSettingLocked{"“设置”功能已经锁定，请解锁,才能使用。", "\"Setting\" function has been locked, please unlock!"};

// Image sets of the language-dependent buttons: English unchecked x3, checked x3; Chinese likewise.
struct ImageSet {
  int en[6];
  int zh[6];
};
constexpr ImageSet kBackToMatrix{{6030, 6032, 6031, 6030, 6032, 6031}, {3590, 3592, 3591, 3590, 3592, 3591}};
constexpr ImageSet kMatrixView{{6040, 6042, 6041, 6043, 6043, 6043}, {3593, 3595, 3594, 3596, 3596, 3596}};
constexpr ImageSet kConnect{{6060, 6062, 6061, 6063, 6065, 6064}, {179, 181, 180, 185, 187, 186}};
constexpr ImageSet kFeedback{{6053, 6055, 6054, 6050, 6052, 6051}, {182, 184, 183, 176, 178, 177}};
constexpr ImageSet kMasterOn{{6073, 6075, 6074, 6070, 6072, 6071}, {3393, 3395, 3394, 3390, 3392, 3391}};

// Chinese picks the zh set and every other language picks en. The six numbers are passed in the
// order the table holds them.
void Apply(BitButton* b, const ImageSet& set, UiLanguage lang) {
  const int* i = lang == UiLanguage::kChinese ? set.zh : set.en;
  b->SetImages(i[0], i[1], i[2], i[3], i[4], i[5]);
}

// The transfer progress window as the console drives it.
class DisplayTransferWindow : public TransferWindow {
 public:
  // Adapts DisplayDlg, owned by value, to the TransferWindow interface the console drives.
  DisplayTransferWindow(ConsoleState& state, QWidget* owner) : dlg_(state, owner) {}
  void ShowTransfer() override { dlg_.ShowTransfer(); }
  void HideTransfer() override { dlg_.HideTransfer(); }
  bool IsShown() const override { return dlg_.IsShown(); }

 private:
  DisplayDlg dlg_;
};

// Only touch a control whose state differs from what the lock demands.
void SetEnabledIfChanged(QWidget* w, bool enabled) {
  if (w->isEnabled() != enabled) w->setEnabled(enabled);
}

}  // namespace

CZorvanDlg::CZorvanDlg(ConsoleApp& app, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      app_(app),
      state_(app.state()),
      ops_(app.operations()),
      skin_(app.skin()) {
  setObjectName("120");
  setWindowTitle(QString::fromUtf8(InfoFor(state_.edition).caption));
  // Controls are placed in the pixels of the design size; the zoom fits the whole layout to the window.
  resize(layout::WindowSize());
  setMinimumSize(layout::WindowSize() * LayoutZoom::kSmallest);
  zoom_ = new LayoutZoom(this, layout::WindowSize());
  setPalette(SkinFactory::Palette());
  setAutoFillBackground(false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // With click focus a click on the window's bare background takes the focus from the field being
  // typed in, so the field commits as leaving it does.
  setFocusPolicy(Qt::ClickFocus);
  setStyleSheet(
      "QLineEdit { background: rgb(14,16,21); color: rgb(226,230,237); border: 1px solid rgb(8,9,12);"
      " border-radius: 2px; padding: 0px 2px; selection-background-color: rgb(60,127,178); }"
      "QLineEdit:focus { border: 1px solid rgb(86,182,255); }"
      "QLineEdit:disabled { color: rgb(120,126,138); background: rgb(26,29,35); }"
      "QLineEdit[readOnly=\"true\"] { color: rgb(120,230,150); background: rgb(10,12,16); padding: 0px; }"
      "QComboBox { background: rgb(44,50,62); color: rgb(226,230,237); border: 1px solid rgb(8,9,12);"
      " border-radius: 2px; padding: 0px 2px; }"
      "QComboBox:disabled { color: rgb(120,126,138); background: rgb(30,33,40); }"
      "QComboBox::drop-down { width: 10px; border: 0px; }"
      "QComboBox::down-arrow { image: none; width: 0px; height: 0px; border-left: 3px solid transparent;"
      " border-right: 3px solid transparent; border-top: 4px solid rgb(190,196,208); }"
      "QComboBox QAbstractItemView { background: rgb(30,34,42); color: rgb(226,230,237);"
      " selection-background-color: rgb(60,127,178); border: 1px solid rgb(8,9,12); }");

  // The dialog is seeded from the last choice. connect_dialog_ points at it only while exec runs,
  // so OnNote and OnProgress can forward search events to it and otherwise skip it.
  chooser_ = [this](QWidget* parent) -> std::optional<ConnectChoice> {
    ConnectDlgOptions options;
    options.last_port = last_port_;
    options.last_link = last_link_;
    options.last_device_id = last_device_id_;
    options.device_address = ops_.session().device_address.empty() ? app_.demo_address()
                                                                    : ops_.session().device_address;
    options.show_message = [this](const TwinText& text) { ShowMessage(text); };
    ConnectDlg dlg(state_, &ops_, options, parent);
    connect_dialog_ = &dlg;
    dlg.exec();
    connect_dialog_ = nullptr;
    const ConnectResult& r = dlg.Choice();
    // A cancel returns nothing and leaves the remembered link, port and ID as they were.
    if (r.link == Transport::kNone) return std::nullopt;
    last_link_ = r.link;
    // Only a serial result updates the remembered port and device ID; a network choice changes
    // just the link kind.
    if (r.link == Transport::kSerial) {
      last_port_ = r.port_name;
      last_device_id_ = r.device_id;
    }
    return ConnectChoice{r.link, r.Target(), r.device_id};
  };
  messages_ = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
  };
  device_chooser_ = [this](QWidget* parent) {
    DeviceDlg dlg(state_, parent);
    dlg.exec();
    return dlg.Choice();
  };
  help_opener_ = [](const QString& path) {
    // The existence test comes first, so a missing file returns false and OnHelp shows its message
    // instead of asking the desktop.
    return QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  };

  // Every file and help path follows the working directory of this moment, not of later ones.
  {
    const QDir dir = QDir::current();
    const EditionInfo& info = InfoFor(state_.edition);
    paths_.working = dir.absolutePath();
    paths_.scene_pattern = dir.filePath(QString("MusicFile/*") + info.scene_extension);
    paths_.bank_pattern = dir.filePath(QString("MusicFile/*") + info.bank_extension);
    paths_.help_en = dir.filePath(QString::fromUtf8(info.help_en));
    paths_.help_zh = dir.filePath(QString::fromUtf8(info.help_zh));
    // The folder the scene and bank patterns point at is created when it is absent.
    if (!QFileInfo::exists(dir.filePath("MusicFile"))) dir.mkdir("MusicFile");
  }

  // The frames first, so they sit under the strip controls.
  BuildStrips();
  BuildCentre();
  BuildCorner();

  // The own window is the default; transfer_ may later point elsewhere, while own_transfer_ stays
  // as the fallback SetTransferWindow returns to.
  own_transfer_ = std::make_unique<DisplayTransferWindow>(state_, this);
  transfer_ = own_transfer_.get();

  // The notifier queues every emit, so these slots run on the UI thread after the core has let go
  // of the image lock.
  connect(&app_.notifier(), &QtNotifier::note, this, &CZorvanDlg::OnNote);
  connect(&app_.notifier(), &QtNotifier::bulkStarted, this, &CZorvanDlg::OnBulkStarted);
  connect(&app_.notifier(), &QtNotifier::progress, this, &CZorvanDlg::OnProgress);
  // An application filter lets eventFilter see events for every child of this window;
  // InstallKeyRules does nothing when already installed.
  qApp->installEventFilter(this);
  InstallKeyRules();

  // Opens on the first input in the channel view; the language button is never visible.
  SelectStrip(ChannelSelection::kInput, 0);
  // The language button's check state is the language's enum value.
  language_button_->SetCheck(static_cast<int>(state_.language));
  ApplyLanguage();
  ApplyFunctionLocks();
  // RefreshFromImage sets the status to connected, so the last call must put it back to not
  // connected.
  RefreshFromImage();
  UpdateStatus(StatusMode::kNotConnected);
}

CZorvanDlg::~CZorvanDlg() {
  // The filter goes first so no event reaches a half-destroyed window. The Qt translator is
  // removed before its owner destroys it.
  qApp->removeEventFilter(this);
  if (qt_translator_installed_) QCoreApplication::removeTranslator(qt_translator_.get());
  if (own_transfer_) own_transfer_->HideTransfer();
}

UiLanguage CZorvanDlg::language() const { return state_.language; }

qreal CZorvanDlg::ZoomFactor() const { return zoom_->factor(); }

void CZorvanDlg::FitToScreen() {
  // The window's current screen is preferred; without one the primary screen is used, and without
  // that nothing changes.
  QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!on) return;
  // The frame is known once the window manager has decorated the window; until then a usual title bar.
  const QMargins frame = isVisible() && frameGeometry() != geometry()
                             ? QMargins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                                        frameGeometry().right() - geometry().right(),
                                        frameGeometry().bottom() - geometry().bottom())
                             : QMargins(4, 32, 4, 4);
  const QRect room = on->availableGeometry().marginsRemoved(frame);
  const QSize design = layout::WindowSize();
  // The largest zoom whose scaled design fits the room left after the frame.
  const qreal f = LayoutZoom::FitFactor(design, room.size());
  resize(LayoutZoom::SizeAt(design, f));
  // Entirely on the screen, the title bar too (a window's position is its frame's).
  const QSize outer = size().grownBy(frame);
  const QRect avail = on->availableGeometry();
  // The position is clamped so the whole frame lies on the available area. With std::max keeping
  // the upper bound at least the lower, a window wider than the screen is pinned to the left edge.
  // For example, with an area 1920 wide and an outer width of 2000, x becomes 0.
  if (!avail.contains(QRect(pos(), outer)))
    move(std::clamp(pos().x(), avail.left(), std::max(avail.left(), avail.right() + 1 - outer.width())),
         std::clamp(pos().y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - outer.height())));
}

bool CZorvanDlg::TransferShown() const { return transfer_ && transfer_->IsShown(); }

void CZorvanDlg::SetTransferWindow(TransferWindow* window) {
  // The window being replaced is hidden first, so two transfer windows never show at once. Null
  // returns to the own window.
  if (transfer_) transfer_->HideTransfer();
  transfer_ = window ? window : own_transfer_.get();
}

void CZorvanDlg::SetPanels(ConsolePanel* input, ConsolePanel* output, ConsolePanel* matrix) {
  input_panel_ = input;
  output_panel_ = output;
  matrix_panel_ = matrix;
  ChannelSelection::Kind kind = selection_.kind;
  // Each panel's visibility follows the current selection; the matrix panel shows only with no
  // strip selected.
  if (input_panel_) input_panel_->widget()->setVisible(kind == ChannelSelection::kInput);
  if (output_panel_) output_panel_->widget()->setVisible(kind == ChannelSelection::kOutput);
  if (matrix_panel_) matrix_panel_->widget()->setVisible(kind == ChannelSelection::kNone);
}

void CZorvanDlg::SetGraph(ConsoleGraph* graph) {
  // A graph attached in place of another (a test's stand-in) takes its place.
  if (graph_ && graph_ != graph) graph_->widget()->hide();
  graph_ = graph;
  if (!graph_) return;
  // The graph is hidden in the matrix view.
  graph_->widget()->setVisible(!MatrixView());
  // A graph attached after the start selection shows the selected channel at once.
  if (selection_.kind == ChannelSelection::kInput) graph_->ShowInput(selection_.input);
  if (selection_.kind == ChannelSelection::kOutput) graph_->ShowOutput(selection_.output);
}

void CZorvanDlg::SetLinkMemory(const LinkMemory& memory) {
  last_link_ = memory.link;
  last_port_ = memory.serial_port;
  last_device_id_ = memory.device_id;
  // An empty address leaves the session's address alone, so a blank memory does not wipe it.
  if (!memory.address.empty()) ops_.session().device_address = memory.address;
}

CZorvanDlg::LinkMemory CZorvanDlg::GetLinkMemory() const {
  return LinkMemory{last_link_, ops_.session().device_address, last_port_, last_device_id_};
}

void CZorvanDlg::OnGraphFilterChanged(int index, int view) {
  // View 3 goes to the input panel and view 4 to the output panel; any other view changes nothing.
  ConsolePanel* panel = view == 3 ? input_panel_ : view == 4 ? output_panel_ : nullptr;
  if (panel) panel->RefreshFilter(index);
}

void CZorvanDlg::RedrawGraph(int highlight) {
  if (graph_) graph_->Redraw(highlight);
}

void CZorvanDlg::SetWindowOpener(ConsoleWindow which, WindowOpener opener) {
  window_openers_[static_cast<size_t>(which)] = std::move(opener);
}

void CZorvanDlg::OpenWindow(ConsoleWindow which) {
  // The settings lock is tested before the opener, so a locked setting warns even when no opener
  // is registered.
  if (which == ConsoleWindow::kSettings && IsLocked(state_.locks, lock::kSetting)) {
    WarnLocked(LockWarning::kSetting);
    return;
  }
  const WindowOpener& open = window_openers_[static_cast<size_t>(which)];
  // An empty opener, never set or set empty, shows the not-yet-available message.
  if (!open) {
    NotYetAvailable();
    return;
  }
  open(this);
}

QWidget* CZorvanDlg::PanelArea() const { return panel_area_; }
QWidget* CZorvanDlg::MatrixArea() const { return matrix_area_; }

// The numeric ID becomes the object name, and the skin is picked in the language current at build
// time; ApplyLanguage re-skins later.
BitButton* CZorvanDlg::MakeButton(int id, const QPoint& at) {
  auto* b = new BitButton(this);
  b->setObjectName(QString::number(id));
  b->SetSkin(&skin_, static_cast<int>(state_.language));
  b->move(at);
  return b;
}

// --- Set-up --------------------------------------------------------------------------------------------

void CZorvanDlg::BuildCentre() {
  panel_area_ = new PanelPlaceholder(this);
  panel_area_->setGeometry(layout::PanelArea());
  matrix_area_ = new PanelPlaceholder(this);
  matrix_area_->setGeometry(layout::MatrixArea());
  // The matrix area starts hidden; SelectStrip shows it when no strip is selected.
  matrix_area_->hide();

  // Compact grid.
  for (int r = 0; r < kChannels; ++r)
    for (int c = 0; c < kChannels; ++c) {
      // Each cell's ID is 4760 + 10 × row + column, for example row 2, column 3 gives 4783. The
      // tooltip numbers from 1.
      BitButton* b = MakeButton(4760 + 10 * r + c, layout::GridCell(r, c));
      b->SetImages(172, 172, 172, 171, 171, 171);
      b->SetDisabledImages(229, 229);
      b->setToolTip(QString("IN %1 → OUT %2").arg(r + 1).arg(c + 1));
      connect(b, &BitButton::clicked, this, [this, r, c] { OnGridCell(r, c); });
      grid_[r][c] = b;
    }

  // Action row.
  for (int j = 0; j < 6; ++j) {
    // IDs 4880 to 4885. The switch maps each index to its handler, and only the default case shows
    // the not-yet-available message.
    actions_[j] = MakeButton(4880 + j, layout::ActionButton(j));
    connect(actions_[j], &BitButton::clicked, this, [this, j] {
      switch (j) {
        case 0: OnHelp(); return;
        case 1: OpenWindow(ConsoleWindow::kProgram); return;
        case 2: OnDeviceId(); return;
        case 3: OpenWindow(ConsoleWindow::kSettings); return;
        case 4: OpenWindow(ConsoleWindow::kLock); return;
        case 5: OpenWindow(ConsoleWindow::kReport); return;
        default: NotYetAvailable(); return;
      }
    });
  }
  language_button_ = MakeButton(3600, layout::LanguageButton());
  language_button_->SetImages(3601, 3602, 3603, 3604, 3605, 3606);
  connect(language_button_, &BitButton::clicked, this, &CZorvanDlg::ToggleLanguage);

  // This button and the matrix-view button both select no strip, which opens the matrix view.
  back_to_matrix_ = MakeButton(1716, layout::BackToMatrix());
  back_to_matrix_->SetDisabledImages(222, 222);
  connect(back_to_matrix_, &BitButton::clicked, this, [this] { SelectStrip(ChannelSelection::kNone, 0); });

  // Master section.
  master_fader_ = new BitmapSlider(this);
  master_fader_->setObjectName("1730");
  master_fader_->SetSkin(&skin_, static_cast<int>(state_.language));
  master_fader_->SetChannelImage(6082);
  master_fader_->SetKnobImage(6081, 6083);
  master_fader_->SetMargins(37, 26, 0, 0);
  master_fader_->SetRange(0, 720);
  master_fader_->move(layout::MasterFader());
  // Both a drag and a release write the master, so the image follows the fader while it moves.
  connect(master_fader_, &BitmapSlider::moving, this, [this](int) { OnMasterFader(); });
  connect(master_fader_, &BitmapSlider::released, this, [this](int) { OnMasterFader(); });

  master_field_ = new NumEdit(this);
  master_field_->setObjectName("1726");
  master_field_->SetKind(kNumLevelOffBottom);
  master_field_->SetScale(0.1);
  master_field_->SetOffset(60);
  master_field_->setFont(SkinFactory::Font(12));
  master_spin_ = new NumSpinButton(this);
  master_spin_->setObjectName("1727");
  // Field and spin share one value through the buddy, with range 0 to 720 as on the fader. Both of
  // their signals land in OnMasterField, which reads the spin's position.
  master_spin_->SetBuddy(master_field_);
  master_spin_->SetRange(0, 720);
  const QPoint mv = layout::MasterValue();
  master_field_->setGeometry(mv.x(), mv.y(), 44, 18);
  master_spin_->setGeometry(mv.x() + 44, mv.y(), 13, 18);
  connect(master_field_, &NumEdit::committed, this, &CZorvanDlg::OnMasterField);
  connect(master_spin_, &NumSpinButton::changed, this, &CZorvanDlg::OnMasterField);

  master_on_ = MakeButton(1725, layout::MasterOnOff());
  master_on_->SetDisabledImages(224, 224);
  connect(master_on_, &BitButton::clicked, this, &CZorvanDlg::OnMasterOnOff);
}

void CZorvanDlg::BuildCorner() {
  feedback_ = MakeButton(1729, layout::FeedbackMaster());
  feedback_->SetDisabledImages(223, 223);
  connect(feedback_, &BitButton::clicked, this, &CZorvanDlg::OnFeedbackMaster);

  connect_ = MakeButton(1728, layout::ConnectButton());
  connect(connect_, &BitButton::clicked, this, &CZorvanDlg::ConnectOrDisconnect);

  matrix_view_ = MakeButton(1093, layout::MatrixViewButton());
  matrix_view_->SetDisabledImages(225, 225);
  connect(matrix_view_, &BitButton::clicked, this, [this] { SelectStrip(ChannelSelection::kNone, 0); });

  progress_ = new GradientProgressCtrl(this);
  progress_->setObjectName("1774");
  progress_->setGeometry(layout::ProgressBar());
  progress_->SetStartColour(QColor(40, 120, 200));
  progress_->SetEndColour(QColor(62, 224, 110));
  progress_->SetBackgroundColour(SkinFactory::Colour(SkinColour::kPanel));
  progress_->SetRange(0, 100);

  // Rows 0, 1 and 2 take these IDs in this order and show the program number, the program name and
  // the link text filled in by RefreshStatus.
  const int ids[3] = {1866, 1865, 1867};
  for (int i = 0; i < 3; ++i) {
    auto* f = new QLineEdit(this);
    f->setObjectName(QString::number(ids[i]));
    f->setReadOnly(true);
    // Read-only and without focus, so the status rows never take typing or the focus.
    f->setFocusPolicy(Qt::NoFocus);
    f->setAlignment(Qt::AlignCenter);
    f->setFont(SkinFactory::Font(11, true));
    f->setGeometry(layout::StatusField(i));
    status_[i] = f;
  }
}

// --- Selection and views -------------------------------------------------------------------------------

void CZorvanDlg::SelectStrip(ChannelSelection::Kind kind, int index) {
  const ChannelSelection::Kind current = selection_.kind;
  // Selecting none while none is selected, or selecting the strip already selected, changes
  // nothing.
  if (current == ChannelSelection::kNone && kind == ChannelSelection::kNone) return;
  if (kind == current &&
      index == (kind == ChannelSelection::kInput ? selection_.input : selection_.output))
    return;

  // Leaving the matrix view shows the channel controls. The grid is refreshed here because
  // RefreshEditors skips it while it is hidden.
  if (current == ChannelSelection::kNone) {
    ShowChannelView(true);
    if (matrix_panel_) matrix_panel_->widget()->hide();
    matrix_area_->hide();
    RefreshGrid();
  } else {
    const Region side = current == ChannelSelection::kInput ? Region::kInput : Region::kOutput;
    const int n = current == ChannelSelection::kInput ? selection_.input : selection_.output;
    StripImages(side, n, false);
    StripOf(side, n).frame->Show(false);
    // Switching within one side keeps its panel shown; the panel only reloads the new channel
    // below.
    if (kind != current) {
      ConsolePanel* panel = current == ChannelSelection::kInput ? input_panel_ : output_panel_;
      if (panel) panel->widget()->hide();
    }
  }

  if (kind == ChannelSelection::kNone) {
    // The input and output indices are kept, so only the kind records the matrix view.
    selection_.kind = ChannelSelection::kNone;
    matrix_area_->SetTitle(QString::fromUtf8(TwinText{"矩阵", "MATRIX"}.Pick(language())),
                           static_cast<int>(language()));
    matrix_area_->show();
    matrix_area_->raise();
    if (matrix_panel_) {
      matrix_panel_->widget()->show();
      matrix_panel_->LoadMatrix();
    }
    ShowChannelView(false);
    update();
    return;
  }

  const Region side = kind == ChannelSelection::kInput ? Region::kInput : Region::kOutput;
  selection_.kind = kind;
  (kind == ChannelSelection::kInput ? selection_.input : selection_.output) = index;
  StripImages(side, index, true);
  StripOf(side, index).frame->Show(true);
  // The frame is lowered so the strip's own controls stay on top of it.
  StripOf(side, index).frame->lower();
  ConsolePanel* panel = side == Region::kInput ? input_panel_ : output_panel_;
  if (panel) {
    panel->widget()->show();
    panel->LoadChannel();
  }
  // The master section reloads its value and lock for the side just selected.
  BindMaster();
  if (graph_) {
    side == Region::kInput ? graph_->ShowInput(index) : graph_->ShowOutput(index);
  }
  const TwinText title = side == Region::kInput ? TwinText{"输入 ", "INPUT "} : TwinText{"输出 ", "OUTPUT "};
  panel_area_->SetTitle(QString::fromUtf8(title.Pick(language())) + QString::number(index + 1),
                        static_cast<int>(language()));
  update();
}

void CZorvanDlg::ShowChannelView(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{back_to_matrix_, master_fader_, master_on_, master_field_,
                                                    master_spin_})
    w->setVisible(on);
  // A locked master fader stays hidden.
  if (on && master_fader_->IsLocked()) master_fader_->hide();
  if (graph_) graph_->widget()->setVisible(on);
  panel_area_->setVisible(on);
  for (BitButton* b : actions_) b->setVisible(on);
  for (auto& row : grid_)
    for (BitButton* b : row) b->setVisible(on);
  // The matrix-view button is checked exactly while the matrix view is shown.
  matrix_view_->SetCheck(on ? 0 : 1);
  // The language button stays hidden in both views.
  language_button_->hide();
}

bool CZorvanDlg::GraphShown(Region side, int n) const {
  return side == Region::kInput ? show_in_[n] : show_out_[n];
}

// --- Master section ------------------------------------------------------------------------------------

void CZorvanDlg::BindMaster() {
  if (selection_.kind == ChannelSelection::kNone) return;
  const bool input = selection_.kind == ChannelSelection::kInput;
  const bool zh = language() == UiLanguage::kChinese;
  master_fader_->SetSkin(&skin_, static_cast<int>(language()));
  master_fader_->SetChannelImage(input ? (zh ? 6080 : 6084) : (zh ? 6082 : 6085));
  int value;
  {
    Guard g(state_.image_lock);
    value = input ? state_.image.I16(Region::kInput, 0, in_field::kMaster)
                  : state_.image.I16(Region::kOutput, 0, out_field::kMaster);
  }
  master_fader_->SetPos(value);
  master_spin_->SetPos(value);
  // The on button is checked whenever the master is not zero.
  master_on_->SetCheck(value != 0 ? 1 : 0);
  ApplyMasterLock();
}

void CZorvanDlg::ApplyMasterLock() {
  if (selection_.kind == ChannelSelection::kNone) return;
  // Each side has its own main-volume lock; the spin, fader and on button change only where their
  // state differs from it.
  const bool locked = IsLocked(state_.locks, selection_.kind == ChannelSelection::kInput
                                                 ? lock::kInputMainVolume
                                                 : lock::kOutputMainVolume);
  master_field_->SetLanguage(language());
  if (master_spin_->spin().Locked() != locked) master_spin_->SetLocked(locked);
  if (master_fader_->IsLocked() != locked) master_fader_->Lock(locked);
  SetEnabledIfChanged(master_on_, !locked);
}

void CZorvanDlg::WriteMaster(int value) {
  if (selection_.kind == ChannelSelection::kNone) return;
  const bool input = selection_.kind == ChannelSelection::kInput;
  const Region side = input ? Region::kInput : Region::kOutput;
  // Every channel of the selected side gets the value under one hold of the lock, so no reader
  // sees a partly written master.
  Guard g(state_.image_lock);
  for (int ch = 0; ch < kChannels; ++ch)
    state_.image.SetI16(side, ch, input ? in_field::kMaster : out_field::kMaster, value);
}

void CZorvanDlg::OnMasterFader() {
  // Fader and spin are kept in step: each handler copies its position to the other before the
  // value is written. The spin's SetPos also updates its buddy field.
  master_spin_->SetPos(master_fader_->GetPos());
  ApplyMaster(master_fader_->GetPos());
}

void CZorvanDlg::OnMasterField() {
  master_fader_->SetPos(master_spin_->GetPos());
  ApplyMaster(master_spin_->GetPos());
}

void CZorvanDlg::ApplyMaster(int value) {
  master_on_->SetCheck(value != 0 ? 1 : 0);
  WriteMaster(value);
  // The memory keeps the last non-zero level; a zero stores 120 instead. So switching on after
  // pulling the fader to 0 restores 120, while switching on after 300 restores 300.
  int16_t& memory = selection_.kind == ChannelSelection::kInput ? state_.input_master_memory
                                                                : state_.output_master_memory;
  Guard g(state_.image_lock);
  memory = static_cast<int16_t>(value != 0 ? value : 120);
}

void CZorvanDlg::OnMasterOnOff() {
  if (selection_.kind == ChannelSelection::kNone) return;
  // The button is toggled by hand from its current check. Off writes 0 without touching the
  // memory, and on restores the remembered level.
  const bool on = master_on_->GetCheck() == 0;
  master_on_->SetCheck(on ? 1 : 0);
  int value = 0;
  if (on) {
    Guard g(state_.image_lock);
    value = selection_.kind == ChannelSelection::kInput ? state_.input_master_memory : state_.output_master_memory;
  }
  WriteMaster(value);
  master_fader_->SetPos(value);
  master_spin_->SetPos(value);
}

// --- Feedback master and grid ----------------------------------------------------------------------------

void CZorvanDlg::OnFeedbackMaster() {
  const bool on = feedback_->GetCheck() == 0;
  feedback_->SetCheck(on ? 1 : 0);
  Guard g(state_.image_lock);
  // SetAllFeedback is given both the image and the shadow under one hold of the lock.
  SetAllFeedback(state_.image, state_.shadow, on);
}

void CZorvanDlg::OnGridCell(int row, int col) {
  BitButton* b = grid_[row][col];
  const bool on = b->GetCheck() == 0;
  b->SetCheck(on ? 1 : 0);
  Guard g(state_.image_lock);
  // Switching on restores the remembered crosspoint value for this cell, and switching off writes
  // 0. crosspoint_memory is left alone, so off and on again brings the same value back.
  state_.image.SetU8(Region::kInput, row, in_field::kCrosspoint + col,
                     on ? state_.crosspoint_memory[row][col] : 0);
}

void CZorvanDlg::RefreshGrid() {
  Guard g(state_.image_lock);
  for (int r = 0; r < kChannels; ++r)
    for (int c = 0; c < kChannels; ++c)
      grid_[r][c]->SetCheck(state_.image.U8(Region::kInput, r, in_field::kCrosspoint + c) != 0 ? 1 : 0);
}

// --- Refresh, locks, status ------------------------------------------------------------------------------

void CZorvanDlg::RefreshFromImage() {
  RefreshEditors();
  UpdateStatus(StatusMode::kConnected);
}

void CZorvanDlg::RefreshEditors() {
  RefreshStrips();
  // The grid is hidden in the matrix view and is refreshed when that view is left.
  if (selection_.kind != ChannelSelection::kNone) RefreshGrid();
  {
    Guard g(state_.image_lock);
    // The feedback button follows the all-feedback byte stored on input channel 0.
    feedback_->SetCheck(state_.image.U8(Region::kInput, 0, in_field::kAllFeedback) != 0 ? 1 : 0);
  }
  switch (selection_.kind) {
    case ChannelSelection::kNone:
      if (matrix_panel_) matrix_panel_->LoadMatrix();
      break;
    case ChannelSelection::kInput:
      if (input_panel_) input_panel_->LoadChannel();
      BindMaster();
      break;
    case ChannelSelection::kOutput:
      if (output_panel_) output_panel_->LoadChannel();
      BindMaster();
      break;
  }
  // -1 is passed as the highlight.
  if (graph_) graph_->Redraw(-1);
}

void CZorvanDlg::ResetToDefaults() {
  // Locks are applied before the refresh, so the controls hold their enabled state before the
  // defaults are shown.
  ops_.ResetToDefaults();
  ApplyFunctionLocks();
  RefreshFromImage();
}

void CZorvanDlg::ApplyFunctionLocks() {
  const bool grid_locked = IsLocked(state_.locks, lock::kInputMatrix);
  for (auto& row : grid_)
    for (BitButton* b : row) SetEnabledIfChanged(b, !grid_locked);
  SetEnabledIfChanged(feedback_, !IsLocked(state_.locks, lock::kInputMainFeedback));
  ApplyMasterLock();
  ApplyStripLocks();
  // The channel panels are asked for only the lock changes, and the matrix panel for the full set.
  if (input_panel_) input_panel_->ApplyLocks(true);
  if (output_panel_) output_panel_->ApplyLocks(true);
  if (matrix_panel_) matrix_panel_->ApplyLocks(false);
  if (graph_) graph_->Redraw(-1);
}

void CZorvanDlg::UpdateStatus(StatusMode mode) {
  status_mode_ = mode;
  // The mode is kept both here and in the session, where ops_.Status builds the status texts from
  // it.
  ops_.session().status = mode;
  RefreshStatus();
}

void CZorvanDlg::RefreshStatus() {
  const StatusTexts t = ops_.Status();
  const std::string* texts[3] = {&t.program_number, &t.program_name, &t.link};
  for (int i = 0; i < 3; ++i) {
    const QString text = QString::fromStdString(*texts[i]);
    // A long name or network address gets a plainer, then a smaller face rather than being cut; never one
    // too small to read. Measured in design pixels: the zoom scales field and face alike.
    const int room = layout::StatusField(i).width() - 6;
    QFont f = SkinFactory::Font(11, true, static_cast<int>(language()));
    for (int px = 11; px >= kSmallestStatusPx; --px) {
      f = SkinFactory::Font(px, true, static_cast<int>(language()));
      if (QFontMetrics(f).horizontalAdvance(text) <= room) break;
      f.setBold(false);
      if (QFontMetrics(f).horizontalAdvance(text) <= room) break;
    }
    status_[i]->setFont(f);
    status_[i]->setText(text);
    // The start of the text shows, not its end, when it still overflows.
    status_[i]->setCursorPosition(0);
  }
}

// --- Language ----------------------------------------------------------------------------------------------

void CZorvanDlg::ApplyQtTranslations() {
  // Qt's own texts (standard buttons of message boxes and file dialogs) follow the console language.
  const bool zh = language() == UiLanguage::kChinese;
  // The translator is made on first use and loaded at most once. A failed load leaves it empty and
  // not installed, so the next switch to Chinese tries loading again.
  if (!qt_translator_) qt_translator_ = std::make_unique<QTranslator>();
  // Nothing happens when the installed state already matches the language.
  if (zh == qt_translator_installed_) return;
  if (zh) {
    if (qt_translator_->isEmpty() &&
        !qt_translator_->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      return;  // not installed: Qt's texts stay English
    qt_translator_installed_ = QCoreApplication::installTranslator(qt_translator_.get());
  } else {
    QCoreApplication::removeTranslator(qt_translator_.get());
    qt_translator_installed_ = false;
  }
}

void CZorvanDlg::ApplyLanguage() {
  const UiLanguage lang = language();
  const int l = static_cast<int>(lang);
  ApplyQtTranslations();
  lock_text_ = QString::fromUtf8(kLockedFieldCaption.Pick(lang));
  for (int j = 0; j < 6; ++j) {
    // Each action button uses the same three images checked and unchecked. For example, index 2 in
    // English uses 6003, 6012 and 6022.
    const int base = lang == UiLanguage::kChinese ? 3440 + j : 6001 + j;
    const int hover = lang == UiLanguage::kChinese ? 3450 + j : 6010 + j;
    const int pressed = lang == UiLanguage::kChinese ? 3460 + j : 6020 + j;
    actions_[j]->SetSkin(&skin_, l);
    actions_[j]->SetImages(base, hover, pressed, base, hover, pressed);
  }
  for (BitButton* b : {back_to_matrix_, matrix_view_, connect_, feedback_, master_on_, language_button_})
    b->SetSkin(&skin_, l);
  Apply(back_to_matrix_, kBackToMatrix, lang);
  Apply(matrix_view_, kMatrixView, lang);
  Apply(connect_, kConnect, lang);
  Apply(feedback_, kFeedback, lang);
  Apply(master_on_, kMasterOn, lang);
  for (int n = 0; n < kChannels; ++n) {
    for (Region side : {Region::kInput, Region::kOutput}) {
      // A strip is drawn selected only when both its side and its index match the selection.
      const bool selected = selection_.kind == (side == Region::kInput ? ChannelSelection::kInput
                                                                       : ChannelSelection::kOutput) &&
                            (side == Region::kInput ? selection_.input : selection_.output) == n;
      StripImages(side, n, selected);
      StripOf(side, n).gain->SetLanguage(lang);
    }
  }
  for (auto& row : grid_)
    for (BitButton* b : row) b->SetSkin(&skin_, l);
  RefillLinkLists();
  if (selection_.kind == ChannelSelection::kNone) {
    matrix_area_->SetTitle(QString::fromUtf8(TwinText{"矩阵", "MATRIX"}.Pick(lang)), l);
  } else {
    const bool input = selection_.kind == ChannelSelection::kInput;
    const TwinText title = input ? TwinText{"输入 ", "INPUT "} : TwinText{"输出 ", "OUTPUT "};
    panel_area_->SetTitle(QString::fromUtf8(title.Pick(lang)) +
                              QString::number((input ? selection_.input : selection_.output) + 1),
                          l);
  }
  // BindMaster also picks the fader's channel picture for the new language.
  BindMaster();
  ApplyStripLocks();
  if (input_panel_) input_panel_->ApplyLanguage();
  if (output_panel_) output_panel_->ApplyLanguage();
  if (matrix_panel_) matrix_panel_->ApplyLanguage();
  update();
  // Emitted last, after every control and panel has taken the language.
  emit languageChanged();
}

void CZorvanDlg::ToggleLanguage() {
  state_.language = language() == UiLanguage::kChinese ? UiLanguage::kEnglish : UiLanguage::kChinese;
  language_button_->SetCheck(static_cast<int>(state_.language));
  ApplyLanguage();
}

// --- Connection ------------------------------------------------------------------------------------------

void CZorvanDlg::ConnectOrDisconnect() {
  // With no link open a click asks the chooser and connects; with one open it disconnects and
  // clears meters and controls.
  if (!ops_.LinkOpen()) {
    if (!chooser_) return;
    const std::optional<ConnectChoice> choice = chooser_(this);
    if (choice && choice->kind != Transport::kNone) ConnectTo(*choice);
    return;
  }
  ops_.Disconnect();
  ResetMeters();
  ResetAfterLinkClosed();
}

bool CZorvanDlg::ConnectTo(const ConnectChoice& choice) {
  // A link already open refuses a second connect.
  if (ops_.LinkOpen()) return false;
  if (!ops_.Connect(choice.kind, choice.port, choice.device_id)) {
    // Nothing changed; the link says in its own words that it did not open.
    const int access = choice.kind == Transport::kSerial ? SerialAccessError(choice.port) : 0;
    ShowMessage(LinkOpenFailureMessage(choice.kind, access));
    return false;
  }
  connect_->SetCheck(1);
  // Only the status texts are refreshed; the status mode is left as it was.
  RefreshStatus();
  return true;
}

void CZorvanDlg::ResetAfterLinkClosed() {
  // The transfer window goes first, then the progress bar returns to its lower bound. The image
  // refresh sets connected, so not connected is set after it, and linkClosed fires last.
  if (transfer_) transfer_->HideTransfer();
  progress_->SetPos(progress_->Lower());
  connect_->SetCheck(0);
  ApplyFunctionLocks();
  RefreshFromImage();
  UpdateStatus(StatusMode::kNotConnected);
  emit linkClosed();
}

void CZorvanDlg::ResetMeters() {
  for (int n = 0; n < kChannels; ++n) {
    in_[n].meter->Reset();
    out_[n].meter->Reset();
  }
}

void CZorvanDlg::OnMeters() {
  std::array<uint8_t, kMeterCount> levels;
  {
    Guard g(state_.image_lock);
    // Meter reports that arrive after a disconnect are dropped without drawing.
    if (state_.transport == Transport::kNone) return;  // a report that crossed a disconnect
    levels = state_.meters.levels;
  }
  for (int n = 0; n < kChannels; ++n) {
    // Input levels are at 0 to kChannels-1 and output levels start at kChannels.
    in_[n].meter->SetInputLevel(levels[n]);
    out_[n].meter->SetOutputLevel(levels[kChannels + n]);
  }
  {
    Guard g(state_.image_lock);
    // armed is set back under the lock only after the levels are drawn.
    state_.meters.armed = true;
  }
  emit metersUpdated();
}

void CZorvanDlg::OnNote(int note, int wparam, int lparam) {
  switch (static_cast<Note>(note)) {
    case Note::kProgramRead:
      // The session takes the program first, then the controls refresh from the image, then the
      // locks apply, and programRead fires last.
      ops_.OnProgramRead();
      RefreshFromImage();
      ApplyFunctionLocks();
      emit programRead();
      break;
    case Note::kMeters:
      OnMeters();
      break;
    case Note::kLinkLost: {
      // A note from a link that is already closed (the user disconnected meanwhile) changes nothing.
      const Transport t = static_cast<Transport>(wparam);
      // Outside search mode the note is dropped when no link is open or when it names another
      // transport. For example, a serial loss that arrives after the user closed the link changes
      // nothing. In search mode every loss is handled.
      if (!ops_.session().search_mode && (state_.transport == Transport::kNone || state_.transport != t)) break;
      const LinkLostOutcome out = ops_.OnLinkLost(t, lparam);
      ResetAfterLinkClosed();
      if (out.close_settings) emit settingsCloseRequested();
      // An ended search is reported only to the connect dialog if it is open. A stopped transfer
      // gets a text in both languages describing what reached the device. Anything else shows the
      // outcome's own message, which Inform skips when empty.
      if (out.search_ended) {
        if (connect_dialog_) connect_dialog_->SearchEnded();
      } else if (out.transfer.Stopped()) {
        // The link was open: tell what the cut-short transfer left on the device.
        const std::string zh = PartialTransferText(out.transfer, RetryHint::kConsole, UiLanguage::kChinese);
        const std::string en = PartialTransferText(out.transfer, RetryHint::kConsole, UiLanguage::kEnglish);
        ShowMessage(TwinText{zh.c_str(), en.c_str()});
      } else {
        ShowMessage(out.message);
      }
      break;
    }
    case Note::kVersion: {
      const VersionOutcome out = ops_.OnVersion();
      // Only the other outcomes have already closed the link inside OnVersion; here the console
      // just clears its controls.
      if (out.result == VersionOutcome::kAccepted || out.result == VersionOutcome::kNotReceived) break;
      // Already disconnected and reset by the check; the message comes last.
      ResetMeters();
      ResetAfterLinkClosed();
      ShowMessage(out.message);
      break;
    }
    case Note::kNetworkAck:
      ShowMessage(ConsoleOperations::NetworkAckMessage(lparam));
      break;
    case Note::kAllProgramsRead:
    case Note::kSettingsClose:
      break;
  }
}

void CZorvanDlg::OnBulkStarted(int packets) {
  // The progress range is 0 to packets - 1; for example, 10 packets give 0 to 9, and 0 packets
  // give 0 to 0 through std::max.
  progress_->SetRange(0, std::max(0, packets - 1));
  // Shown even when the transfer already ended while this notice waited: the window then reports the end
  // at its first tick. Only a link lost meanwhile (which hides it) leaves it hidden.
  if (transfer_ && state_.transport != Transport::kNone) transfer_->ShowTransfer();
}

void CZorvanDlg::OnProgress(int target, int value) {
  // Transfer progress goes to the progress bar; any other target goes to the connect dialog, and
  // only while it is open.
  if (static_cast<ProgressTarget>(target) == ProgressTarget::kTransfer)
    progress_->SetPos(value);
  else if (connect_dialog_)
    connect_dialog_->SetSearchProgress(value);
}

void CZorvanDlg::ShowMessage(const TwinText& text, const TwinText& title) { Inform(this, text, title); }

void CZorvanDlg::Inform(QWidget* parent, const TwinText& text, const TwinText& title) {
  const char* body = text.Pick(language());
  // An empty or null body shows nothing, and so does a missing message sink. A null parent falls
  // back to this window.
  if (!body || !*body || !messages_) return;
  messages_(parent ? parent : this, QString::fromUtf8(title.Pick(language())), QString::fromUtf8(body));
}

void CZorvanDlg::Inform(QWidget* parent, const TwinText& text, const QString& detail) {
  const char* body = text.Pick(language());
  if (!body || !*body || !messages_) return;
  QString shown = QString::fromUtf8(body);
  // The detail follows the body on its own line, and the title is always kTitleInformation.
  if (!detail.isEmpty()) shown += "\n" + detail;
  messages_(parent ? parent : this, QString::fromUtf8(kTitleInformation.Pick(language())), shown);
}

void CZorvanDlg::OnHelp() {
  const QString& path = language() == UiLanguage::kChinese ? paths_.help_zh : paths_.help_en;
  // With no opener, or when it reports failure, the missing-help message is shown.
  if (!help_opener_ || !help_opener_(path)) ShowMessage(kHelpMissing);
}

void CZorvanDlg::OnDeviceId() {
  // The lock is tested before the dialog, so a locked ID never opens it.
  if (IsLocked(state_.locks, lock::kDeviceId)) {
    WarnLocked(LockWarning::kDeviceId);
    return;
  }
  if (!device_chooser_) return;
  const DeviceChoice choice = device_chooser_(this);
  // A dialog choice has no effect while no link is open.
  if (choice.action == DeviceChoice::kNone || !ops_.LinkOpen()) return;
  if (choice.action == DeviceChoice::kReconnect) {
    // The remembered ID moves only when the reconnect or the change succeeds.
    if (ops_.ReconnectToDevice(choice.id)) last_device_id_ = choice.id;
  } else if (ops_.ChangeDeviceId(choice.id)) {
    // The next connect offers the device under its new ID.
    last_device_id_ = choice.id;
    // The link row shows the new ID directly, in place of the text RefreshStatus built.
    status_[2]->setText("ID:" + QString::number(choice.id));
    status_[2]->setCursorPosition(0);
  }
}

void CZorvanDlg::NotYetAvailable() { ShowMessage(kNotYetAvailable); }

void CZorvanDlg::WarnLocked(LockWarning which) {
  // A registered warner replaces the message box; without one, each lock has its own warning text.
  if (lock_warner_)
    lock_warner_(this, which);
  else
    ShowMessage(which == LockWarning::kDeviceId ? kDeviceLocked : kSettingLocked, kTitleWarning);
}

// --- Keyboard and mouse filtering --------------------------------------------------------------------------

bool CZorvanDlg::CommitNameField(QWidget* field) {
  // Only fields tagged with zorvanNameSide and belonging to this window count; side 1 means input
  // and anything else output. True tells CommitFocusedEdit that the commit was handled.
  const QVariant side = field->property("zorvanNameSide");
  if (!side.isValid() || field->window() != this) return false;
  CommitName(side.toInt() == 1 ? Region::kInput : Region::kOutput, field->property("zorvanNameIndex").toInt());
  return true;
}

bool CZorvanDlg::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Key presses, left and other button presses, double-clicks and focus losses are looked at;
  // everything else passes untouched.
  if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::FocusOut)
    return false;
  auto* w = qobject_cast<QWidget*>(watched);
  // Widgets of other windows, dialogs included, pass through, so these rules hold only inside the
  // console.
  if (!w || w->window() != this) return false;

  if (type == QEvent::FocusOut) {
    // A name field commits whenever it loses focus, however that happens; the event still reaches
    // the field.
    CommitNameField(w);
    return false;
  }
  if (type == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Leaving a field this way commits it.
        connect_->setFocus(Qt::OtherFocusReason);
        return true;
      case Qt::Key_Escape:
        // The window takes the focus, which commits the field; the key passes on, and
        // keyPressEvent below swallows it.
        setFocus(Qt::OtherFocusReason);
        return false;
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
        // Tab walks the controls in the order the accessibility keeper gives them.
        return false;
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Up:
      case Qt::Key_Down:
        // A push button would hand the focus on with these; the console's buttons take no arrow keys.
        return qobject_cast<QAbstractButton*>(w) != nullptr;
      case Qt::Key_F1:
        OnHelp();
        return true;
      default:
        return false;
    }
  }
  // No control can be clicked while a bulk transfer runs.
  auto* mouse = static_cast<QMouseEvent*>(event);
  // Left presses and double-clicks are swallowed while the transfer window shows; other buttons
  // and releases pass.
  return mouse->button() == Qt::LeftButton && TransferShown();
}

void CZorvanDlg::keyPressEvent(QKeyEvent* event) {
  // Escape never closes the console.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace zorvan
