/*
 * Builds the parameter report as a table of text. Column 0 holds the row labels, the next
 * kChannels columns the input channels and the rest the output channels. Each channel column is
 * filled by a ColumnFiller, which copies that channel's record, builds the filter model over the
 * copy and turns each row into text. A row shows the lock text when its lock flag is set, and
 * stays empty when the row has no meaning for that side. DiffReportTables then compares two such
 * tables cell by cell.
 */
#include "core/report/report_table.h"

#include <array>
#include <memory>

#include "core/filters/ktveq.h"
#include "core/operations/locks.h"
#include "core/protocol/data_conver.h"

namespace zorvan {
namespace {

// Marks a row as not applying to one side, so Guard returns an empty cell for it.
constexpr int kNoFlag = -1;

// Indexed by row number below kFirstEq, so the order must follow the report_row constants.
constexpr TwinText kFixedLabels[report_row::kFirstEq] = {
    {"通道名", "Name"},
    {"静音", "Mute"},
    {"增益", "Gain"},
    {"噪声门", "NoiseGate"},
    {"相位", "Polarity"},
    {"延时", "Delay"},
    {"总静音", "Allvolume"},
    {"总防啸叫", "All_Feedback"},
    {"防啸叫", "Feedback"},
    {"Out1_分频", "Out1_MG"},
    {"Out2_分频", "Out2_MG"},
    {"Out3_分频", "Out3_MG"},
    {"Out4_分频", "Out4_MG"},
    {"Out5_分频", "Out5_MG"},
    {"Out6_分频", "Out6_MG"},
    {"Out7_分频", "Out7_MG"},
    {"Out8_分频", "Out8_MG"},
    {"自动增益 阈值", "Threshold"},
    {"自动增益 目标电平", "AGC_Target Level"},
    {"自动增益 相应时间", "AGC_Response time"},
    {"自动增益 释放时间", "AGC_Release time"},
    {"自动增益 比率", "AGC_Ratio"},
    {"压缩 电平", "Comp_Level"},
    {"压缩 相应时间", "Comp_A"},
    {"压缩 释放时间", "Comp_R"},
    {"压缩比", "Comp_ratio"},
    {"压限电平", "Threshold"},
    {"相应时间", "Attack"},
    {"释放时间", "Release"},
    {"高通类型", "XMode_Lo"},
    {"高通频率", "XFQCY_Lo"},
    {"高通斜率", "XSLope_Lo"},
    {"低通类型", "XMode_Hi"},
    {"低通频率", "XFQCY_Hi"},
    {"低通斜率", "XSLope_Hi"},
};
// The four rows of each EQ band, in the order EqCell's `which` uses: type, gain, frequency, then Q
// or slope.
constexpr TwinText kEqLabelTails[report_row::kEqRowsPerBand] = {
    {" 类型", " Type"}, {" 增益", " Gain"}, {" 频率", " FQCY"}, {" 斜率", " Q"}};

constexpr TwinText kOnText{"开", "ON"};
constexpr TwinText kOffText{"关", "OFF"};
// Index 0 is shown for a polarity byte of zero, index 1 for any other value.
constexpr TwinText kPolarityText[2] = {{"反相", "-"}, {"正相", "+"}};
// Indexed by FeedbackIndex; a negative index leaves the cell empty instead.
constexpr TwinText kFeedbackText[5] = {
    {"OFF", "OFF"}, {"1 级", "1 Level"}, {"2 级", "2 Level"}, {"3 级", "3 Level"}, {"4 级", "4 Level"}};

// One channel's column, filled top to bottom.
class ColumnFiller {
 public:
  ColumnFiller(const ParameterImage& image, const LockFlags& locks, UiLanguage lang, const std::string& charset,
               Region region, int ch)
      : locks_(locks), lang_(lang), charset_(charset), in_(region == Region::kInput) {
    const uint8_t* src = image.Record(region, ch);
    // record_ is sized for an input record (120 bytes). An output copies only its 112 bytes, so
    // the tail stays zero.
    std::copy(src, src + RecordSize(region), record_.begin());
    // The filter models read their blocks in place; they work on this copy, so the image stays untouched.
    model_ = std::make_unique<CKTVEQ>();
    model_->Build(region, ch, record_.data());
  }

  std::string Cell(int row) {
    using namespace report_row;
    // Rows shared by both sides read in_field offsets. Name, on, polarity, delay, gain and master
    // sit at the same offsets (0, 8, 9, 10, 12 and 14) in output records, so those reads are also
    // correct for outputs.
    const auto* r = record_.data();
    auto u8 = [&](int off) { return static_cast<int>(r[off]); };
    auto i16 = [&](int off) { return static_cast<int>(GetI16(r + off)); };
    switch (row) {
      case kName:
        return Guard(lock::kInputLabel, lock::kOutputLabel, [&] { return ChannelNameText(r, charset_); });
      case kMute:
        return Guard(lock::kInputMute, lock::kOutputMute,
                     [&] { return std::string(u8(in_field::kOn) ? "ON" : "Mute"); });
      case kGain:
        return Guard(lock::kInputGain, lock::kOutputGain, [&] { return GainText(i16(in_field::kGain)); });
      case kNoiseGate:
        // Rows given kNoFlag for the output side (noise gate, feedback, AGC, crosspoints) are
        // input-only and come out empty in output columns.
        return Guard(lock::kInputNoiseGate, kNoFlag, [&] { return NoiseGateText(u8(in_field::kNoiseGate)); });
      case kPolarity:
        return Guard(lock::kInputPolarity, lock::kOutputPolarity,
                     [&] { return Pick(kPolarityText[u8(in_field::kPolarity) ? 1 : 0]); });
      case kDelay:
        return Guard(lock::kInputDelay, lock::kOutputDelay, [&] { return DelayText(i16(in_field::kDelay)) + "ms"; });
      case kAllVolume:
        return Guard(lock::kInputMainVolume, lock::kOutputMainVolume,
                     [&] { return MasterText(i16(in_field::kMaster)); });
      case kAllFeedback:
        return Guard(lock::kInputMainFeedback, kNoFlag,
                     [&] { return Pick(u8(in_field::kAllFeedback) ? kOnText : kOffText); });
      case kFeedback:
        return Guard(lock::kInputFeedback, kNoFlag, [&] {
          const int index = FeedbackIndex(u8(in_field::kFeedback));
          return index < 0 ? std::string() : Pick(kFeedbackText[index]);
        });
      case kAgcThreshold:
        return Guard(lock::kInputCompAgc, kNoFlag, [&] { return AgcLevelText(i16(in_field::kAgcThreshold)); });
      case kAgcTarget:
        return Guard(lock::kInputCompAgc, kNoFlag, [&] { return AgcLevelText(i16(in_field::kAgcTarget)); });
      case kAgcResponse:
        return Guard(lock::kInputCompAgc, kNoFlag, [&] { return AttackText(u8(in_field::kAgcResponse)) + "ms"; });
      case kAgcRelease:
        return Guard(lock::kInputCompAgc, kNoFlag, [&] { return ReleaseText(i16(in_field::kAgcRelease)) + "ms"; });
      case kAgcRatio:
        return Guard(lock::kInputCompAgc, kNoFlag, [&] { return AgcRatioText(u8(in_field::kAgcRatio)); });
      case kCompLevel:
        // Comp picks the offset for this side: the compressor level is at byte 40 of an input
        // record and byte 24 of an output record.
        return Dynamics([&] { return CompLevelText(i16(Comp(in_field::kCompLevel, out_field::kCompLevel))); });
      case kCompAttack:
        return Dynamics([&] { return AttackText(i16(Comp(in_field::kCompAttack, out_field::kCompAttack))) + "ms"; });
      case kCompRelease:
        return Dynamics([&] { return ReleaseText(i16(Comp(in_field::kCompRelease, out_field::kCompRelease))) + "ms"; });
      case kCompRatio:
        return Dynamics([&] { return CompRatioText(u8(Comp(in_field::kCompRatio, out_field::kCompRatio))); });
      case kLimThreshold:
        // The limiter rows apply only to outputs, under the output limiter lock.
        return Guard(kNoFlag, lock::kOutputCompLimit, [&] { return CompLevelText(i16(out_field::kLimThreshold)); });
      case kLimAttack:
        return Guard(kNoFlag, lock::kOutputCompLimit, [&] { return AttackText(i16(out_field::kLimAttack)) + "ms"; });
      case kLimRelease:
        return Guard(kNoFlag, lock::kOutputCompLimit, [&] { return ReleaseText(i16(out_field::kLimRelease)) + "ms"; });
      case kModeLo:
        // The filter family rows exist only for outputs, while frequency and slope are shown on
        // both sides.
        return Guard(kNoFlag, lock::kOutputXover, [&] { return model_->HighPassFilter().FamilyText(lang_); });
      case kModeHi:
        return Guard(kNoFlag, lock::kOutputXover, [&] { return model_->LowPassFilter().FamilyText(lang_); });
      case kFreqLo:
        return Guard(lock::kInputXover, lock::kOutputXover, [&] { return model_->HighPassFilter().FrequencyText(); });
      case kFreqHi:
        return Guard(lock::kInputXover, lock::kOutputXover, [&] { return model_->LowPassFilter().FrequencyText(); });
      case kSlopeLo:
        return Guard(lock::kInputXover, lock::kOutputXover,
                     [&] { return model_->HighPassFilter().CrossoverSlopeText(); });
      case kSlopeHi:
        return Guard(lock::kInputXover, lock::kOutputXover,
                     [&] { return model_->LowPassFilter().CrossoverSlopeText(); });
      default:
        break;
    }
    // The kChannels crosspoint rows read consecutive bytes from kCrosspoint onward, on inputs
    // only; code 0 shows as the off text.
    if (row >= kFirstCrosspoint && row < kFirstCrosspoint + kChannels) {
      return Guard(lock::kInputMatrix, kNoFlag, [&] {
        const int code = u8(in_field::kCrosspoint + row - kFirstCrosspoint);
        return code == 0 ? Pick(kOffText) : CrosspointText(code);
      });
    }
    // Bands beyond the model's BandCount give empty cells. For example, row kFirstEq + 5 is band
    // 1, tail 1, which is the gain.
    const int band = (row - kFirstEq) / kEqRowsPerBand;
    if (row < kFirstEq || band >= model_->BandCount()) return {};
    return Guard(lock::kInputEq, lock::kOutputEq,
                 [&] { return EqCell(model_->At(band), (row - kFirstEq) % kEqRowsPerBand); });
  }

 private:
  std::string Pick(const TwinText& t) const { return t.Pick(lang_); }
  int Comp(int in_off, int out_off) const { return in_ ? in_off : out_off; }

  // The cell's text, the lock text when its flag is set, or nothing when the row does not apply to this side.
  template <typename F>
  std::string Guard(int input_flag, int output_flag, F text) {
    // The lock flag is chosen by side, and a side whose flag is kNoFlag gets an empty cell.
    const int flag = in_ ? input_flag : output_flag;
    if (flag == kNoFlag) return {};
    // A locked cell shows the lock text and never calls `text`.
    if (IsLocked(locks_, flag)) return Pick(kReportLockText);
    return text();
  }
  template <typename F>
  std::string Dynamics(F text) {
    // The compressor rows share the AGC lock on inputs and the limiter lock on outputs.
    return Guard(lock::kInputCompAgc, lock::kOutputCompLimit, text);
  }

  std::string EqCell(CFilter& f, int which) {
    switch (which) {
      case 0:
        return f.TypeText(lang_);
      case 1:
        return f.GainText();
      case 2:
        return f.FrequencyText();
      default:
        // The fourth row of a band shows the bandwidth for a peaking filter and the shelf slope
        // for any other type.
        return f.GetType() == kPeaking ? f.BandwidthText() : f.ShelfSlopeText();
    }
  }

  const LockFlags& locks_;
  UiLanguage lang_;
  // Held by reference, so the caller's locks and charset must outlive the filler.
  const std::string& charset_;
  bool in_;
  std::array<uint8_t, kInputRecordSize> record_{};
  // The model is built over record_, so the copy must stay where it is while the model is used.
  std::unique_ptr<CKTVEQ> model_;
};

}  // namespace

std::string ReportColumnTitle(int column) {
  // Column 0 is "Type"; columns 1 to 8 are CH_A to CH_H; later columns restart at CH_1, so column
  // 10 is CH_2.
  if (column <= 0) return "Type";
  if (column <= kChannels) return std::string("CH_") + static_cast<char>('A' + column - 1);
  return "CH_" + std::to_string(column - kChannels);
}

std::string ReportColumnChannel(int column) {
  if (column <= 0) return {};
  // Column 3 is "in3" and column 11 is "out3", with one-based channel numbers.
  if (column <= kChannels) return "in" + std::to_string(column);
  return "out" + std::to_string(column - kChannels);
}

std::string ReportRowLabel(int row, UiLanguage lang) {
  if (row < 0 || row >= kReportRows) return {};
  if (row < report_row::kFirstEq) return kFixedLabels[row].Pick(lang);
  // Row kFirstEq + 6 is band 2 with tail 2, giving "EQ2 FQCY".
  const int band = (row - report_row::kFirstEq) / report_row::kEqRowsPerBand + 1;
  const TwinText head{"均衡", "EQ"};
  return head.Pick(lang) + std::to_string(band) +
         kEqLabelTails[(row - report_row::kFirstEq) % report_row::kEqRowsPerBand].Pick(lang);
}

ReportTable BuildReportTable(const ParameterImage& image, const LockFlags& locks, UiLanguage lang,
                             const std::string& charset) {
  ReportTable t;
  t.columns.reserve(kReportColumns);
  for (int c = 0; c < kReportColumns; ++c)
    t.columns.push_back({ReportColumnTitle(c), c == 0 ? kReportLabelWidth : kReportChannelWidth, ReportAlign::kCenter});
  // Every cell starts as an empty string before the labels and channel values fill it.
  t.rows.assign(kReportRows, std::vector<std::string>(kReportColumns));
  for (int row = 0; row < kReportRows; ++row) t.rows[row][0] = ReportRowLabel(row, lang);
  for (int c = 1; c < kReportColumns; ++c) {
    const bool in = c <= kChannels;
    // Column c maps to input c - 1 or output c - 1 - kChannels, so column 9 is output 0.
    ColumnFiller filler(image, locks, lang, charset, in ? Region::kInput : Region::kOutput, in ? c - 1 : c - 1 - kChannels);
    for (int row = 0; row < kReportRows; ++row) t.rows[row][c] = filler.Cell(row);
  }
  return t;
}

std::vector<ReportDifference> DiffReportTables(const ReportTable& a, const ReportTable& b) {
  std::vector<ReportDifference> out;
  // Column 0 holds labels and is skipped. Both tables must be full kReportRows by kReportColumns
  // grids. Each difference records the channel, the row label taken from `a`, and both values.
  for (int row = 0; row < kReportRows; ++row)
    for (int col = 1; col < kReportColumns; ++col)
      if (a.rows[row][col] != b.rows[row][col])
        out.push_back({ReportColumnChannel(col), a.rows[row][0], a.rows[row][col], b.rows[row][col]});
  return out;
}

}  // namespace zorvan
