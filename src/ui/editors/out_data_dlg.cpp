/*
 * Builds the output channel panel. A table of control ids, images and lock keys goes to the
 * ChannelPanel base, and the constructor then lays out, in this order, the bands, the delay, the
 * polarity, the crossover with its family and slope lists, the compressor and limiter fields
 * around their graph, and the gain, and calls Finish last. The two family lists are also kept in
 * families_, so that LanguageOwn can refill their texts when the language changes.
 */
#include "ui/editors/out_data_dlg.h"

#include "ui/console/num_edit.h"
#include "ui/editors/dynamics_view.h"
#include "ui/widgets/com_height_box.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {

// Built before the base class exists, since it is passed in the base's initializer list; any field
// not set here keeps the value-initialised state given by `{}`.
PanelTable OutputTable() {
  PanelTable s{};
  s.region = Region::kOutput;
  s.dialog_id = 131;
  s.dialog_units = {787, 136};
  s.bands = out_field::kEqBands;
  s.band_ids = {4240, 4130, 4170, 4140, 4180, 4150, 4190, 4250, 4160, 4200, 4860, 4280};
  s.band_fader_image = 3410;
  s.band_knob = 196;
  s.band_knob_active = 195;
  s.band_fader_margins[0] = 33;
  s.gain_field = 4276;
  s.gain_spin = 4277;
  s.gain_fader = 1325;
  s.gain_fader_image = 3322;
  s.gain_knob = 3320;
  s.gain_knob_active = 3321;
  s.polarity = 1757;
  s.polarity_indicator = 1800;
  s.indicator_unchecked = 197;
  s.indicator_checked = 198;
  // The comma operator runs these assignments left to right as one statement, and the same holds
  // for the lines below.
  s.delay_fields[0] = 4210, s.delay_fields[1] = 4211, s.delay_fields[2] = 4212;
  s.delay_spins[0] = 4213, s.delay_spins[1] = 4214, s.delay_spins[2] = 4215;
  s.hp_field = 4222, s.hp_spin = 4223, s.lp_field = 4232, s.lp_spin = 4233;
  s.lock_delay = lock::kOutputDelay;
  s.lock_gain = lock::kOutputGain;
  s.lock_polarity = lock::kOutputPolarity;
  s.lock_dynamics = lock::kOutputCompLimit;
  s.lock_eq = lock::kOutputEq;
  s.lock_xover = lock::kOutputXover;
  return s;
}

constexpr int kHighPassFilter = 9, kLowPassFilter = 10;  // the crossover's filters in the output's model

}  // namespace

OutDataDlg::OutDataDlg(ConsoleApp& app, CZorvanDlg& console, QWidget* parent)
    : ChannelPanel(app, console, OutputTable(), parent) {
  BuildBands(44, 43.6);

  // The sections sit side by side, each starting one pixel after the last ends: 610 + 132 = 742,
  // so the next starts at 743; then 743 + 167 = 910, so the next starts at 911; and 911 + 58 =
  // 969. Each leaves one pixel at the top and at the bottom.
  AddSection(QRect(610, 1, 132, height() - 2), {});
  const QPoint delay[3] = {{614, 24}, {614, 43}, {614, 62}};
  BuildDelay(delay, 56);
  BuildPolarity({614, 93}, {678, 95});
  BuildCrossover({614, 160}, {679, 160});
  const int xo = out_field::kCrossover;
  // One row per list drives the loop below. The "HP Type" list edits the crossover's kLoFamily and
  // kLoSlope bytes against filter 9, and the "LP Type" list edits the kHiFamily and kHiSlope bytes
  // against filter 10. Byte offsets are relative to out_field::kCrossover.
  const struct {
    int family_id, slope_id, x, family_byte, slope_byte, filter;
    TwinText caption;
  } halves[2] = {{4220, 4221, 614, xo + xover_field::kLoFamily, xo + xover_field::kLoSlope, kHighPassFilter,
                  {"高通类型", "HP Type"}},
                 {4230, 4231, 679, xo + xover_field::kHiFamily, xo + xover_field::kHiSlope, kLowPassFilter,
                  {"低通类型", "LP Type"}}};
  for (int k = 0; k < 2; ++k) {
    const auto& h = halves[k];
    ComHeightBox* family = AddByteList(h.family_id, QRect(h.x, 127, 62, 18), h.family_byte, h.filter);
    // The lists start with the Chinese texts; LanguageOwn swaps them for the current language.
    for (int f = 0; f < 3; ++f) family->addItem(QString::fromUtf8(FamilyEditorText(f, UiLanguage::kChinese)));
    families_[static_cast<size_t>(k)] = family;
    xover_lists_.push_back(family);
    AddCaptionAbove(family, h.caption);
    AddSlopeList(h.slope_id, QRect(h.x, 193, 58, 18), h.slope_byte, h.filter);
  }

  AddSection(QRect(743, 1, 167, height() - 2), {"压缩器", "COMPRESSOR"});
  AddSection(QRect(911, 1, 58, height() - 2), {"限幅器", "LIMIT"});
  // The graph reads state_ and is handed to the base through SetGraph.
  auto* graph = new COM_EXT_LIMStatic(state_, this);
  graph->setObjectName("1871");
  // Clear of the fields' spin buttons on its left, so its axis labels show whole.
  graph->setGeometry(804, 32, 104, 175);
  SetGraph(graph);
  AddDynamicsFields(
      {
          {4260, 4264, {746, 52}, out_field::kCompLevel, DynMap::kPlain, true, kNumLevelOffTop, 0.1, 30, 0, 500, false,
           {"压缩电平(dB)", "Level(dB)"}},
          {1876, 1877, {746, 93}, out_field::kCompRatio, DynMap::kRatio, true, kNumRatio, 0, 0, 1, kRatioMaxCode, true,
           {"压缩比", "Ratio"}},
          {4262, 4265, {746, 143}, out_field::kCompAttack, DynMap::kPlain, false, kNumShortTime, 0, 0, 0, 206, false,
           {"启动(ms)", "Attack(ms)"}},
          {4263, 4266, {746, 190}, out_field::kCompRelease, DynMap::kRelease, false, kNumInteger, 0, 0, 50, 5000, false,
           {"释放(ms)", "Release(ms)"}},
          {4270, 4273, {914, 52}, out_field::kLimThreshold, DynMap::kPlain, true, kNumLevelOffTop, 0.1, 30, 0, 500,
           false, {"限幅门限(dB)", "Thresh(dB)"}},
          {4271, 4274, {914, 143}, out_field::kLimAttack, DynMap::kPlain, false, kNumShortTime, 0, 0, 0, 206, false,
           {"启动(ms)", "Attack(ms)"}},
          {4272, 4275, {914, 190}, out_field::kLimRelease, DynMap::kRelease, false, kNumInteger, 0, 0, 50, 5000, false,
           {"释放(ms)", "Release(ms)"}},
      },
      52);

  BuildGain({976, 34}, {974, 190});
  Finish();
}

void OutDataDlg::LanguageOwn() {
  for (ComHeightBox* family : families_) {
    // clear() drops the current index, so it is saved first and restored once the three texts are
    // back.
    const int keep = family->currentIndex();
    family->clear();
    for (int f = 0; f < 3; ++f) family->addItem(QString::fromUtf8(FamilyEditorText(f, Language())));
    family->Select(keep);
  }
}

}  // namespace zorvan
