/*
 * Builds and drives an editor panel for one input or output channel of the console. The Build*,
 * Add* and SetGraph calls create its widgets, and Finish must come last, because ApplyLocks
 * reaches the first band column, the delay, gain, polarity and crossover widgets and the first
 * dynamics field. LoadChannel and LoadBand copy the selected channel's record from the shared
 * state image into those widgets. Each edit handler writes the record under the image lock, then
 * updates the filter model, copies the changed bytes to linked channels through LinkRule, and asks
 * the console to redraw the curve.
 */
#include "ui/editors/channel_panel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QPainter>

#include <mutex>

#include "core/filters/channel_link.h"
#include "ui/console/console_app.h"
#include "ui/console/key_rules.h"
#include "ui/console/num_edit.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/editors/dynamics_view.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/com_height_box.h"
#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {

using Guard = std::scoped_lock<std::recursive_mutex>;

// Rows of a band column, in pixels from the panel's top.
constexpr int kColumnWidth = 54;
// Pixel tops of the band column rows; the slope list shares kRowBandwidth because it only shows
// when bandwidth and Q are hidden.
constexpr int kRowType = 4, kRowFreq = 26, kRowBandwidth = 46, kRowQ = 66, kRowGain = 86, kRowFader = 106,
              kRowOnOff = 198;
constexpr int kFieldHeight = 17;

// Hz limits used as spin ranges for band and crossover frequencies.
constexpr int kHighPassMin = 20, kFrequencyMax = 20000;

// Lets a band filter push a raw gain value to its column's fader through the GainFaderSink
// interface, so gain changes made inside the model move the slider.
class FaderSink : public GainFaderSink {
 public:
  explicit FaderSink(BitmapSlider* fader) : fader_(fader) {}
  void ShowGainRaw(int raw) override { fader_->SetPos(raw); }

 private:
  BitmapSlider* fader_;
};

// A type's list index is its stored type code, since LoadList selects the list by the record's
// type byte and OnBandType stores the selection.
std::vector<std::string> TypeTexts(UiLanguage lang) {
  return {EqTypeEditorText(0, lang), EqTypeEditorText(1, lang), EqTypeEditorText(2, lang)};
}
// The selected index, 0 or 1, is the byte stored in the band's shelf slope field.
const std::vector<std::string> kShelfSlopes = {"6dB", "12dB"};

}  // namespace

// --- Band column -------------------------------------------------------------------------------------------

bool EqBandColumn::ShowType(int t) {
  // A type outside kPeaking..kHighShelf leaves every widget as it was and reports false, so
  // callers skip loading the type-specific fields.
  if (t < kPeaking || t > kHighShelf) return false;
  const bool peaking = t == kPeaking;
  // The frequency range is set before any value is loaded, so a shelf frequency on the wrong side
  // of kShelfSplit is refused by SetPos instead of being shown.
  if (t == kPeaking) freq.spin->SetRange(kHighPassMin, kFrequencyMax);
  if (t == kLowShelf) freq.spin->SetRange(kHighPassMin, kShelfSplit);
  if (t == kHighShelf) freq.spin->SetRange(kShelfSplit, kFrequencyMax);
  // Peaking bands edit bandwidth and Q, while shelves edit only the slope, which sits in the
  // bandwidth row.
  for (QWidget* w : std::initializer_list<QWidget*>{bw.edit, bw.spin, q.edit, q.spin}) w->setVisible(peaking);
  slope->setVisible(!peaking);
  return true;
}

// --- Set-up ------------------------------------------------------------------------------------------------

ChannelPanel::ChannelPanel(ConsoleApp& app, CZorvanDlg& console, const PanelTable& table, QWidget* parent)
    : QWidget(parent), app_(app), console_(console), state_(app.state()), skin_(app.skin()), table_(table) {
  setObjectName(QString::number(table.dialog_id));
  // Without a parent, the size comes from the table's dialog units converted to pixels.
  const QSize size = parent ? parent->size() : dlu::Size(table.dialog_units.width(), table.dialog_units.height());
  setGeometry(QRect(QPoint(0, 0), size));
  // fit_ maps dialog-unit coordinates from the table to pixels for this size, and every column x
  // position goes through it.
  fit_ = dlu::Fit(table.dialog_units, size);
  setFocusPolicy(Qt::ClickFocus);
  // paintEvent fills the whole rect with the background colour first, so Qt need not clear it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The narrow lists keep their whole entry ("Parameter", "Link_Ril") beside a slim arrow.
  setStyleSheet("QComboBox { padding: 0px 0px 0px 1px; } QComboBox::drop-down { width: 7px; }");
  // The filter is installed on the whole application, so eventFilter sees events meant for child
  // widgets before they do; the destructor removes it.
  qApp->installEventFilter(this);
}

// The models outlive the panel, so each band filter drops its fader sink; the fader_sinks_ that
// own those sinks are destroyed with the panel.
ChannelPanel::~ChannelPanel() {
  qApp->removeEventFilter(this);
  for (int ch = 0; ch < kChannels; ++ch)
    for (int b = 0; b < std::min(static_cast<int>(columns_.size()), Model(ch).BandCount()); ++b)
      Model(ch).At(b).SetGainFader(nullptr);
}

// Builds a NumEdit and its spin buddy and places both in r. handler runs both when typing is
// committed and when the spin changes, so every caller reacts the same way to either input.
NumPair ChannelPanel::MakeNum(int field, int spin, QRect r, int kind, double scale, double offset, int minimum,
                              int maximum, std::function<void()> handler) {
  NumPair p;
  p.edit = new NumEdit(this);
  p.edit->setObjectName(QString::number(field));
  p.edit->setFont(SkinFactory::Font(11));
  p.edit->SetScale(scale);
  p.edit->SetOffset(offset);
  p.edit->SetKind(kind);
  p.spin = new NumSpinButton(this);
  p.spin->setObjectName(QString::number(spin));
  p.spin->SetBuddy(p.edit);
  p.spin->PlaceWithBuddy(r);
  p.spin->SetRange(minimum, maximum);
  // The out-of-range message uses the same text for both languages.
  connect(p.edit, &NumEdit::outOfRange, this, [this] { Message(TwinText{kMsgOutOfRange, kMsgOutOfRange}); });
  if (handler) {
    connect(p.edit, &NumEdit::committed, this, handler);
    connect(p.spin, &NumSpinButton::changed, this, handler);
  }
  return p;
}

// The button takes the current language's skin; ApplyLanguage reskins only the polarity button.
BitButton* ChannelPanel::MakeButton(int id, QPoint at) {
  auto* b = new BitButton(this);
  b->setObjectName(QString::number(id));
  b->SetSkin(&skin_, static_cast<int>(Language()));
  b->move(at);
  return b;
}

QRect ChannelPanel::FieldRect(QPoint at, int width) const { return {at.x(), at.y(), width, kFieldHeight}; }

// Creates one column per band at fit_.X(first_x + step * b); for example, with first_x 40 and step
// 60, band 2 sits at fit_.X(160). Afterwards it adds the bypass button, the framing section and
// the row captions to the left of the first column.
void ChannelPanel::BuildBands(double first_x, double step) {
  const BandIds& id = table_.band_ids;
  columns_.resize(static_cast<size_t>(table_.bands));
  for (int b = 0; b < table_.bands; ++b) {
    EqBandColumn& c = columns_[static_cast<size_t>(b)];
    const int x = fit_.X(first_x + step * b);
    c.type = new ComHeightBox(this);
    c.type->setObjectName(QString::number(id.type + b));
    c.type->setFont(SkinFactory::Font(9));
    // The type list is at least kColumnWidth wide, or the step in pixels less a 3-pixel gap if
    // that is wider.
    c.type->setGeometry(x, kRowType, std::max(kColumnWidth, fit_.X(step) - 3), 18);
    c.type->SetItemHeight(12);
    // It is filled with the Chinese texts for now; ApplyLanguage calls ApplyLocks(false), and
    // LockList then refills the list in the current language.
    for (const std::string& t : TypeTexts(UiLanguage::kChinese)) c.type->addItem(QString::fromStdString(t));
    connect(c.type, &QComboBox::activated, this, [this, b](int) { OnBandType(b); });

    c.freq = MakeNum(id.freq + b, id.freq_spin + b, FieldRect({x, kRowFreq}, kColumnWidth), kNumFrequency, 0, 0,
                     kHighPassMin, kFrequencyMax, [this, b] { OnBandFrequency(b); });
    // Bandwidth and Q both edit the band's single bandwidth field, so OnBandwidth mirrors each
    // into the other.
    c.bw = MakeNum(id.bw + b, id.bw_spin + b, FieldRect({x, kRowBandwidth}, kColumnWidth), kNumBandwidth, 0.01, 0, 0,
                   kBandwidthMaxCode, [this, b] { OnBandwidth(b, false); });
    c.q = MakeNum(id.q + b, id.q_spin + b, FieldRect({x, kRowQ}, kColumnWidth), kNumQ, 0.01, 0, 0, kBandwidthMaxCode,
                  [this, b] { OnBandwidth(b, true); });
    c.slope = new ComHeightBox(this);
    c.slope->setObjectName(QString::number(id.slope + b));
    c.slope->setFont(SkinFactory::Font(11));
    c.slope->setGeometry(x, kRowBandwidth, kColumnWidth, 18);
    c.slope->SetItemHeight(12);
    for (const std::string& t : kShelfSlopes) c.slope->addItem(QString::fromStdString(t));
    c.slope->hide();
    // A shelf slope change recalculates this band and the same band of each linked channel, then
    // redraws every curve.
    connect(c.slope, &QComboBox::activated, this, [this, b](int) {
      const int v = columns_[static_cast<size_t>(b)].slope->GetSelection();
      if (v < 0) return;
      Put8(BandOffset(b) + eq_field::kShelfSlope, v);
      Model().At(b).Recalculate(false);
      LinkRule(BandOffset(b) + eq_field::kShelfSlope, 1, [this, b](int i) { Model(i).At(b).Recalculate(false); });
      RedrawCurve(-1);
    });
    // The gain spin and the fader share the raw range 0..600, so either can take the other's
    // position directly.
    c.gain = MakeNum(id.gain + b, id.gain_spin + b, FieldRect({x, kRowGain}, kColumnWidth), kNumLevel, 0.1, 40, 0,
                     600, [this, b] { OnBandGain(b, false); });

    c.fader = new BitmapSlider(this);
    c.fader->setObjectName(QString::number(id.fader + b));
    c.fader->SetSkin(&skin_, static_cast<int>(Language()));
    c.fader->SetChannelImage(table_.band_fader_image + b);
    c.fader->SetKnobImage(table_.band_knob, table_.band_knob_active);
    const int* m = table_.band_fader_margins;
    c.fader->SetMargins(m[0], m[1], m[2], m[3]);
    c.fader->SetRange(0, 600);
    c.fader->move(x + (kColumnWidth - c.fader->width()) / 2, kRowFader);
    connect(c.fader, &BitmapSlider::moving, this, [this, b](int) { OnBandGain(b, true); });
    connect(c.fader, &BitmapSlider::released, this, [this, b](int) { OnBandGain(b, true); });
    // fader_sinks_ owns the sink, and the column keeps only a raw pointer for LoadBand to hand to
    // the model.
    fader_sinks_.push_back(std::make_unique<FaderSink>(c.fader));
    c.fader_sink = fader_sinks_.back().get();

    c.onoff = MakeButton(id.onoff + b, {});
    // Six image ids per band, each offset by the band number.
    c.onoff->SetImages(3260 + b, 3270 + b, 3280 + b, 3290 + b, 3300 + b, 3310 + b);
    c.onoff->move(x + (kColumnWidth - c.onoff->sizeHint().width()) / 2, kRowOnOff);
    connect(c.onoff, &BitButton::clicked, this, [this, b] { OnBandOnOff(b); });
  }
  bypass_ = MakeButton(1093, {3, kRowOnOff - 2});
  bypass_->SetImages(3250, 3251, 3252, 3253, 3254, 3255);
  connect(bypass_, &BitButton::clicked, this, &ChannelPanel::OnBypass);

  // Captions use the strip from x 4 up to 4 pixels before the first column.
  const int left = fit_.X(first_x) - 4;
  // The section frames everything from the left edge to the right edge of the last column.
  const QRect area(2, 1, fit_.X(first_x + step * table_.bands) - 2, height() - 2);
  AddSection(area, {});
  const std::pair<int, TwinText> rows[] = {{kRowType, {"类型", "Type"}},
                                           {kRowFreq, {"频率(Hz)", "Freq(Hz)"}},
                                           {kRowBandwidth, {"带宽/斜率", "BW/Slope"}},
                                           {kRowQ, {"Q值", "Q"}},
                                           {kRowGain, {"增益(dB)", "Gain(dB)"}},
                                           {kRowFader + 34, {"电平", "Level"}}};
  for (const auto& [y, text] : rows) AddCaption(QRect(4, y, left - 4, kFieldHeight), text, Qt::AlignLeft | Qt::AlignVCenter);
  AddCaption(QRect(4, kRowOnOff - 18, left - 4, 14), {"均衡直通", "EQ Bypass"}, Qt::AlignLeft | Qt::AlignVCenter, 10);
}

// The three fields show one record value, the delay, in ms, metres and feet; OnDelay copies the
// raw value into the other two.
void ChannelPanel::BuildDelay(const QPoint (&at)[3], int field_width) {
  const int kinds[3] = {kNumDelayMs, kNumDelayMetres, kNumDelayFeet};
  const TwinText units[3] = {{"ms", "ms"}, {"米", "m"}, {"英尺", "ft"}};
  for (int k = 0; k < 3; ++k) {
    delay_[static_cast<size_t>(k)] =
        MakeNum(table_.delay_fields[k], table_.delay_spins[k], FieldRect(at[k], field_width), kinds[k], 0, 0, 0,
                kDelayMaxCode, [this, k] { OnDelay(k); });
    AddCaption(QRect(at[k].x() + field_width + 1, at[k].y(), 24, kFieldHeight), units[k],
               Qt::AlignLeft | Qt::AlignVCenter, 10);
  }
  AddCaptionAbove(delay_[0].edit, {"延时", "Delay"}, field_width);
}

// The indicator is created disabled and only mirrors the polarity state, which OnPolarity and
// LoadChannel set on both buttons.
void ChannelPanel::BuildPolarity(QPoint button, QPoint indicator) {
  polarity_ = MakeButton(table_.polarity, button);
  polarity_->SetDisabledImages(228, 228);
  connect(polarity_, &BitButton::clicked, this, &ChannelPanel::OnPolarity);
  indicator_ = MakeButton(table_.polarity_indicator, indicator);
  indicator_->SetDisabledImages(table_.indicator_unchecked, table_.indicator_checked);
  indicator_->setEnabled(false);
  AddCaptionAbove(polarity_, {"极性", "Polarity"}, 64);
}

void ChannelPanel::BuildGain(QPoint fader, QPoint field) {
  gain_fader_ = new BitmapSlider(this);
  gain_fader_->setObjectName(QString::number(table_.gain_fader));
  gain_fader_->SetSkin(&skin_, static_cast<int>(Language()));
  gain_fader_->SetChannelImage(table_.gain_fader_image);
  gain_fader_->SetKnobImage(table_.gain_knob, table_.gain_knob_active);
  gain_fader_->SetMargins(30, 0, 0, 0);
  // The fader and the gain spin share the raw range 0..420, and OnGain mirrors each into the
  // other.
  gain_fader_->SetRange(0, 420);
  gain_fader_->move(fader);
  connect(gain_fader_, &BitmapSlider::moving, this, [this](int) { OnGain(true); });
  connect(gain_fader_, &BitmapSlider::released, this, [this](int) { OnGain(true); });
  gain_ = MakeNum(table_.gain_field, table_.gain_spin, FieldRect(field, 52), kNumLevel, 0.1, 30, 0, 420,
                  [this] { OnGain(false); });
  AddCaptionAbove(gain_fader_, {"增益(dB)", "Gain(dB)"}, 60);
}

// Registers a list whose selected index is stored as one byte at offset; LoadChannel reloads every
// registered list. A crossover_index below 0 means a change is only copied to linked channels,
// with no filter recalculation or redraw.
ComHeightBox* ChannelPanel::AddByteList(int id, QRect r, int offset, int crossover_index) {
  auto* list = new ComHeightBox(this);
  list->setObjectName(QString::number(id));
  list->setFont(SkinFactory::Font(10));
  list->setGeometry(r);
  list->SetItemHeight(12);
  byte_lists_.push_back({list, offset});
  connect(list, &QComboBox::activated, this,
          [this, list, offset, crossover_index](int) { OnByteList(list, offset, crossover_index); });
  return list;
}

ComHeightBox* ChannelPanel::AddSlopeList(int id, QRect r, int offset, int crossover_index) {
  ComHeightBox* list = AddByteList(id, r, offset, crossover_index);
  // Seven slopes; the stored byte is the index, so 0 means 12 and 6 means 48.
  for (const char* t : {"12", "18", "24", "30", "36", "42", "48"}) list->addItem(t);
  // xover_lists_ is hidden as a group when the crossover lock applies.
  xover_lists_.push_back(list);
  AddCaptionAbove(list, {"斜率(dB/Oct)", "Slope(dB/Oct)"});
  return list;
}

void ChannelPanel::BuildCrossover(QPoint hp, QPoint lp) {
  hp_ = MakeNum(table_.hp_field, table_.hp_spin, FieldRect(hp, 58), kNumFrequency, 0, 0, kHighPassMin, kFrequencyMax,
                [this] { OnCrossoverFrequency(true); });
  lp_ = MakeNum(table_.lp_field, table_.lp_spin, FieldRect(lp, 58), kNumFrequency, 0, 0, kHighPassMin, kFrequencyMax,
                [this] { OnCrossoverFrequency(false); });
  AddCaptionAbove(hp_.edit, {"高通(Hz)", "HPF(Hz)"}, 58);
  AddCaptionAbove(lp_.edit, {"低通(Hz)", "LPF(Hz)"}, 58);
}

void ChannelPanel::SetGraph(DynamicsView* graph) {
  graph_ = graph;
  // Each time the graph edits a registered dynamics offset, its bytes go to linked channels: one
  // byte for ratio and byte fields, two otherwise.
  graph_->SetLinkRule([this](int offset) {
    for (const DynField& d : dynamics_)
      if (d.offset == offset) LinkRule(offset, d.map == DynMap::kRatio || d.map == DynMap::kByte ? 1 : 2);
  });
}

// Registers a dynamics field. SetGraph must come first, otherwise redraw or ratio spins are not
// attached to the graph.
NumPair ChannelPanel::AddDynamics(int field, int spin, QPoint at, int offset, DynMap map, bool redraw, int kind,
                                  double scale, double offset_value, int minimum, int maximum, bool read_only) {
  // The handler captures the index, not a reference, because push_back may move the entries of
  // dynamics_.
  const size_t i = dynamics_.size();
  NumPair p = MakeNum(field, spin, FieldRect(at, 56), kind, scale, offset_value, minimum, maximum,
                      [this, i] { OnDynamics(i); });
  if (read_only) p.edit->setReadOnly(true);
  dynamics_.push_back({offset, map, redraw, p});
  if (graph_ && (redraw || map == DynMap::kRatio)) graph_->AttachSpin(offset, p.spin);
  return p;
}

void ChannelPanel::AddDynamicsFields(std::initializer_list<DynamicsField> fields, int caption_width) {
  for (const DynamicsField& f : fields) {
    const NumPair p = AddDynamics(f.field, f.spin, f.at, f.offset, f.map, f.redraw, f.kind, f.scale, f.offset_value,
                                  f.minimum, f.maximum, f.read_only);
    AddCaptionAbove(p.edit, f.caption, caption_width);
  }
}

void ChannelPanel::Finish() {
  // graph_ must already be set; ApplyLanguage also applies all locks and sets the list texts.
  graph_->LayOut();
  ApplyLanguage();
}

// --- Captions and painting --------------------------------------------------------------------------------

void ChannelPanel::AddCaption(QRect r, TwinText text, int flags, int pixel_size) {
  captions_.push_back({r, text, flags, pixel_size});
}

void ChannelPanel::AddCaptionAbove(QWidget* w, TwinText text, int width) {
  const QRect g = w->geometry();
  // The caption sits 14 pixels above the widget, 13 high, and extends 2 pixels past each side;
  // width 0 means the widget's own width.
  AddCaption(QRect(g.x() - 2, g.y() - 14, (width ? width : g.width()) + 4, 13), text, Qt::AlignLeft | Qt::AlignBottom,
             10);
}

void ChannelPanel::AddSection(QRect r, TwinText title) { sections_.push_back({r, title}); }

void ChannelPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int lang = static_cast<int>(Language());
  p.fillRect(rect(), SkinFactory::Colour(SkinColour::kBackground));
  zoom::Begin(p, this);
  for (const auto& [r, title] : sections_) SkinFactory::DrawPanel(p, r, QString::fromUtf8(title.Pick(Language())), lang);
  for (const Caption& c : captions_) {
    // A caption never runs past its place: a long text gets a smaller face.
    const QString text = QString::fromUtf8(c.text.Pick(Language()));
    int size = c.pixel_size;
    // The face shrinks one pixel at a time but never below 7. A 10-pixel caption still too wide at
    // 8 is drawn at 7 even if it overflows.
    while (size > 7 && QFontMetrics(SkinFactory::Font(size, false, lang)).horizontalAdvance(text) > c.r.width())
      --size;
    SkinFactory::DrawCaption(p, c.r, text, lang, c.flags, size);
  }
}

// --- Helpers -----------------------------------------------------------------------------------------------

int ChannelPanel::Selected() const {
  // The console keeps separate input and output selections, and the panel's region picks which one
  // it edits.
  return table_.region == Region::kInput ? console_.selection().input : console_.selection().output;
}

// Points into the shared image without taking the lock; only the Put helpers and LinkRule lock
// around their writes.
uint8_t* ChannelPanel::Record() const { return state_.image.Record(table_.region, Selected()); }

void ChannelPanel::Put8(int offset, int v) {
  Guard g(state_.image_lock);
  // Only the low byte of v is stored.
  Record()[offset] = static_cast<uint8_t>(v);
}

void ChannelPanel::Put16(int offset, int v) {
  Guard g(state_.image_lock);
  PutI16(Record() + offset, v);
}

CKTVEQ& ChannelPanel::Model(int channel) const { return app_.models().Model(table_.region, channel); }

// Band blocks follow each other, kBlockSize bytes apart, from the region's EQ base.
int ChannelPanel::BandOffset(int b) const {
  return (table_.region == Region::kInput ? in_field::kEq : out_field::kEq) + kBlockSize * b;
}

int ChannelPanel::XoverOffset() const {
  return table_.region == Region::kInput ? in_field::kCrossover : out_field::kCrossover;
}

// Copies bytes [offset, offset + length) of the selected record into every linked channel while
// holding the lock. follow_up then runs for each linked channel index after the lock is released.
void ChannelPanel::LinkRule(int offset, int length, const std::function<void(int)>& follow_up) {
  std::vector<int> linked;
  {
    Guard g(state_.image_lock);
    linked = CopyToLinked(state_.image, table_.region, Selected(), offset, length);
  }
  if (follow_up)
    for (int i : linked) follow_up(i);
}

void ChannelPanel::LoadSpin(NumSpinButton* spin, int value) {
  // A value the spin refuses, such as one outside its current range, is reported instead of shown.
  if (!spin->SetPos(value)) Message(kMsgSetPosError);
}

void ChannelPanel::LoadList(QComboBox* list, int index) {
  auto* box = qobject_cast<ComHeightBox*>(list);
  // A locked list shows the lock text, so the index is only remembered; LockList restores it on
  // unlock.
  if (box && box->IsLocked()) {
    box->Remember(index);
    return;
  }
  // An index the list does not have clears the selection, for example a type byte of 5 in a
  // three-entry list.
  if (index < 0 || index >= list->count()) index = -1;
  if (box) {
    box->Select(index);
  } else {
    list->setCurrentIndex(index);
  }
}

// Unlocking clears and refills the list with texts, then selects the remembered index, or the
// current one if the list was not locked.
void ChannelPanel::LockList(ComHeightBox* list, bool locked, const std::vector<std::string>& texts) {
  if (locked) {
    list->Lock(true, LockText());
    return;
  }
  const int keep = list->IsLocked() ? list->Remembered() : list->currentIndex();
  list->clear();
  for (const std::string& t : texts) list->addItem(QString::fromStdString(t));
  list->Remember(keep);
  list->Lock(false, LockText());
}

void ChannelPanel::Message(const TwinText& text) { console_.ShowMessage(text); }

void ChannelPanel::RedrawCurve(int band) { console_.RedrawGraph(band); }

QString ChannelPanel::LockText() const { return QString::fromUtf8(kLockedFieldCaption.Pick(Language())); }

// With only_changes set, nothing happens when test is already enabled while unlocked, or already
// disabled while locked. A false only_changes always reapplies the group.
void ChannelPanel::LockGroup(int flag, QWidget* test, bool only_changes, const std::function<void(bool)>& apply) {
  const bool locked = IsLocked(state_.locks, flag);
  if (only_changes && test->isEnabledTo(this) != locked) return;
  apply(locked);
}

// --- Console operations ------------------------------------------------------------------------------------

void ChannelPanel::LoadChannel() {
  const uint8_t* r = Record();
  // Loads bands first, because each LoadBand attaches its fader sink and the bypass check then
  // reads the whole model's silence.
  for (int b = 0; b < table_.bands; ++b) LoadBand(b, r);
  bypass_->SetCheck(Model().AllSilent() ? 1 : 0);
  const int xo = XoverOffset();
  LoadSpin(hp_.spin, GetI16(r + xo + xover_field::kLoFreq));
  LoadSpin(lp_.spin, GetI16(r + xo + xover_field::kHiFreq));
  for (const ByteList& l : byte_lists_) LoadList(l.list, r[l.offset]);
  // The three delay fields load the same raw value, each showing it in its own unit.
  for (const NumPair& d : delay_) LoadSpin(d.spin, GetI16(r + in_field::kDelay));
  const int gain = GetI16(r + in_field::kGain);
  LoadSpin(gain_.spin, gain);
  gain_fader_->SetPos(gain);
  const int polarity = r[in_field::kPolarity] != 0 ? 1 : 0;
  polarity_->SetCheck(polarity);
  indicator_->SetCheck(polarity);
  // Each map turns the record value into the spin's value: release codes go through
  // ReleaseSpinValue, and ratio codes are normalised before display.
  for (const DynField& d : dynamics_) {
    switch (d.map) {
      case DynMap::kPlain:
        LoadSpin(d.pair.spin, GetI16(r + d.offset));
        break;
      case DynMap::kByte:
        LoadSpin(d.pair.spin, r[d.offset]);
        break;
      case DynMap::kRelease:
        LoadSpin(d.pair.spin, ReleaseSpinValue(GetI16(r + d.offset)));
        break;
      case DynMap::kRatio:
        LoadSpin(d.pair.spin, NormaliseRatio(r[d.offset]));
        break;
    }
  }
  // LoadOwn lets the region-specific part load its own fields before the graph is bound to the
  // selected channel.
  LoadOwn(r);
  graph_->Bind(Selected());
}

void ChannelPanel::LoadBand(int b, const uint8_t* record) {
  EqBandColumn& c = columns_[static_cast<size_t>(b)];
  CFilter& f = Model().At(b);
  // The fader sink is attached on every load, so the model moves the fader of this panel's column.
  f.SetGainFader(c.fader_sink);
  const uint8_t* band = record + BandOffset(b);
  const int t = band[eq_field::kType];
  // Bandwidth and Q load the same raw field; the slope loads only for shelves. The type list is
  // loaded even when ShowType refuses, and then it shows no selection.
  if (c.ShowType(t)) {
    if (t == kPeaking) {
      LoadSpin(c.bw.spin, GetI16(band + eq_field::kBandwidth));
      LoadSpin(c.q.spin, GetI16(band + eq_field::kBandwidth));
    } else {
      LoadList(c.slope, band[eq_field::kShelfSlope]);
    }
  }
  LoadList(c.type, t);
  LoadSpin(c.freq.spin, GetI16(band + eq_field::kFreq));
  const int gain = GetI16(band + eq_field::kGain);
  LoadSpin(c.gain.spin, gain);
  c.fader->SetPos(gain);
  c.onoff->SetCheck(f.IsSilent() ? 1 : 0);
}

// Ignored unless the console's selection kind matches the panel's region. SetPos is called
// directly, so a refused value is not reported.
void ChannelPanel::SyncGain() {
  const ChannelSelection::Kind kind =
      table_.region == Region::kInput ? ChannelSelection::kInput : ChannelSelection::kOutput;
  if (console_.selection().kind != kind) return;
  const int gain = GetI16(Record() + in_field::kGain);
  gain_.spin->SetPos(gain);
  gain_fader_->SetPos(gain);
}

// Reloads one filter after the model changed it elsewhere. Filters of type above kLowPass are
// skipped, and so are indices outside the model.
void ChannelPanel::RefreshFilter(int index) {
  CKTVEQ& k = Model();
  if (index < 0 || index >= k.Count()) return;
  const int type = k.At(index).GetType();
  if (type > kLowPass) return;
  const uint8_t* r = Record();
  if (type == kHighPass || type == kLowPass) {
    const int xo = XoverOffset();
    LoadSpin(type == kHighPass ? hp_.spin : lp_.spin,
             GetI16(r + xo + (type == kHighPass ? xover_field::kLoFreq : xover_field::kHiFreq)));
    // Both crossover frequencies are copied to linked channels, and the second copy reattaches
    // each linked model's high- and low-pass filters to its record.
    LinkRule(xo + xover_field::kLoFreq, 2);
    LinkRule(xo + xover_field::kHiFreq, 2, [this, xo](int i) {
      uint8_t* ri = state_.image.Record(table_.region, i);
      Model(i).HighPassFilter().AttachCrossover(ri + xo);
      Model(i).LowPassFilter().AttachCrossover(ri + xo);
    });
  } else if (index < table_.bands) {
    EqBandColumn& c = columns_[static_cast<size_t>(index)];
    const uint8_t* band = r + BandOffset(index);
    LoadSpin(c.freq.spin, GetI16(band + eq_field::kFreq));
    LoadSpin(c.bw.spin, GetI16(band + eq_field::kBandwidth));
    LoadSpin(c.q.spin, GetI16(band + eq_field::kBandwidth));
    LoadSpin(c.gain.spin, GetI16(band + eq_field::kGain));
    c.fader->SetPos(GetI16(band + eq_field::kGain));
    ShowBandState(index);
    // The whole band block is copied to linked channels, and each linked filter is reattached to
    // its own block.
    LinkRule(BandOffset(index), kBlockSize, [this, index](int i) {
      Model(i).At(index).AttachBand(state_.image.Record(table_.region, i) + BandOffset(index));
    });
  }
  RedrawCurve(index);
}

// only is passed as only_changes, so a true value touches just the groups whose lock flag differs
// from their widgets. LockOwn handles the region-specific groups.
void ChannelPanel::ApplyLocks(bool only) {
  LockGroup(table_.lock_delay, delay_[0].spin, only, [this](bool l) {
    for (const NumPair& d : delay_) d.spin->SetLocked(l);
  });
  LockGroup(table_.lock_gain, gain_.spin, only, [this](bool l) {
    gain_.spin->SetLocked(l);
    gain_fader_->Lock(l);
  });
  LockGroup(table_.lock_polarity, polarity_, only, [this](bool l) {
    polarity_->setEnabled(!l);
    indicator_->setVisible(!l);
  });
  LockGroup(table_.lock_dynamics, dynamics_.front().pair.spin, only, [this](bool l) {
    for (const DynField& d : dynamics_) d.pair.spin->SetLocked(l);
    graph_->Redraw();
  });
  // When unlocked, the type and slope lists are refilled in the current language, and this is how
  // they leave the constructor's Chinese texts.
  LockGroup(table_.lock_eq, columns_.front().freq.spin, only, [this](bool l) {
    bypass_->setVisible(!l);
    for (EqBandColumn& c : columns_) {
      LockList(c.type, l, TypeTexts(Language()));
      LockList(c.slope, l, kShelfSlopes);
      for (const NumPair& p : {c.freq, c.bw, c.q, c.gain}) p.spin->SetLocked(l);
      c.fader->Lock(l);
      c.onoff->setVisible(!l);
    }
  });
  LockGroup(table_.lock_xover, hp_.spin, only, [this](bool l) {
    hp_.spin->SetLocked(l);
    lp_.spin->SetLocked(l);
    for (QComboBox* list : xover_lists_) list->setVisible(!l);
  });
  LockOwn(only);
}

void ChannelPanel::ApplyLanguage() {
  const UiLanguage lang = Language();
  const int l = static_cast<int>(lang);
  // The polarity button carries text in its images, so each language has its own set of six.
  polarity_->SetSkin(&skin_, l);
  if (lang == UiLanguage::kChinese) {
    polarity_->SetImages(3423, 3425, 3424, 3420, 3422, 3421);
  } else {
    polarity_->SetImages(6263, 6265, 6264, 6260, 6262, 6261);
  }
  for (NumEdit* e : findChildren<NumEdit*>()) e->SetLanguage(lang);
  LanguageOwn();
  // false forces every lock group to reapply, which rebuilds the lock texts and list entries in
  // the new language.
  ApplyLocks(false);
  update();
}

// --- Band edits --------------------------------------------------------------------------------------------

void ChannelPanel::ShowBandState(int b) {
  // Each column's on/off check shows the band's silence, and the bypass check is set only when
  // every band is silent.
  columns_[static_cast<size_t>(b)].onoff->SetCheck(Model().At(b).IsSilent() ? 1 : 0);
  bypass_->SetCheck(Model().AllSilent() ? 1 : 0);
}

void ChannelPanel::OnBandFrequency(int b) {
  const int v = columns_[static_cast<size_t>(b)].freq.spin->GetPos();
  Put16(BandOffset(b) + eq_field::kFreq, v);
  // Recalculate(true) is used for frequency and bandwidth changes; gain, type and slope changes
  // use false.
  Model().At(b).Recalculate(true);
  LinkRule(BandOffset(b) + eq_field::kFreq, 2, [this, b](int i) { Model(i).At(b).Recalculate(true); });
  ShowBandState(b);
  RedrawCurve(b);
}

void ChannelPanel::OnBandwidth(int b, bool from_q) {
  EqBandColumn& c = columns_[static_cast<size_t>(b)];
  // Bandwidth and Q share one raw value, so the spin that was not edited is set to match.
  const int v = (from_q ? c.q : c.bw).spin->GetPos();
  (from_q ? c.bw : c.q).spin->SetPos(v);
  {
    Guard g(state_.image_lock);
    // The model's raw setter runs under the image lock, and LinkRule then copies the record's two
    // bandwidth bytes to linked channels.
    Model().At(b).SetBandwidthRaw(v);
  }
  Model().At(b).Recalculate(true);
  LinkRule(BandOffset(b) + eq_field::kBandwidth, 2, [this, b](int i) { Model(i).At(b).Recalculate(true); });
  RedrawCurve(b);
}

void ChannelPanel::OnBandGain(int b, bool from_fader) {
  EqBandColumn& c = columns_[static_cast<size_t>(b)];
  // The source that changed sets the other: a fader move updates the spin and a spin change moves
  // the fader.
  const int v = from_fader ? c.fader->GetPos() : c.gain.spin->GetPos();
  if (from_fader) {
    c.gain.spin->SetPos(v);
  } else {
    c.fader->SetPos(v);
  }
  CFilter& f = Model().At(b);
  {
    Guard g(state_.image_lock);
    f.SetGainRaw(v);
  }
  // A gain change can make the band silent or audible, so the checks are refreshed.
  ShowBandState(b);
  f.Recalculate(false);
  // Linked filters get the raw gain directly as well as the copied bytes before they recalculate.
  LinkRule(BandOffset(b) + eq_field::kGain, 2, [this, b, v](int i) {
    Model(i).At(b).SetGainRaw(v);
    Model(i).At(b).Recalculate(false);
  });
  RedrawCurve(b);
}

void ChannelPanel::OnBandOnOff(int b) {
  EqBandColumn& c = columns_[static_cast<size_t>(b)];
  // The band is turned off when the button is unchecked.
  const bool checked = c.onoff->GetCheck() != 0;
  CFilter& f = Model().At(b);
  {
    Guard g(state_.image_lock);
    f.SetBandOff(!checked);
  }
  const bool silent = f.IsSilent();
  // Gain is read back from the record after SetBandOff, so the fader and spin show whatever the
  // model stored.
  const int gain = GetI16(Record() + BandOffset(b) + eq_field::kGain);
  c.fader->SetPos(gain);
  c.gain.spin->SetPos(gain);
  ShowBandState(b);
  f.Recalculate(false);
  // Linked channels take this band's resulting silence rather than the button state, each change
  // under its own lock.
  for (int i : LinkedChannels(state_.image, table_.region, Selected())) {
    Guard g(state_.image_lock);
    Model(i).At(b).SetBandOff(silent);
    Model(i).At(b).Recalculate(false);
  }
  RedrawCurve(b);
}

void ChannelPanel::OnBandType(int b) {
  EqBandColumn& c = columns_[static_cast<size_t>(b)];
  const int t = c.type->GetSelection();
  const uint8_t* band = Record() + BandOffset(b);
  // No selection, or the type already stored, does nothing.
  if (t < 0 || t == band[eq_field::kType]) return;
  CFilter& f = Model().At(b);
  {
    Guard g(state_.image_lock);
    f.SetType(t);
  }
  // The widgets change with the type, so the type-specific fields and the frequency are reloaded
  // for the new range.
  c.ShowType(t);
  if (t == kPeaking) {
    LoadSpin(c.bw.spin, GetI16(band + eq_field::kBandwidth));
    LoadSpin(c.q.spin, GetI16(band + eq_field::kBandwidth));
  } else {
    LoadList(c.slope, band[eq_field::kShelfSlope]);
  }
  LoadSpin(c.freq.spin, GetI16(band + eq_field::kFreq));
  f.Recalculate(false);
  for (int i : LinkedChannels(state_.image, table_.region, Selected())) {
    Guard g(state_.image_lock);
    Model(i).At(b).SetType(t);
    Model(i).At(b).Recalculate(false);
  }
  // A type change can alter any part of the overall curve, so all of it is redrawn.
  RedrawCurve(-1);
}

void ChannelPanel::OnBypass() {
  // on is 1 when the button is unchecked as the click is handled, else 0; the check is then set
  // from the model.
  const int on = bypass_->GetCheck() != 0 ? 0 : 1;
  {
    Guard g(state_.image_lock);
    Model().SetBypassAll(on);
    // The selected channel and each linked one are set under a single lock.
    for (int i : LinkedChannels(state_.image, table_.region, Selected())) Model(i).SetBypassAll(on);
  }
  bypass_->SetCheck(Model().AllSilent() ? 1 : 0);
  const uint8_t* r = Record();
  // Bypass can change every band's silence and stored gain, so each column reloads from the
  // record.
  for (int b = 0; b < table_.bands; ++b) {
    EqBandColumn& c = columns_[static_cast<size_t>(b)];
    const int gain = GetI16(r + BandOffset(b) + eq_field::kGain);
    c.onoff->SetCheck(Model().At(b).IsSilent() ? 1 : 0);
    c.gain.spin->SetPos(gain);
    c.fader->SetPos(gain);
  }
  RedrawCurve(-1);
}

// --- Other edits -------------------------------------------------------------------------------------------

void ChannelPanel::OnCrossoverFrequency(bool high_pass) {
  const int xo = XoverOffset();
  NumSpinButton* spin = (high_pass ? hp_ : lp_).spin;
  int v = spin->GetPos();
  const uint8_t* r = Record();
  // other is the opposite crossover frequency from the record.
  const int other = GetI16(r + xo + (high_pass ? xover_field::kHiFreq : xover_field::kLoFreq));
  // The high-pass never rises above the low-pass, nor the low-pass below the high-pass.
  if ((high_pass && v > other) || (!high_pass && v < other)) {
    // For example, a high-pass of 800 while the low-pass is 500 is pulled back to 500, and the
    // spin shows 500.
    v = other;
    spin->SetPos(v);
  }
  const int offset = xo + (high_pass ? xover_field::kLoFreq : xover_field::kHiFreq);
  Put16(offset, v);
  const int index = high_pass ? HighPassIndex() : LowPassIndex();
  Model().At(index).Recalculate(true);
  LinkRule(offset, 2, [this, index](int i) { Model(i).At(index).Recalculate(true); });
  RedrawCurve(index);
}

void ChannelPanel::OnByteList(ComHeightBox* list, int offset, int crossover_index) {
  const int v = list->GetSelection();
  // Ignored when there is no selection or the list shows the lock text.
  if (v < 0 || list->IsLocked()) return;
  Put8(offset, v);
  if (crossover_index < 0) {
    LinkRule(offset, 1);
    return;
  }
  Model().At(crossover_index).Recalculate(true);
  LinkRule(offset, 1, [this, crossover_index](int i) { Model(i).At(crossover_index).Recalculate(true); });
  RedrawCurve(crossover_index);
}

void ChannelPanel::OnDelay(int which) {
  const int v = delay_[static_cast<size_t>(which)].spin->GetPos();
  // All three delay spins hold the same raw value; each shows it in its own unit.
  for (int k = 0; k < 3; ++k)
    if (k != which) delay_[static_cast<size_t>(k)].spin->SetPos(v);
  Put16(in_field::kDelay, v);
  LinkRule(in_field::kDelay, 2);
}

void ChannelPanel::OnPolarity() {
  // Toggles from the current check and sets both the button and the indicator explicitly.
  const int n = polarity_->GetCheck() != 0 ? 0 : 1;
  polarity_->SetCheck(n);
  indicator_->SetCheck(n);
  Put8(in_field::kPolarity, n);
  LinkRule(in_field::kPolarity, 1);
}

void ChannelPanel::OnGain(bool from_fader) {
  const int v = from_fader ? gain_fader_->GetPos() : gain_.spin->GetPos();
  if (from_fader) {
    gain_.spin->SetPos(v);
  } else {
    gain_fader_->SetPos(v);
  }
  Put16(in_field::kGain, v);
  // The console's strip for this channel and each linked channel shows the new gain.
  console_.ShowStripGain(table_.region, Selected());
  LinkRule(in_field::kGain, 2, [this](int i) { console_.ShowStripGain(table_.region, i); });
}

void ChannelPanel::OnDynamics(size_t i) {
  const DynField& d = dynamics_[i];
  int v = d.pair.spin->GetPos();
  switch (d.map) {
    case DynMap::kPlain: {
      // A plain value may be held back by ConstrainDynamics against the record's other fields; the
      // spin then shows the held value.
      const int held = ConstrainDynamics(table_.region, Record(), d.offset, v);
      if (held != v) {
        v = held;
        d.pair.spin->SetPos(v);
      }
      Put16(d.offset, v);
      break;
    }
    case DynMap::kByte:
      Put8(d.offset, v);
      break;
    case DynMap::kRelease:
      // The spin value is converted to the record's release code before storing.
      Put16(d.offset, ReleaseRecordCode(v));
      break;
    case DynMap::kRatio: {
      // The record holds the device's ratio code, and the field shows what the record holds.
      const int stored = NormaliseRatio(v);
      if (stored != v) d.pair.spin->SetPos(stored);
      Put8(d.offset, stored);
      break;
    }
  }
  // Byte and ratio fields copy one byte to linked channels, the others two.
  LinkRule(d.offset, d.map == DynMap::kRatio || d.map == DynMap::kByte ? 1 : 2);
  if (d.redraw) graph_->Redraw();
}

// --- Keyboard and mouse --------------------------------------------------------------------------------------

bool ChannelPanel::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Only key presses and mouse presses or double-clicks are examined; every other event passes
  // through.
  if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
    return false;
  auto* w = qobject_cast<QWidget*>(watched);
  // The application-wide filter sees every widget, so events outside this panel and its
  // descendants are left alone.
  if (!w || (w != this && !isAncestorOf(w))) return false;
  if (type == QEvent::KeyPress) {
    // KeepInPanel consumes the keys it handles.
    if (KeepInPanel(this, static_cast<QKeyEvent*>(event)->key())) return true;
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab: {
        // The focus moves on, and leaving the field commits it, as Enter and a click elsewhere do. Taken
        // here: the console keeps Tab from its own fields.
        const bool forward = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab;
        // A NumEdit commits its typed text before the focus moves.
        if (auto* field = qobject_cast<NumEdit*>(w)) field->CommitTyped();
        // When no next child takes focus, the panel itself takes it.
        if (!focusNextPrevChild(forward)) setFocus(Qt::OtherFocusReason);
        return true;
      }
      default:
        return false;
    }
  }
  // Nothing can be clicked while a bulk transfer runs.
  return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && console_.TransferShown();
}

}  // namespace zorvan
