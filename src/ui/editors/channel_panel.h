// What the input and output panels share: the equaliser band columns, the crossover frequencies and
// lists, delay, polarity, channel gain, the dynamics fields with their graph, the link rule, the locks,
// the background with its captions and the keyboard and mouse filter. Each panel adds its own controls
// and bytes.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ui/console/console_hooks.h"
#include "ui/console/core_headers.h"
#include "ui/widgets/dialog_units.h"

class QComboBox;

namespace zorvan {

class BitButton;
class BitmapSlider;
class ComHeightBox;
class ConsoleApp;
class CZorvanDlg;
class DynamicsView;
class NumEdit;
class NumSpinButton;
class SkinFactory;

// A value field and its spin; both report to one handler.
struct NumPair {
  NumEdit* edit = nullptr;
  NumSpinButton* spin = nullptr;
};

// Control numbers of band 0's column; band b adds b to each.
struct BandIds {
  int type, freq, freq_spin, bw, bw_spin, q, q_spin, slope, gain, gain_spin, fader, onoff;
};

// One equaliser band's column: type list, frequency, bandwidth and Q (or the shelf-slope list), gain
// field, gain fader and on/off button.
struct EqBandColumn {
  ComHeightBox* type = nullptr;
  NumPair freq, bw, q;
  ComHeightBox* slope = nullptr;
  NumPair gain;
  BitmapSlider* fader = nullptr;
  BitButton* onoff = nullptr;
  GainFaderSink* fader_sink = nullptr;

  // The rows and the frequency range of a band type; false (nothing changes) for a type above 2.
  bool ShowType(int type);
};

// How a dynamics field's spin maps to its record bytes.
enum class DynMap { kPlain, kByte, kRelease, kRatio };

// Everything that differs between the two panels' shared parts.
struct PanelTable {
  Region region;
  int dialog_id;
  QSize dialog_units;
  int bands;
  BandIds band_ids;
  int band_fader_image, band_knob, band_knob_active;
  int band_fader_margins[4];
  int gain_field, gain_spin, gain_fader, gain_fader_image, gain_knob, gain_knob_active;
  int polarity, polarity_indicator, indicator_unchecked, indicator_checked;
  int delay_fields[3], delay_spins[3];
  int hp_field, hp_spin, lp_field, lp_spin;
  int lock_delay, lock_gain, lock_polarity, lock_dynamics, lock_eq, lock_xover;
};

class ChannelPanel : public QWidget, public ConsolePanel {
  Q_OBJECT

 public:
  ~ChannelPanel() override;

  QWidget* widget() override { return this; }
  void LoadChannel() override;
  void SyncGain() override;
  void ApplyLocks(bool only_changes) override;
  void ApplyLanguage() override;
  void RefreshFilter(int index) override;

  Region Side() const { return table_.region; }
  // The channel this panel edits (the console's selection of its side).
  int Selected() const;
  DynamicsView* Graph() const { return graph_; }

 protected:
  ChannelPanel(ConsoleApp& app, CZorvanDlg& console, const PanelTable& table, QWidget* parent);

  // Set-up pieces, in the order a panel calls them.
  void BuildBands(double first_x, double step);
  void BuildDelay(const QPoint (&at)[3], int field_width);
  void BuildPolarity(QPoint button, QPoint indicator);
  void BuildGain(QPoint fader, QPoint field);
  // A list whose entry is one record byte; `index` is the crossover filter it shapes (-1: none).
  ComHeightBox* AddByteList(int id, QRect r, int offset, int crossover_index);
  // A crossover half's slope list (12 ... 48 dB/Oct) with its caption above.
  ComHeightBox* AddSlopeList(int id, QRect r, int offset, int crossover_index);
  void BuildCrossover(QPoint hp, QPoint lp);
  void SetGraph(DynamicsView* graph);
  NumPair AddDynamics(int field, int spin, QPoint at, int offset, DynMap map, bool redraw, int kind, double scale,
                      double offset_value, int minimum, int maximum, bool read_only = false);
  // One field of the compressor, AGC or limiter section: what AddDynamics takes, and the caption above it.
  struct DynamicsField {
    int field, spin;
    QPoint at;
    int offset;
    DynMap map;
    bool redraw;
    int kind;
    double scale, offset_value;
    int minimum, maximum;
    bool read_only;
    TwinText caption;
  };
  // Adds the fields in order; their captions are `caption_width` wide.
  void AddDynamicsFields(std::initializer_list<DynamicsField> fields, int caption_width);
  void Finish();

  NumPair MakeNum(int field, int spin, QRect r, int kind, double scale, double offset, int minimum, int maximum,
                  std::function<void()> handler);
  BitButton* MakeButton(int id, QPoint at);
  QRect FieldRect(QPoint at, int width = 44) const;
  QPoint At(double x, double y) const { return fit_.Point(x, y); }

  // Background captions: one text over a rectangle, or a titled section frame.
  void AddCaption(QRect r, TwinText text, int flags = 0x0084, int pixel_size = 11);
  void AddCaptionAbove(QWidget* w, TwinText text, int width = 0);
  void AddSection(QRect r, TwinText title);

  // Per-panel parts of LoadChannel, ApplyLocks and ApplyLanguage.
  virtual void LoadOwn(const uint8_t* record) {}
  virtual void LockOwn(bool only_changes) {}
  virtual void LanguageOwn() {}

  // Copies bytes of the selected record into every linked channel, then runs the follow-up for each.
  void LinkRule(int offset, int length, const std::function<void(int channel)>& follow_up = {});
  uint8_t* Record() const;
  void Put8(int offset, int v);
  void Put16(int offset, int v);
  CKTVEQ& Model(int channel) const;
  CKTVEQ& Model() const { return Model(Selected()); }
  // Moves a spin as LoadChannel does: a value it cannot show reports "Set Pos Error!" and changes nothing.
  void LoadSpin(NumSpinButton* spin, int value);
  // Selects a list entry, or only remembers it while the list is locked; an entry the list lacks selects nothing.
  static void LoadList(QComboBox* list, int index);
  // Locks or unlocks a list; unlocking refills it with `texts` and shows the remembered entry.
  void LockList(ComHeightBox* list, bool locked, const std::vector<std::string>& texts);
  void Message(const TwinText& text);
  void RedrawCurve(int band);
  UiLanguage Language() const { return state_.language; }
  QString LockText() const;

  // Runs `apply` for a lock group when needed: always, or only when `test`'s enabled state disagrees.
  void LockGroup(int flag, QWidget* test, bool only_changes, const std::function<void(bool locked)>& apply);

  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  ConsoleApp& app_;
  CZorvanDlg& console_;
  ConsoleState& state_;
  const SkinFactory& skin_;
  const PanelTable table_;
  dlu::Fit fit_;

  std::vector<EqBandColumn> columns_;
  BitButton* bypass_ = nullptr;
  std::array<NumPair, 3> delay_{};
  BitButton* polarity_ = nullptr;
  BitButton* indicator_ = nullptr;
  NumPair gain_;
  BitmapSlider* gain_fader_ = nullptr;
  NumPair hp_, lp_;
  std::vector<QComboBox*> xover_lists_;  // hidden with the crossover lock
  DynamicsView* graph_ = nullptr;

  struct DynField {
    int offset;
    DynMap map;
    bool redraw;
    NumPair pair;
  };
  std::vector<DynField> dynamics_;

 private:
  // Band edits.
  void OnBandFrequency(int b);
  void OnBandwidth(int b, bool from_q);
  void OnBandGain(int b, bool from_fader);
  void OnBandOnOff(int b);
  void OnBandType(int b);
  void OnBypass();
  void ShowBandState(int b);
  int BandOffset(int b) const;
  // Other edits.
  void OnCrossoverFrequency(bool high_pass);
  void OnByteList(ComHeightBox* list, int offset, int crossover_index);
  void OnDelay(int which);
  void OnPolarity();
  void OnGain(bool from_fader);
  void OnDynamics(size_t i);
  int XoverOffset() const;
  int HighPassIndex() const { return table_.bands; }
  int LowPassIndex() const { return table_.bands + 1; }
  void LoadBand(int b, const uint8_t* record);

  struct Caption {
    QRect r;
    TwinText text;
    int flags;
    int pixel_size;
  };
  std::vector<Caption> captions_;
  std::vector<std::pair<QRect, TwinText>> sections_;
  struct ByteList {
    ComHeightBox* list;
    int offset;
  };
  std::vector<ByteList> byte_lists_;
  std::vector<std::unique_ptr<GainFaderSink>> fader_sinks_;
};

}  // namespace zorvan
