/*
 * Builds and runs the console's device-settings dialog in the variant a SettingsIds table selects,
 * with or without the camera columns and camera-control section. The constructor builds every
 * control, then copies the device settings and the conference record out of state_.records under
 * image_lock into settings_ and record_ and shows them, with loading_ set so Send stays silent.
 * After that, each user change writes its field into settings_ and sends the whole SystemSettings
 * through ops_. Camera fields instead re-read the record, change one field and hand the record to
 * ops_, and camera-control inputs go straight to ops_. An event filter on every child routes Enter
 * and Escape, so they either close the dialog or only commit the value being typed, depending on
 * the variant.
 */
#include "ui/links/core_state.h"  // first: see there
#include "ui/settings/set_up_dlg.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <mutex>

#include "ui/console/num_edit.h"
#include "ui/links/dialog_look.h"
#include "ui/links/message_box.h"
#include "ui/settings/webcam_btn.h"
#include "ui/widgets/com_height_box.h"

namespace zorvan {

// Control ids of one dialog variant. BuildSettings and BuildCamera take each control's id from
// this table, and a zero id for the factory-reset button or a help button leaves that control out.
const SettingsIds kSetUpDlgIds = {
    220,  2530, 2531, 2532, 2533, 2540, 2580, 2590, 2036, 2069, 2560, 2570, 2576, 1769, 2072, 2070, 2071,
    {2078, 2079, 2080, 2081, 2082, 2083, 2084},
    true, false,
};

// A second variant with different flags; its zero entries drop the controls that BuildSettings
// skips on a zero id.
const SettingsIds kKyvSetUpDlgIds = {
    122,  6305, 6306, 6340, 6341, 6330, 6360, 6370, 6307, 6301, 6342, 6400, 6348, 6384, 6380, 6383, 0,
    {6308, 6386, 6387, 6388, 6389, 6390, 0},
    false, true,
};

namespace {

// Each TwinText holds the Chinese text first and the English second; Twin picks one by the console
// language.
constexpr TwinText kSetUpCaption{"设置", "Setting"};
constexpr TwinText kConversion{"数字/模拟电平转换设置", "Digital / analog conversion"};
constexpr TwinText kDeviceModeLabel{"1：设备模式", "DEVICE MODE"};
constexpr TwinText kOutputLabel{"2：输出通道选择", "OUTPUT SELECTION"};
constexpr TwinText kReferenceLabel{"3：0dB FS 参考电平", "0dB FS REFERENCE"};
constexpr TwinText kPriorityGroup{"优先级设置", "Priority Settings"};
constexpr TwinText kModeLabel{"1：模式选择", "1:Mode Selection"};
constexpr TwinText kCameraPriority{"摄像头 && 优先级", "CAMERA && PRIORITY"};
constexpr TwinText kChannelsLabel{"同时工作通道数", "Simulaneous  Channels"};
constexpr TwinText kLevel{"级别", "LEVEL"};
constexpr TwinText kThreshold{"阀值", "THRESHOLD"};
constexpr TwinText kAttenuationGroup{"自动衰减", "Attenuation"};
constexpr TwinText kConference{"会议", "Conference"};
constexpr TwinText kDiscussion{"讨论", "Discussion"};
constexpr TwinText kChairman{"1：主席级别", "Chairman"};
constexpr TwinText kRepresentative{"2：代表级别", "Representative"};
constexpr TwinText kCascade{"3：级联输入通道", "Cascade"};
constexpr TwinText kOpticalGroup{"光纤信号群延时时间设置", "Optical signal delay time settings"};
constexpr TwinText kDelayLabel{"光纤信号群延时时间", "delay time"};
constexpr TwinText kStartupGroup{"设备启动程序", "Device start up program"};
constexpr TwinText kStartupLabel{"启动程序", "Start up program"};
constexpr TwinText kNetworkGroup{"设置网络", "Network"};
constexpr TwinText kRename{"修改网络名称", "Modify network name"};
constexpr TwinText kFactoryReset{"恢复网络出厂设置", "Restore network factory settings"};
constexpr TwinText kOk{"确定", "OK"};
constexpr TwinText kCancel{"取消", "Cancel"};
constexpr TwinText kHelp{"帮助", "Help"};

// The item order is the value the handlers store: device mode 0 slave and 1 master, output 0
// analog and 1 digital, mode 0 conference and 1 discussion, level 0 representative and 1 chairman.
// The handlers store currentIndex directly, so reordering items changes what is sent.
constexpr TwinText kSlaveItem{"从机", "Slave Mode"}, kMasterItem{"主机", "Master Mode"};
constexpr TwinText kAnalogItem{"模拟输出", "Analog Output"}, kDigitalItem{"数字输出", "Digital Output"};
constexpr TwinText kConferenceItem{"会议模式", "Conference Mode"}, kDiscussionItem{"讨论模式", "Discussion Mode"};
constexpr TwinText kRepresentativeItem{"代表", "Representative"}, kChairmanItem{"主席", "Chairman"};
// The start-up list is "current program" at index 0, then one device program per index from 1 to
// kProgramCount; the index itself goes to SetStartupProgram.
constexpr TwinText kCurrentProgram{"当前程序", "Current Program"};
constexpr TwinText kDeviceProgram{"设备程序", "Device Program"};

// Camera section.
constexpr TwinText kCameraGroup{"摄像头设置", "Camera Settings"};
constexpr TwinText kPresetHeader{"预置位", "PRESET"};
constexpr TwinText kCameraIdHeader{"摄像头ID", "CAMERAIP ID"};
constexpr TwinText kPanoramic{"全景位", "Panoramic"};
constexpr TwinText kResponse{"响应时间", "PESPONSE"};
constexpr TwinText kRelease{"释放时间", "RELEASE"};
constexpr TwinText kProtocol{"通讯协议", "Protocol"};
constexpr TwinText kSpeed{"速度", "Speed"};
constexpr TwinText kPreset{"预置位", "Preset"};
constexpr TwinText kCameraId{"摄像头ID", "Camera ID"};
constexpr TwinText kSave{"保存", "Save"};
constexpr TwinText kLoad{"调用", "Load"};

// One camera-control button: the id is the one its Webcam_Btn is built with and that
// OnCameraButton passes on to ops_.CameraButton. The entry order must match the rectangles in
// BuildCamera's at[] array.
struct CameraButtonText {
  int id;
  TwinText text;
  bool pelco_only;  // focus and iris: SONY_VISCA has no frames for them
};
// Up, down, left, right, focus far and near, zoom in and out, iris open and close.
constexpr CameraButtonText kCameraButtons[] = {
    {1093, {"上", "Up"}, false},
    {2009, {"下", "Down"}, false},
    {2007, {"左", "Left"}, false},
    {2008, {"右", "Right"}, false},
    {2010, {"聚焦远", "Focus Far"}, true},
    {2011, {"聚焦近", "Focus Near"}, true},
    {2012, {"倍率大", "Large magnification"}, false},
    {2013, {"倍率小", "Small magnification"}, false},
    {2014, {"光圈大", "Large aperture"}, true},
    {2015, {"光圈小", "Small aperture"}, true},
};

// Spin-position ranges for attenuation and threshold fields, in units the fields scale by 0.1.
// ShowSettings and ShowModeSet clamp device values into these ranges before showing them, and the
// fixed chairman attenuation sits at kAttMax.
constexpr int kAttOff = 200, kAttMax = 800;
constexpr int kThresholdMin = 500, kThresholdMax = 1300;

// Layout in dialog units. Column A holds the conversion and priority groups (wider with the camera
// columns), column B the attenuation, delay, start-up and network groups, column C the camera control.
constexpr int kRowStep = 13;

// Takes the dialog's own language rather than a global one, so every text in one dialog follows
// lang_.
QString Twin(const TwinText& t, UiLanguage lang) { return look::Text(t, lang); }

}  // namespace

// The order matters. The controls must exist before ApplyTexts labels them, the help buttons are
// raised after every group frame exists, and ShowSettings runs before ShowCamera because
// ApplyMasterSlave reads settings_.device_mode. The event filter goes onto the children that exist
// once everything is built.
SettingsDlg::SettingsDlg(const SettingsIds& ids, ConsoleState& state, ConsoleOperations& ops, QWidget* parent)
    : QDialog(parent), ids_(ids), state_(state), ops_(ops), lang_(state.language) {
  setObjectName(QString::number(ids_.dialog));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFocusPolicy(Qt::StrongFocus);
  look::Dress(this, lang_);
  // While loading_ is set, Send ignores the change signals that filling the controls may fire.
  loading_ = true;
  BuildSettings();
  if (ids_.camera) BuildCamera();
  // The help buttons sit on their group frames; a frame made later would take their clicks.
  for (QPushButton* h : help_)
    if (h) h->raise();
  ApplyTexts();
  ShowSettings();
  if (ids_.camera) ShowCamera();
  {
    std::scoped_lock lock(state_.image_lock);
    // The stored start-up program is clamped to the last device program, so an out-of-range value
    // shows as that entry and not as a blank field.
    startup_->setCurrentIndex(std::min<int>(state_.records.startup_program, kProgramCount));
    network_name_->setText(QString::fromStdString(StoredNetworkName(state_.records)));
  }
  loading_ = false;
  // Filtering every child lets eventFilter see Enter and Escape before the focused control, such
  // as a numeric field, can keep them.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

// Uses the messages_ hook when one is set, otherwise the standard message box in the dialog's
// language.
void SettingsDlg::Message(const TwinText& text) {
  if (messages_)
    messages_(this, text);
  else
    ShowMessage(this, lang_, text);
}

// The slave-analog note is queued, so it appears once the window is on screen rather than during
// the show. The flag is cleared first, so showing the dialog again does not repeat the note.
void SettingsDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!slave_analog_pending_) return;
  slave_analog_pending_ = false;
  QMetaObject::invokeMethod(this, [this] { Message(kMsgSlaveAnalog); }, Qt::QueuedConnection);
}

// --- Building ------------------------------------------------------------------------------------------

QLabel* SettingsDlg::Label(int id, const TwinText& text, int x, int y, int w, int h) {
  // "&&" is a literal ampersand in the window texts.
  QString shown = Twin(text, lang_);
  shown.replace("&&", "&");
  return look::Place(new QLabel(shown, this), id, x, y, w, h);
}

QComboBox* SettingsDlg::Combo(int id, int x, int y, int w) {
  // Its open list shows every entry whole, however narrow the closed field.
  auto* c = look::Place(new ComHeightBox(this), id, x, y, w, 12);
  // Up to 16 entries are listed before the open list scrolls.
  c->setMaxVisibleItems(16);
  return c;
}

// Pairs a NumEdit with an 8-unit NumSpinButton on its right, buddied together. The spin's
// position, within lo to hi, is the stored value that every handler reads through GetPos; scale,
// offset, kind and suffix decide only how the edit shows it.
SettingsDlg::Num SettingsDlg::MakeNum(int edit_id, int spin_id, int x, int y, int w, int kind, int lo, int hi,
                                      double scale, double offset, const char* suffix) {
  Num n;
  n.edit = look::Place(new NumEdit(this), edit_id, x, y, w, 11);
  n.edit->SetScale(scale);
  n.edit->SetOffset(offset);
  n.edit->SetKind(kind, suffix);
  n.spin = look::Place(new NumSpinButton(this), spin_id, x + w, y, 8, 11);
  n.spin->SetBuddy(n.edit);
  n.spin->SetRange(lo, hi);
  return n;
}

// With camera columns, column A is 330 units wide, so column B starts at 344, column C at 571 and
// the dialog is 768 units wide. Without them, column A is 262 units wide, B starts at 276 and the
// dialog is 503 units wide. BuildCamera repeats the camera-variant numbers.
void SettingsDlg::BuildSettings() {
  using look::Place;
  const bool cam = ids_.camera;
  const int a_width = cam ? 330 : 262;
  const int bx = a_width + 14;       // column B
  const int cx = bx + 227;           // column C (camera)
  const int width = cam ? cx + 197 : bx + 227;
  const int height = 286;
  setFixedSize(dlu::Size(width, height));

  // Digital / analog conversion.
  Place(new QGroupBox(Twin(kConversion, lang_), this), 2027, 7, 5, a_width, 62);
  Label(2510, kDeviceModeLabel, 14, 19, 104);
  device_mode_ = Combo(ids_.device_mode, 120, 17, 86);
  Label(2512, kOutputLabel, 14, 34, 104);
  output_ = Combo(ids_.output, 120, 32, 86);
  Label(2041, kReferenceLabel, 14, 49, 104);
  // The reference is an integer from 6 to 24 dBu in spin positions; OnReference turns the position
  // into the stored reference with ReferenceFromLevel.
  reference_ = MakeNum(ids_.reference, ids_.reference_spin, 120, 47, 50, kNumInteger, 6, 24, 1, 0, "dBu");

  // Priority (and, in J, the camera columns of each input).
  Place(new QGroupBox(Twin(kPriorityGroup, lang_), this), 2500, 7, 72, a_width, 184);
  Label(2511, kModeLabel, 14, 86, 104);
  operating_mode_ = Combo(ids_.operating_mode, 120, 84, 86);
  Label(2514, kChannelsLabel, 14, 101, 104);
  channels_ = Combo(ids_.channels, 120, 99, 40);
  Label(2513, kCameraPriority, 14, 116, 100);
  Label(2042, kLevel, 46, 128, 60);
  Label(2043, kThreshold, 126, 128, 64);
  if (cam) {
    Label(2601, kPresetHeader, 196, 128, 50);
    Label(2602, kCameraIdHeader, 258, 128, 64);
  }
  for (int i = 0; i < kSettingsInputs; ++i) {
    // Input rows are 13 units apart from y = 140: input index 2 is "IN C" at y = 166.
    const int y = 140 + kRowStep * i;
    auto* in = look::Place(new QLabel(QString("IN ") + QChar('A' + i), this), 2517 + i, 14, y + 1, 28, 10);
    // Light chips keep the black and red input names legible on the dark dialog.
    in->setAlignment(Qt::AlignCenter);
    in->setAutoFillBackground(true);
    QPalette p = in->palette();
    p.setColor(QPalette::Window, QColor(224, 226, 230));
    // Odd-numbered inputs (B, D, ...) are shown in red, even-numbered ones in black.
    p.setColor(QPalette::WindowText, i % 2 ? QColor(250, 0, 0) : QColor(0, 0, 0));
    in->setPalette(p);
    // Each input's level and threshold controls take consecutive ids from the table's base ids.
    priority_[i] = Combo(ids_.priority + i, 46, y, 76);
    threshold_[i] = MakeNum(ids_.threshold + i, ids_.threshold_spin + i, 126, y, 56, kNumLevelDbu, kThresholdMin,
                            kThresholdMax, 0.1, 120, "");
  }

  // Attenuation: conference, then discussion; the chairman's is fixed and never sent.
  Place(new QGroupBox(Twin(kAttenuationGroup, lang_), this), 2501, bx, 5, 220, 118);
  // Index k = block × 3 + r runs 0 to 2 for conference and 3 to 5 for discussion, in the order
  // chairman, representative, cascade. Each block starts 50 units below the previous one, and its
  // rows start 11 units below the block's label.
  const TwinText* rows[] = {&kChairman, &kRepresentative, &kCascade};
  for (int block = 0; block < 2; ++block) {
    const int y0 = 18 + block * 50;
    Label(block == 0 ? 2087 : 2088, block == 0 ? kConference : kDiscussion, bx + 7, y0, 90);
    for (int r = 0; r < 3; ++r) {
      const int k = block * 3 + r;
      const int y = y0 + 11 + r * kRowStep;
      Label((block == 0 ? 2550 : 2553) + r, *rows[r], bx + 14, y + 1, 94);
      attenuation_[k] = MakeNum(ids_.attenuation + k, ids_.attenuation_spin + k, bx + 110, y, 56, kNumLevelOffBottom,
                                kAttOff, kAttMax, 0.1, 80, "dB");
    }
    // The chairman rows (k = 0 and 3) are fixed at kAttMax and disabled. No handler is connected
    // to them below, so their value never reaches settings_.
    attenuation_[block * 3].edit->SetValue(kAttMax);
    attenuation_[block * 3].spin->SetPos(kAttMax);
    attenuation_[block * 3].edit->setEnabled(false);
    attenuation_[block * 3].spin->setEnabled(false);
  }

  Place(new QGroupBox(Twin(kOpticalGroup, lang_), this), 2503, bx, 127, 220, 32);
  Label(2556, kDelayLabel, bx + 7, 142, 80);
  optical_ = Combo(ids_.optical_delay, bx + 88, 140, 80);

  Place(new QGroupBox(Twin(kStartupGroup, lang_), this), 2073, bx, 163, 220, 32);
  Label(2075, kStartupLabel, bx + 7, 178, 80);
  startup_ = Combo(ids_.startup, bx + 88, 176, 80);

  Place(new QGroupBox(Twin(kNetworkGroup, lang_), this), 2074, bx, 199, 220, 57);
  network_name_ = Place(new QLineEdit(this), ids_.network_name, bx + 7, 212, 206, 12);
  // The length limit applies to typing; the textEdited handler below also drops characters
  // IsNetworkNameChar rejects.
  network_name_->setMaxLength(kNetworkNameMax);
  rename_ = Place(new QPushButton(this), ids_.rename, bx + 7, 228, 100, 13);
  if (ids_.factory_reset) factory_reset_ = Place(new QPushButton(this), ids_.factory_reset, bx + 7, 242, 134, 12);

  // Help buttons, top right of their groups: conversion, priority, network, start-up, delay, attenuation, camera.
  const QPoint help_at[] = {{a_width - 43, 16}, {a_width - 43, 83}, {bx + 172, 228}, {bx + 172, 176},
                            {bx + 172, 140},    {bx + 172, 16},     {cx + 150, 16}};
  for (int t = 0; t < 7; ++t) {
    // A zero id leaves help_[t] null, which the constructor's raise loop and ApplyTexts both
    // check.
    if (!ids_.help[t]) continue;
    help_[t] = Place(new QPushButton(this), ids_.help[t], help_at[t].x(), help_at[t].y(), 42, 13);
    connect(help_[t], &QPushButton::clicked, this, [this, t] { emit helpRequested(t); });
  }

  // OK takes id 1. A Cancel button with id 2 exists only in the variant where Enter does not
  // close, and even there it stays hidden.
  ok_ = Place(new QPushButton(this), 1, width - 57, height - 22, 50, 14);
  if (!ids_.enter_closes) {
    cancel_ = Place(new QPushButton(this), 2, width - 112, height - 22, 50, 14);
    cancel_->hide();
  }
  // OK is not auto-default, so it does not become the default button just by taking focus. Only
  // the Enter-closes variant makes it the default.
  ok_->setAutoDefault(false);
  if (ids_.enter_closes) ok_->setDefault(true);
  // Accepting goes through done, which first commits any value still being typed.
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  // Items.
  for (const TwinText* t : {&kSlaveItem, &kMasterItem}) device_mode_->addItem(Twin(*t, lang_));
  for (const TwinText* t : {&kAnalogItem, &kDigitalItem}) output_->addItem(Twin(*t, lang_));
  for (const TwinText* t : {&kConferenceItem, &kDiscussionItem}) operating_mode_->addItem(Twin(*t, lang_));
  for (QComboBox* c : priority_)
    for (const TwinText* t : {&kRepresentativeItem, &kChairmanItem}) c->addItem(Twin(*t, lang_));
  // Channel counts 1 to 9 sit at indexes 0 to 8, and the index is what gets stored: choosing "3"
  // stores 2.
  for (int n = 1; n <= 9; ++n) channels_->addItem(QString::number(n));
  optical_->addItem("0mS");
  // Delay steps 0 to 11 sit at the same indexes; the index becomes optical_delay, and ShowSettings
  // clamps it to 11 when showing it.
  for (int n = 1; n <= 11; ++n) optical_->addItem(QString::number(n) + "*3.09mS");
  startup_->addItem(Twin(kCurrentProgram, lang_));
  for (int p = 1; p <= kProgramCount; ++p) startup_->addItem(Twin(kDeviceProgram, lang_) + QString::number(p));

  // Changes.
  connect(device_mode_, &QComboBox::activated, this, &SettingsDlg::OnDeviceMode);
  connect(output_, &QComboBox::activated, this, &SettingsDlg::OnOutput);
  connect(operating_mode_, &QComboBox::activated, this, &SettingsDlg::OnOperatingMode);
  // A typed commit and a spin step call the same handler, which always reads the spin position.
  auto num_changed = [this](const Num& n, auto handler) {
    connect(n.edit, &NumEdit::committed, this, handler);
    connect(n.spin, &NumSpinButton::changed, this, handler);
  };
  num_changed(reference_, [this] { OnReference(); });
  connect(channels_, &QComboBox::activated, this, [this](int i) {
    // Current() is the priority set of the operating mode being shown, so channels, levels and
    // thresholds change only that mode's set.
    settings_.Current().simultaneous = static_cast<uint8_t>(i);
    Send();
  });
  for (int i = 0; i < kSettingsInputs; ++i) {
    connect(priority_[i], &QComboBox::activated, this, [this, i](int v) {
      settings_.Current().chairman[i] = static_cast<uint8_t>(v);
      Send();
    });
    num_changed(threshold_[i], [this, i] {
      settings_.Current().thresholds[i] = static_cast<int16_t>(threshold_[i].spin->GetPos());
      Send();
    });
  }
  for (int k : {1, 2, 4, 5}) {
    num_changed(attenuation_[k], [this, k] {
      // k below 3 is conference, and k % 3 picks representative (1) or cascade (2): k = 5 sets the
      // discussion cascade attenuation.
      PrioritySet& set = k < 3 ? settings_.conference : settings_.discussion;
      const auto v = static_cast<int16_t>(attenuation_[k].spin->GetPos());
      (k % 3 == 1 ? set.representative_attenuation : set.cascade_attenuation) = v;
      Send();
    });
  }
  connect(optical_, &QComboBox::activated, this, [this](int i) {
    settings_.optical_delay = static_cast<uint8_t>(i);
    Send();
  });
  // The start-up program goes to ops_ directly and is not part of settings_.
  connect(startup_, &QComboBox::activated, this, [this](int i) { ops_.SetStartupProgram(i); });
  // textEdited fires only on user edits, so the setText below does not call this handler again.
  connect(network_name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // Double-byte characters are refused as they are typed.
    QString kept;
    for (QChar c : text)
      if (IsNetworkNameChar(c.unicode())) kept.append(c);
    if (kept != text) {
      // The cursor moves back by the number of removed characters. Typing a double-byte character
      // after "ab" in "abc" gives a cursor at 3, and "abc" with the cursor at 2 again.
      const int pos = network_name_->cursorPosition() - static_cast<int>(text.size() - kept.size());
      network_name_->setText(kept);
      network_name_->setCursorPosition(std::max(0, pos));
    }
  });
  connect(rename_, &QPushButton::clicked, this, &SettingsDlg::OnRename);
  if (factory_reset_) connect(factory_reset_, &QPushButton::clicked, this, [this] { ops_.NetworkFactoryReset(); });
}

// Only the camera variant calls this, so the layout uses that variant's 330-unit column A. The
// preset and camera-id fields fill column A's spare width at x = 196 and 258, under the headers
// BuildSettings placed there.
void SettingsDlg::BuildCamera() {
  using look::Place;
  const int bx = 330 + 14, cx = bx + 227;
  for (int i = 0; i < kSettingsInputs; ++i) {
    const int y = 140 + kRowStep * i;
    // These ids are fixed in the code rather than taken from ids_, since only one variant has the
    // camera section.
    preset_[i] = MakeNum(2620 + i, 2630 + i, 196, y, 40, kNumInteger, 1, CameraTemplates::kMaxPreset, 1, 0, "");
    address_[i] = MakeNum(2640 + i, 2650 + i, 258, y, 40, kNumInteger, 1, 255, 1, 0, "");
  }
  // The panoramic row sits 2 units below eight input rows: 140 + 104 + 2 = 246.
  const int py = 140 + kRowStep * 8 + 2;
  Label(2618, kPanoramic, 126, py + 1, 66);
  panoramic_preset_ = MakeNum(2660, 2662, 196, py, 40, kNumInteger, 1, CameraTemplates::kMaxPreset, 1, 0, "");
  panoramic_address_ = MakeNum(2661, 2663, 258, py, 40, kNumInteger, 1, 255, 1, 0, "");

  Place(new QGroupBox(Twin(kCameraGroup, lang_), this), 2600, cx, 5, 190, 251);
  Label(2044, kResponse, cx + 7, 19, 60);
  // Response runs 0 to 30 and release 0 to 100 in tenth-second spin steps; release also has an
  // offset of −1.
  response_ = MakeNum(2039, 2066, cx + 70, 17, 44, kNumLevel, 0, 30, 0.1, 0, "s");
  Label(2045, kRelease, cx + 7, 34, 60);
  release_ = MakeNum(2040, 2067, cx + 70, 32, 44, kNumLevel, 0, 100, 0.1, -1, "s");
  Label(2046, kProtocol, cx + 7, 49, 60);
  protocol_ = Combo(2068, cx + 70, 47, 80);
  // Index 0 is PELCO_D and index 1 is SONY_VISCA, the mapping that ShowCamera and OnProtocol both
  // rely on.
  protocol_->addItem("PELCO_D");
  protocol_->addItem("SONY_VISCA");

  Label(2023, kCameraId, cx + 7, 70, 60);
  control_address_ = MakeNum(2016, 2024, cx + 70, 68, 44, kNumInteger, 1, 255, 1, 0, "");
  Label(2022, kSpeed, cx + 7, 85, 60);
  control_speed_ = MakeNum(2019, 2025, cx + 70, 83, 44, kNumInteger, 1, 64, 1, 0, "");
  Label(2021, kPreset, cx + 7, 100, 60);
  control_preset_ = MakeNum(2020, 2026, cx + 70, 98, 44, kNumInteger, 1, CameraTemplates::kMaxPreset, 1, 0, "");

  // The direction cross, then zoom, focus and iris pairs.
  const QRect at[] = {
      {cx + 70, 118, 50, 14},  {cx + 70, 150, 50, 14},  {cx + 14, 134, 50, 14}, {cx + 126, 134, 50, 14},
      {cx + 97, 192, 86, 14},  {cx + 7, 192, 86, 14},   {cx + 97, 172, 86, 14}, {cx + 7, 172, 86, 14},
      {cx + 97, 212, 86, 14},  {cx + 7, 212, 86, 14},
  };
  for (int i = 0; i < 10; ++i) {
    auto* b = new Webcam_Btn(kCameraButtons[i].id, this);
    b->setGeometry(dlu::Rect(at[i].x(), at[i].y(), at[i].width(), at[i].height()));
    // Without focus, clicking a camera button leaves the keyboard focus, and any field being typed
    // in, where it was.
    b->setFocusPolicy(Qt::NoFocus);
    camera_buttons_[i] = b;
    connect(b, &Webcam_Btn::cameraButton, this, &SettingsDlg::OnCameraButton);
  }
  save_ = Place(new QPushButton(this), 2018, cx + 7, 234, 86, 14);
  load_ = Place(new QPushButton(this), 2017, cx + 97, 234, 86, 14);
  // An auto-default button would become the default when it takes focus; these stay off so Enter
  // is never routed to Save or Load that way.
  for (QPushButton* b : {save_, load_}) b->setAutoDefault(false);

  auto num_changed = [this](const Num& n, auto handler) {
    connect(n.edit, &NumEdit::committed, this, handler);
    connect(n.spin, &NumSpinButton::changed, this, handler);
  };
  // Each field writes only itself: the others keep what the device holds, even a value outside the range
  // a field can show.
  for (int i = 0; i < kSettingsInputs; ++i) {
    num_changed(preset_[i], [this, i] {
      OnRecordField([this, i](ConferenceRecord& r) { r.presets[i] = static_cast<uint8_t>(preset_[i].spin->GetPos()); });
    });
    num_changed(address_[i], [this, i] {
      OnRecordField(
          [this, i](ConferenceRecord& r) { r.addresses[i] = static_cast<uint8_t>(address_[i].spin->GetPos()); });
    });
  }
  num_changed(panoramic_preset_, [this] {
    OnRecordField(
        [this](ConferenceRecord& r) { r.panoramic_preset = static_cast<uint8_t>(panoramic_preset_.spin->GetPos()); });
  });
  num_changed(panoramic_address_, [this] {
    OnRecordField(
        [this](ConferenceRecord& r) { r.panoramic_address = static_cast<uint8_t>(panoramic_address_.spin->GetPos()); });
  });
  num_changed(response_, [this] {
    OnRecordField([this](ConferenceRecord& r) { r.response = static_cast<int16_t>(response_.spin->GetPos()); });
  });
  num_changed(release_, [this] {
    OnRecordField([this](ConferenceRecord& r) { r.release = static_cast<int16_t>(release_.spin->GetPos()); });
  });
  connect(protocol_, &QComboBox::activated, this, &SettingsDlg::OnProtocol);
  num_changed(control_address_, [this] {
    // The control fields go to ops_, not into record_, and the Save/Load buttons are refreshed
    // only when ops_ accepts the value.
    if (ops_.SetCameraAddress(control_address_.spin->GetPos())) UpdatePresetButtons();
  });
  num_changed(control_speed_, [this] {
    if (ops_.SetCameraSpeed(control_speed_.spin->GetPos())) UpdatePresetButtons();
  });
  num_changed(control_preset_, [this] {
    if (ops_.SetCameraPreset(control_preset_.spin->GetPos())) UpdatePresetButtons();
  });
  // Both buttons refresh their own enabled state afterwards, since saving or loading can change
  // what ops_.preset_buttons reports.
  connect(save_, &QPushButton::clicked, this, [this] {
    ops_.CameraSavePreset();
    UpdatePresetButtons();
  });
  connect(load_, &QPushButton::clicked, this, [this] {
    ops_.CameraLoadPreset();
    UpdatePresetButtons();
  });
}

void SettingsDlg::ApplyTexts() {
  // ApplyTexts labels the buttons BuildSettings created without text.
  setWindowTitle(Twin(kSetUpCaption, lang_));
  rename_->setText(Twin(kRename, lang_));
  if (factory_reset_) factory_reset_->setText(Twin(kFactoryReset, lang_));
  ok_->setText(Twin(kOk, lang_));
  if (cancel_) cancel_->setText(Twin(kCancel, lang_));
  for (QPushButton* h : help_)
    if (h) h->setText(Twin(kHelp, lang_));
  // Only the camera variant has camera_buttons_, save_ and load_, so the function stops here
  // without them.
  if (!ids_.camera) return;
  for (int i = 0; i < 10; ++i) camera_buttons_[i]->setText(Twin(kCameraButtons[i].text, lang_));
  save_->setText(Twin(kSave, lang_));
  load_->setText(Twin(kLoad, lang_));
}

// --- Showing -------------------------------------------------------------------------------------------

void SettingsDlg::ShowSettings() {
  {
    std::scoped_lock lock(state_.image_lock);
    // The record is copied out under the lock and unpacked into settings_; the controls are filled
    // afterwards from that copy without holding the lock.
    settings_ = SystemSettings::Unpack(state_.records.settings);
  }
  device_mode_->setCurrentIndex(settings_.device_mode ? 1 : 0);
  // ShownOutput decides what to show. A slave set to analog shows no choice, an ordinary digital
  // setting shows digital (locked on a slave), and analog shows analog.
  switch (ShownOutput(settings_)) {
    case OutputShown::kNone:
      // A slave set to analog: say so and leave the choice open; nothing changes until one is made.
      output_->setCurrentIndex(-1);
      output_->setEnabled(true);
      slave_analog_pending_ = true;
      break;
    case OutputShown::kDigital:
      output_->setCurrentIndex(1);
      output_->setEnabled(settings_.device_mode == SystemSettings::kMaster);
      break;
    case OutputShown::kAnalog:
      output_->setCurrentIndex(0);
      output_->setEnabled(true);
      break;
  }
  operating_mode_->setCurrentIndex(settings_.operating_mode ? 1 : 0);
  ShowModeSet();
  const PrioritySet* sets[] = {&settings_.conference, &settings_.discussion};
  for (int block = 0; block < 2; ++block) {
    const PrioritySet& set = *sets[block];
    // The stored values are clamped only for display; settings_ keeps the device's values until a
    // handler writes a field.
    attenuation_[block * 3 + 1].spin->SetPos(std::clamp<int>(set.representative_attenuation, kAttOff, kAttMax));
    attenuation_[block * 3 + 2].spin->SetPos(std::clamp<int>(set.cascade_attenuation, kAttOff, kAttMax));
  }
  optical_->setCurrentIndex(std::min<int>(settings_.optical_delay, 11));
  // LevelFromReference turns the stored reference into a spin position within the field's 6 to 24
  // range.
  reference_.spin->SetPos(LevelFromReference(settings_.reference));
}

// Shows the per-input levels, thresholds and channel count of the current mode's set;
// OnOperatingMode calls it again, so each mode keeps its own values.
void SettingsDlg::ShowModeSet() {
  const PrioritySet& set = settings_.Current();
  for (int i = 0; i < kSettingsInputs; ++i) {
    priority_[i]->setCurrentIndex(set.chairman[i] ? 1 : 0);
    threshold_[i].spin->SetPos(std::clamp<int>(set.thresholds[i], kThresholdMin, kThresholdMax));
  }
  // The channel index is clamped to 8, the "9" entry.
  channels_->setCurrentIndex(std::min<int>(set.simultaneous, 8));
}

// Needs settings_ already loaded, because ApplyMasterSlave reads device_mode. The protocol
// controls follow ops_.protocol(), while the combo shows record_.protocol.
void SettingsDlg::ShowCamera() {
  {
    std::scoped_lock lock(state_.image_lock);
    record_ = ConferenceRecord::Unpack(state_.records.conference);
  }
  for (int i = 0; i < kSettingsInputs; ++i) {
    preset_[i].spin->SetPos(std::clamp<int>(record_.presets[i], 1, CameraTemplates::kMaxPreset));
    address_[i].spin->SetPos(std::clamp<int>(record_.addresses[i], 1, 255));
  }
  panoramic_preset_.spin->SetPos(std::clamp<int>(record_.panoramic_preset, 1, CameraTemplates::kMaxPreset));
  panoramic_address_.spin->SetPos(std::clamp<int>(record_.panoramic_address, 1, 255));
  protocol_->setCurrentIndex(record_.protocol == 1 ? 1 : 0);
  response_.spin->SetPos(std::clamp<int>(record_.response, 0, 30));
  release_.spin->SetPos(std::clamp<int>(record_.release, 0, 100));
  ApplyMasterSlave();
  ApplyProtocol();
}

// --- Settings handlers ---------------------------------------------------------------------------------

void SettingsDlg::Send() {
  // Each change sends the whole settings_, not just the field that changed.
  if (!loading_) ops_.SendSettings(settings_);
}

// On a slave the output shows digital and is locked; on a master it is open again. The camera
// section is re-enabled to match before sending.
void SettingsDlg::OnDeviceMode() {
  SetDeviceMode(settings_, static_cast<uint8_t>(device_mode_->currentIndex()));
  if (settings_.device_mode == SystemSettings::kSlave) {
    output_->setCurrentIndex(1);
    output_->setEnabled(false);
  } else {
    output_->setEnabled(true);
  }
  if (ids_.camera) ApplyMasterSlave();
  Send();
}

void SettingsDlg::OnOutput() {
  const int chosen = output_->currentIndex();
  // Index 0 is analog here, the same value SystemSettings::kAnalog names.
  if (chosen == SystemSettings::kAnalog && settings_.device_mode == SystemSettings::kSlave) {
    // A slave cannot output analog: refuse rather than send a setting the device cannot use.
    output_->setCurrentIndex(-1);
    Message(kMsgSlaveAnalog);
    return;
  }
  settings_.output_selection = static_cast<uint8_t>(chosen);
  Send();
}

void SettingsDlg::OnReference() {
  settings_.reference = ReferenceFromLevel(reference_.spin->GetPos());
  Send();
}

// The new mode is stored first, so ShowModeSet shows that mode's set; the settings are then sent
// with the new mode.
void SettingsDlg::OnOperatingMode() {
  settings_.operating_mode = static_cast<uint8_t>(operating_mode_->currentIndex());
  ShowModeSet();
  Send();
}

void SettingsDlg::OnRename() {
  // The field is rewritten with the normalized name, so it shows exactly what is sent.
  const std::string name = NetworkNameToSend(network_name_->text().toStdString());
  network_name_->setText(QString::fromStdString(name));
  ops_.RenameNetwork(name);
}

// --- Camera section --------------------------------------------------------------------------------------

void SettingsDlg::ApplyMasterSlave() {
  const bool master = settings_.device_mode == SystemSettings::kMaster;
  for (const Num* n : {&panoramic_preset_, &panoramic_address_, &control_address_, &control_speed_,
                       &control_preset_, &response_, &release_}) {
    n->edit->setEnabled(master);
    n->spin->setEnabled(master);
  }
  protocol_->setEnabled(master);
  const bool pelco = ops_.protocol() == CameraProtocol::kPelcoD;
  for (int i = 0; i < 10; ++i) camera_buttons_[i]->setEnabled(master && (!kCameraButtons[i].pelco_only || pelco));
  UpdatePresetButtons();
}

// The ranges are set before the positions, so a position valid for the new protocol is not clamped
// to the old range. ApplyMasterSlave then runs again, because the protocol decides which camera
// buttons are enabled.
void SettingsDlg::ApplyProtocol() {
  const CameraProtocol p = ops_.protocol();
  CameraTemplates& frames = ops_.camera_frames();
  control_address_.spin->SetRange(1, CameraTemplates::MaxAddress(p));
  control_speed_.spin->SetRange(1, CameraTemplates::MaxSpeed(p));
  control_address_.spin->SetPos(frames.ShownAddress(p));
  control_speed_.spin->SetPos(frames.ShownSpeed(p));
  control_preset_.spin->SetPos(frames.ShownPreset(p));
  ops_.ApplyCameraProtocol();
  ApplyMasterSlave();
}

// Save and Load need a master and ops_'s permission.
void SettingsDlg::UpdatePresetButtons() {
  const bool master = settings_.device_mode == SystemSettings::kMaster;
  save_->setEnabled(master && ops_.preset_buttons().save);
  load_->setEnabled(master && ops_.preset_buttons().load);
}

void SettingsDlg::OnRecordField(const std::function<void(ConferenceRecord&)>& change) {
  {
    // The record as the console holds it now, not as the (clamped) fields show it.
    std::scoped_lock lock(state_.image_lock);
    record_ = ConferenceRecord::Unpack(state_.records.conference);
  }
  // The change applies to a fresh copy of the record, so only that one field differs from what the
  // console holds.
  change(record_);
  ops_.SetConferenceRecord(record_);
}

void SettingsDlg::OnProtocol() {
  const auto p = protocol_->currentIndex() == 1 ? CameraProtocol::kSonyVisca : CameraProtocol::kPelcoD;
  // When ops_ refuses the protocol, record_ and the control fields stay as they were.
  if (!ops_.SetCameraProtocol(p)) return;
  record_.protocol = static_cast<uint8_t>(p);
  ApplyProtocol();
}

void SettingsDlg::OnCameraButton(int id, int pressed) {
  // Any non-zero pressed value counts as a press; the preset buttons are refreshed only when ops_
  // reports a change.
  if (ops_.CameraButton(id, pressed != 0)) UpdatePresetButtons();
}

// --- Keys ------------------------------------------------------------------------------------------------

void SettingsDlg::done(int result) {
  // However the dialog closes, a value being typed is taken first and reaches the device.
  for (NumEdit* e : findChildren<NumEdit*>())
    if (e->field().Modified()) e->CommitTyped();
  // The typed values are committed before QDialog::done, so their handlers run while the dialog is
  // still open.
  QDialog::done(result);
}

// Returns true for Return, keypad Enter and Escape, and false for any other key, which is left for
// normal handling.
bool SettingsDlg::OnEnterOrEscape(int key) {
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (!enter && key != Qt::Key_Escape) return false;
  if (ids_.enter_closes) {
    if (enter)
      accept();
    else
      reject();
  } else {
    // The focus moves to the dialog, so a field being typed in takes its value; the dialog stays.
    setFocus(Qt::OtherFocusReason);
  }
  return true;
}

void SettingsDlg::keyPressEvent(QKeyEvent* event) {
  // Only keys that reach the dialog itself come here; keys aimed at its children are seen first in
  // eventFilter.
  if (OnEnterOrEscape(event->key())) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Runs for every child that existed when the constructor finished.
bool SettingsDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // A focused button takes Enter as a press, as on any desktop.
    if (auto* button = qobject_cast<QPushButton*>(watched); button && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      // The click is sent before OnEnterOrEscape sees the key, so Enter on a focused button never
      // closes or refocuses the dialog.
      button->click();
      return true;
    }
    // Seen before the controls: a numeric field would keep Enter to itself.
    if (OnEnterOrEscape(key)) return true;
  }
  // All other events, and any key that OnEnterOrEscape does not handle, go on to the watched
  // control as usual.
  return QDialog::eventFilter(watched, event);
}

}  // namespace zorvan
