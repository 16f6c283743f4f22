/*
 * Builds the input channel panel on ChannelPanel's shared parts and adds the noise gate and
 * feedback-suppression controls. InputTable gives the input region's control numbers, images and
 * lock flags. The constructor then lays out bands, gate and feedback, delay, polarity, the
 * crossover with its slope lists, the AGC and compressor sections with their graph, and the
 * channel gain, ending with Finish. LoadOwn, LockOwn and the two handlers keep the gate and
 * feedback bytes of the selected record in step with their controls and copy edits to linked
 * channels.
 */
#include "ui/editors/in_data_dlg.h"

#include "ui/console/num_edit.h"
#include "ui/editors/dynamics_view.h"
#include "ui/widgets/com_height_box.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {

PanelTable InputTable() {
  PanelTable s{};
  s.region = Region::kInput;
  s.dialog_id = 132;
  s.dialog_units = {731, 135};
  s.bands = in_field::kEqBands;
  // Band 0's control numbers in BandIds order (type 4370, frequency 4290, its spin 4330 and so
  // on); band b uses each number plus b.
  s.band_ids = {4370, 4290, 4330, 4300, 4340, 4310, 4350, 4380, 4320, 4360, 4870, 4390};
  s.band_fader_image = 3430;
  s.band_knob = 207;
  s.band_knob_active = 206;
  s.band_fader_margins[0] = 34;
  s.band_fader_margins[1] = 2;
  s.band_fader_margins[2] = 0;
  s.band_fader_margins[3] = 2;
  s.gain_field = 4437;
  s.gain_spin = 4438;
  s.gain_fader = 1767;
  s.gain_fader_image = 211;
  s.gain_knob = 209;
  s.gain_knob_active = 210;
  s.polarity = 1766;
  s.polarity_indicator = 1799;
  s.indicator_unchecked = 216;
  s.indicator_checked = 215;
  s.delay_fields[0] = 4404, s.delay_fields[1] = 4405, s.delay_fields[2] = 4406;
  s.delay_spins[0] = 4407, s.delay_spins[1] = 4408, s.delay_spins[2] = 4409;
  s.hp_field = 4410, s.hp_spin = 4412, s.lp_field = 4411, s.lp_spin = 4413;
  s.lock_delay = lock::kInputDelay;
  s.lock_gain = lock::kInputGain;
  s.lock_polarity = lock::kInputPolarity;
  s.lock_dynamics = lock::kInputCompAgc;
  s.lock_eq = lock::kInputEq;
  s.lock_xover = lock::kInputXover;
  return s;
}


}  // namespace

InDataDlg::InDataDlg(ConsoleApp& app, CZorvanDlg& console, QWidget* parent)
    : ChannelPanel(app, console, InputTable(), parent) {
  // Band columns begin at x 44 and follow every 43.5 units.
  BuildBands(44, 43.5);

  // Middle block: noise gate and feedback, delay, polarity, crossover.
  AddSection(QRect(586, 1, 144, height() - 2), {});
  gate_ = MakeNum(4400, 4401, FieldRect({591, 28}, 56), kNumGate, 1, 120, 0, 130, [this] { OnNoiseGate(); });
  AddCaptionAbove(gate_.edit, {"噪声门(dBu)", "Gate(dBu)"}, 56);
  feedback_ = new ComHeightBox(this);
  feedback_->setObjectName("4403");
  feedback_->setFont(SkinFactory::Font(11));
  feedback_->setGeometry(656, 28, 70, 18);
  feedback_->SetItemHeight(12);
  for (const std::string& t : FeedbackTexts()) feedback_->addItem(QString::fromStdString(t));
  // activated fires only on a user choice, so the selections LoadFeedback makes write nothing
  // back.
  connect(feedback_, &QComboBox::activated, this, [this](int) { OnFeedback(); });
  AddCaptionAbove(feedback_, {"反馈抑制", "Feedback"});

  const QPoint delay[3] = {{591, 68}, {591, 88}, {591, 108}};
  BuildDelay(delay, 56);
  BuildPolarity({662, 66}, {662, 92});
  BuildCrossover({591, 161}, {662, 161});
  // Crossover indices 8 and 9 follow the eight bands (HighPassIndex and LowPassIndex), so a slope
  // change refreshes that filter.
  AddSlopeList(4414, QRect(591, 193, 58, 18), in_field::kCrossover + xover_field::kLoSlope, 8);
  AddSlopeList(4415, QRect(662, 193, 58, 18), in_field::kCrossover + xover_field::kHiSlope, 9);

  // AGC, its graph and the compressor.
  AddSection(QRect(731, 1, 248, height() - 2), {"自动增益控制", "AGC"});
  AddSection(QRect(980, 1, 60, height() - 2), {"压缩", "COMP"});
  auto* graph = new AGC_EXT_Map(state_, this);
  graph->setObjectName("2049");
  // Clear of the fields' spin buttons and captions on its left, so its axis labels show whole.
  graph->setGeometry(794, 31, 183, 178);
  SetGraph(graph);
  // Fields are added in this order with their captions; the ratio fields are read-only and change
  // only by spin or graph drag, and redraw is set for the fields that shape the curve, not for the
  // times.
  AddDynamicsFields(
      {
          {4420, 4424, {982, 52}, in_field::kCompLevel, DynMap::kPlain, true, kNumLevelOffTopSuffix, 0.1, 30, 0, 500,
           false, {"压缩电平(dB)", "Level(dB)"}},
          {1872, 1873, {982, 92}, in_field::kCompRatio, DynMap::kRatio, true, kNumRatio, 0, 0, 1, kRatioMaxCode, true,
           {"压缩比", "Ratio"}},
          {4422, 4425, {982, 144}, in_field::kCompAttack, DynMap::kPlain, false, kNumShortTime, 0, 0, 0, 206, false,
           {"启动(ms)", "Attack(ms)"}},
          {4423, 4426, {982, 193}, in_field::kCompRelease, DynMap::kRelease, false, kNumInteger, 0, 0, 50, 5000, false,
           {"释放(ms)", "Release(ms)"}},
          {2047, 2048, {734, 45}, in_field::kAgcThreshold, DynMap::kPlain, true, kNumLevelOffBottom, 0.1, 80, 0, 1000,
           false, {"门限(dB)", "Thresh(dB)"}},
          {4430, 4434, {734, 86}, in_field::kAgcTarget, DynMap::kPlain, true, kNumLevelOffBottom, 0.1, 80, 0, 1000,
           false, {"目标电平(dB)", "Target(dB)"}},
          {1874, 1875, {734, 120}, in_field::kAgcRatio, DynMap::kRatio, true, kNumInverseRatio, 0, 0, 1, kRatioMaxCode,
           true, {"压缩比", "Ratio"}},
          {4432, 4435, {734, 157}, in_field::kAgcResponse, DynMap::kByte, false, kNumShortTime, 0, 0, 0, 206, false,
           {"响应(ms)", "Resp.(ms)"}},
          {4433, 4436, {734, 193}, in_field::kAgcRelease, DynMap::kRelease, false, kNumInteger, 0, 0, 50, 5000, false,
           {"释放(ms)", "Release(ms)"}},
      },
      48);  // captions stop short of the graph

  BuildGain({1044, 34}, {1040, 193});
  Finish();
}

std::vector<std::string> InDataDlg::FeedbackTexts() const {
  std::vector<std::string> out;
  // One text per entry of kFeedbackCodes, in the panel's present language.
  for (int i = 0; i < static_cast<int>(kFeedbackCodes.size()); ++i) out.emplace_back(FeedbackLevelText(i, Language()));
  return out;
}

void InDataDlg::LoadOwn(const uint8_t* record) {
  LoadSpin(gate_.spin, record[in_field::kNoiseGate]);
  LoadFeedback(record[in_field::kFeedback]);
}

void InDataDlg::LoadFeedback(int code) {
  const int index = FeedbackIndex(code);
  // A locked list only remembers the index; LockList shows it again on unlock.
  if (feedback_->IsLocked()) {
    feedback_->Remember(index);
    return;
  }
  if (index < 0) {
    // A code the list has no entry for.
    feedback_->clear();
    feedback_->addItem("NULL");
    feedback_->setCurrentIndex(-1);
    return;
  }
  // The full list is restored when it held the NULL item or any other count.
  if (feedback_->count() != static_cast<int>(kFeedbackCodes.size())) {
    feedback_->clear();
    for (const std::string& t : FeedbackTexts()) feedback_->addItem(QString::fromStdString(t));
  }
  feedback_->Select(index);
}

void InDataDlg::OnFeedback() {
  const int index = feedback_->GetSelection();
  // Choosing the NULL item writes code 0 and reloads the list from that code.
  const bool null_entry = feedback_->count() == 1;
  // An index past the known codes writes nothing.
  if (index < 0 || (!null_entry && index >= static_cast<int>(kFeedbackCodes.size()))) return;
  Put8(in_field::kFeedback, null_entry ? 0 : kFeedbackCodes[static_cast<size_t>(index)]);
  LinkRule(in_field::kFeedback, 1);
  if (null_entry) LoadFeedback(0);
}

void InDataDlg::OnNoiseGate() {
  Put8(in_field::kNoiseGate, gate_.spin->GetPos());
  LinkRule(in_field::kNoiseGate, 1);
}

void InDataDlg::LockOwn(bool only) {
  LockGroup(lock::kInputNoiseGate, gate_.spin, only, [this](bool l) { gate_.spin->SetLocked(l); });
  LockGroup(lock::kInputFeedback, feedback_, only, [this](bool l) {
    LockList(feedback_, l, FeedbackTexts());
    // Reloading after the refill brings back the NULL item for a code the list lacks, which the
    // refilled list alone would not show.
    if (!l) LoadFeedback(Record()[in_field::kFeedback]);
  });
}

}  // namespace zorvan
