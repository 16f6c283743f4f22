/*
 * Checks the conversions between device parameter codes, user-facing values and display text, with
 * tests grouped by kind of conversion. Some groups pin code-to-text formatting, value-to-code
 * rounding and round trips. Others cover delay shown as distance, ratio normalisation, the Q
 * table, the frequency grid, language label tables, graph pixel mapping, fixed-width name fields,
 * code-page channel names and program names taken from file names. Each test only calls free
 * functions on values built in place and shares no state with the others.
 */
#include "core/protocol/data_conver.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/filters/frequency_grid.h"

namespace zorvan {
namespace {

// One row of the code-to-text table: a formatter, the code passed to it and the exact string it
// must return.
struct TextCase {
  std::string (*fn)(int);
  int code;
  const char* text;
};

TEST(DataConver, CodeTexts) {
  // Worked scales: delay codes to 480 are 1/48 ms (240 is 5 ms), and each code above that adds 1
  // ms (481 is 11, 1470 is 1000). Attack codes 0-6 step 0.1 ms from 0.3, then 1 ms from code 7.
  // Release is code + 50 ms. A gain code is dB × 10 + 300, and a ratio code is (ratio − 1) × 10 +
  // 1. Code 0 shows OFF for crosspoint, master, AGC level and noise gate, while compressor level
  // shows OFF at 500.
  const TextCase cases[] = {
      {DelayText, 0, "0.000"},        {DelayText, 240, "5.000"},      {DelayText, 480, "10"},
      {DelayText, 481, "11"},         {DelayText, 1470, "1000"},      {AttackText, 0, "0.3"},
      {AttackText, 6, "0.9"},         {AttackText, 7, "1"},           {AttackText, 206, "200"},
      {ReleaseText, 0, "50"},         {ReleaseText, 4950, "5000"},    {CompRatioText, 1, "1:1"},
      {CompRatioText, 11, "2.0:1"},   {CompRatioText, 16, "2.5:1"},   {CompRatioText, 21, "3.0:1"},
      {CompRatioText, 191, "20.0:1"}, {CompRatioText, 13, "2.5:1"},   {AgcRatioText, 1, "1:1"},
      {AgcRatioText, 16, "1:2.5"},    {AgcRatioText, 5, "1:1.4"},     {CrosspointText, 120, "0dB"},
      {CrosspointText, 0, "OFF"},     {CrosspointText, 1, "-60dB"},   {MasterText, 0, "OFF"},
      {MasterText, 600, "0.0dB"},     {MasterText, 120, "-48.0dB"},   {GainText, 300, "0.0dB"},
      {GainText, 0, "-30.0dB"},       {GainText, 420, "12.0dB"},      {AgcLevelText, 0, "OFF"},
      {AgcLevelText, 800, "0.0dB"},   {CompLevelText, 500, "OFF"},    {CompLevelText, 499, "19.9dB"},
      {NoiseGateText, 0, "OFF"},      {NoiseGateText, 130, "10dBu"},  {NoiseGateText, 1, "-119dBu"},
      {BandwidthText, 25, "0.30oct"}, {BandwidthText, 295, "3.00oct"},
  };
  // The streamed code names the failing row, since one loop covers every case.
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.code), c.text) << "code " << c.code;
  // EQ gain is 0.1 dB per code with 400 at 0 dB; with the second argument true, code 460 (+6 dB)
  // still shows 0.0dB.
  EXPECT_EQ(EqGainText(400, false), "0.0dB");
  EXPECT_EQ(EqGainText(365, false), "-3.5dB");
  EXPECT_EQ(EqGainText(460, true), "0.0dB");
}

TEST(DataConver, ValueToCodeRoundsToNearest) {
  EXPECT_EQ(GainCode(0), 300);
  // (−3.46 + 30) × 10 = 265.4, which rounds to 265.
  EXPECT_EQ(GainCode(-3.46), 265);
  EXPECT_EQ(MasterCode(-48), 120);
  EXPECT_EQ(CrosspointCode(0), 120);
  // Crosspoint moves half a dB per code: −0.3 × 2 + 120 = 119.4, so 119.
  EXPECT_EQ(CrosspointCode(-0.3), 119);
  EXPECT_EQ(AgcLevelCode(-80), 0);
  EXPECT_EQ(CompLevelCode(20), 500);
  EXPECT_EQ(EqGainCode(-3.5), 365);
  EXPECT_EQ(NoiseGateCode(-60), 60);
  EXPECT_EQ(DelayCode(5), 240);
  EXPECT_EQ(DelayCode(10), 480);
  EXPECT_EQ(DelayCode(11), 481);
  EXPECT_EQ(DelayCode(1000), 1470);
  EXPECT_EQ(AttackCode(0.3), 0);
  EXPECT_EQ(AttackCode(0.9), 6);
  EXPECT_EQ(AttackCode(1), 7);
  EXPECT_EQ(AttackCode(200), 206);
  EXPECT_EQ(ReleaseCode(150), 100);
  // Each delay code maps to milliseconds and back to itself, across both the 1/48 ms and the 1 ms
  // ranges.
  for (int code = 0; code <= 1470; code += 7) EXPECT_EQ(DelayCode(DelayMs(code)), code);
  for (int code = 0; code <= 206; ++code) EXPECT_EQ(AttackCode(AttackMs(code)), code);
}

// Distance is the delay in seconds times the speed of sound for the temperature. Code 470 is
// 470/48 = 9.79 ms, or 3.364 m, which is 11.04 ft.
TEST(DataConver, DelayAsDistance) {
  // 21 degrees C: 343.6 m/s.
  EXPECT_EQ(DelayMetresText(480, 21), "3.436");
  EXPECT_NEAR(DelayFeet(480, 21), 3.436 * 3.281, 1e-9);
  EXPECT_EQ(DelayMetresText(1470, 21), "344");
  EXPECT_EQ(DelayFeetText(240, 21), "5.637");
  EXPECT_EQ(DelayFeetText(470, 21), "11.04");
  // Code 481 is 11 ms (12.40 ft). Above code 480 the distance is shown whole, as the delay text
  // is.
  EXPECT_EQ(DelayFeetText(481, 21), "12");
}

TEST(DataConver, RatioNormalisation) {
  // Codes up to 11 stay as they are, codes from 12 move to a step where (code − 1) is a multiple
  // of 5, and codes above 191 become 191.
  const std::array<std::array<int, 2>, 12> cases = {{{1, 1},
                                                     {11, 11},
                                                     {12, 16},
                                                     {13, 16},
                                                     {16, 16},
                                                     {17, 16},
                                                     {20, 26},
                                                     {21, 21},
                                                     {25, 26},
                                                     {186, 186},
                                                     {191, 191},
                                                     {200, 191}}};
  for (const auto& c : cases) EXPECT_EQ(NormaliseRatio(c[0]), c[1]) << c[0];
  // Every code in range gives a result that normalises to itself and lies on the allowed steps.
  for (int k = 1; k <= 191; ++k) {
    const int n = NormaliseRatio(k);
    EXPECT_EQ(NormaliseRatio(n), n) << "normalisation is stable for " << k;
    EXPECT_TRUE(n <= 11 || (n - 1) % 5 == 0) << k;
  }
}

// The Q table has 296 entries indexed by bandwidth code and never rises from one code to the next.
TEST(DataConver, QTable) {
  const auto& q = QTable();
  EXPECT_DOUBLE_EQ(q[0], 28.852);
  EXPECT_DOUBLE_EQ(q[25], 4.8);
  EXPECT_DOUBLE_EQ(q[95], 1.414);
  EXPECT_DOUBLE_EQ(q[295], 0.404);
  for (int i = 1; i <= 295; ++i) EXPECT_LE(q[i], q[i - 1]);
  EXPECT_EQ(QToBandwidthCode(1.414), 95);
  EXPECT_EQ(QToBandwidthCode(4.8), 25);
  // A Q beyond either end of the table clamps to code 0 or 295.
  EXPECT_EQ(QToBandwidthCode(100), 0);
  EXPECT_EQ(QToBandwidthCode(0.1), 295);
  double v = 0;
  EXPECT_TRUE(BandwidthCodeToQ(25, v));
  EXPECT_DOUBLE_EQ(v, 4.8);
  // The first and last codes are refused and report false.
  EXPECT_FALSE(BandwidthCodeToQ(0, v));
  EXPECT_FALSE(BandwidthCodeToQ(295, v));
}

// Each frequency maps to the nearest of the 241 grid points, and values outside 20 Hz-20 kHz clamp
// to index 0 or 240.
TEST(DataConver, GridSnap) {
  const std::array<std::pair<double, int>, 9> cases = {{{2000, 160},
                                                        {2020, 160},
                                                        {2029.5, 161},
                                                        {2030, 161},
                                                        {1000, 136},
                                                        {19, 0},
                                                        {20, 0},
                                                        {20000, 240},
                                                        {25000, 240}}};
  for (const auto& [f, i] : cases) {
    EXPECT_EQ(SnapToGrid(f), i) << f;
    EXPECT_EQ(NearestGridIndex(f), i) << f;
  }
  // An index outside the grid returns 0.
  EXPECT_DOUBLE_EQ(GridFrequency(-1), 0.0);
  EXPECT_DOUBLE_EQ(GridFrequency(0), 19.71);
  EXPECT_DOUBLE_EQ(GridFrequency(76), 179);
  EXPECT_DOUBLE_EQ(GridFrequency(192), 5000);
  EXPECT_DOUBLE_EQ(GridFrequency(240), 20000);
  // The grid rises strictly, and each grid frequency finds its own index.
  for (int i = 1; i < kGridPoints; ++i) {
    EXPECT_LT(GridFrequency(i - 1), GridFrequency(i));
    EXPECT_EQ(NearestGridIndex(GridFrequency(i)), i);
  }
}

// An index past the end of a label table yields an empty string rather than failing.
TEST(DataConver, LabelTables) {
  const auto en = UiLanguage::kEnglish;
  const auto zh = UiLanguage::kChinese;
  EXPECT_STREQ(CrossoverSlopeText(0), "12dB/oct");
  EXPECT_STREQ(CrossoverSlopeText(6), "48dB/oct");
  EXPECT_STREQ(CrossoverSlopeText(7), "");
  EXPECT_STREQ(ShelfSlopeText(1), "12dB/oct");
  EXPECT_STREQ(ShelfSlopeText(2), "");
  EXPECT_STREQ(EqTypeEditorText(1, en), "Lo-Shelf");
  EXPECT_STREQ(EqTypeEditorText(0, zh), "参量");
  EXPECT_STREQ(EqTypeReportText(2, en), "Hi_Shf");
  EXPECT_STREQ(EqTypeReportText(0, zh), "参量均衡");
  EXPECT_STREQ(FamilyEditorText(0, en), "Link_Ril");
  EXPECT_STREQ(FamilyReportText(0, en), "L_R");
  EXPECT_STREQ(FamilyReportText(2, zh), "巴特沃斯");
  EXPECT_STREQ(FamilyReportText(3, en), "");
  EXPECT_STREQ(FeedbackLevelText(FeedbackIndex(9), en), "Level 3");
  EXPECT_STREQ(FeedbackLevelText(FeedbackIndex(11), zh), "4级");
  EXPECT_STREQ(FeedbackLevelText(FeedbackIndex(0), zh), "OFF");
  EXPECT_EQ(FeedbackIndex(6), -1);
  EXPECT_EQ(InputLinkGroupText(0, en), "Link A");
  EXPECT_EQ(InputLinkGroupText(7, zh), "联调H");
  EXPECT_EQ(OutputLinkGroupText(7, en), "Link 8");
  EXPECT_EQ(OutputLinkGroupText(0, zh), "联调1");
}

TEST(DataConver, GraphCoordinates) {
  // Height spans +40 dB at y 0 to −80 dB at the bottom: y = (40 − dB) × h / 120, so 0 dB is at 120
  // when h is 360.
  EXPECT_DOUBLE_EQ(DbToY(360, 40), 0);
  EXPECT_DOUBLE_EQ(DbToY(360, 0), 120);
  EXPECT_DOUBLE_EQ(DbToY(360, -80), 360);
  // 40 × 100 / 120 = 33.3, rounded to 33.
  EXPECT_EQ(DbToYRounded(100, 0), 33);
  EXPECT_EQ(YToDb(360, 0), 40);
  EXPECT_EQ(YToDb(360, 120), 0);
  EXPECT_EQ(YToDb(120, 40.5), -1);  // -0.5: halves go away from zero
  EXPECT_EQ(YToDb(120, 39.5), 1);
  // A width of 601 gives 600 pixels over three decades, so 200 pixels a decade and 200 Hz at x
  // 200.
  EXPECT_DOUBLE_EQ(FreqToX(601, 20), 0);
  EXPECT_DOUBLE_EQ(FreqToX(601, 20000), 600);
  EXPECT_DOUBLE_EQ(FreqToX(601, 200), 200);
  EXPECT_DOUBLE_EQ(XToFreq(600, 200), 200);
  // X outside the plot clamps to 20 Hz or 20 kHz.
  EXPECT_DOUBLE_EQ(XToFreq(600, -10), 20);
  EXPECT_DOUBLE_EQ(XToFreq(600, 700), 20000);
}

// Names are cut to the field size with no terminator when full. Surrounding spaces are trimmed and
// the rest is filled with zeros.
TEST(DataConver, NameFields) {
  uint8_t field[8];
  TextToNameField("Podium microphone", field, sizeof field);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 8), "Podium m");
  EXPECT_EQ(NameFieldToText(field, sizeof field), "Podium m");
  TextToNameField(" Mic ", field, sizeof field);
  EXPECT_EQ(field[5], 0);
  EXPECT_EQ(NameFieldToText(field, sizeof field), "Mic");
}

// Channel names are 8 bytes in the device's code page; the console shows and takes UTF-8.
TEST(DataConver, ChannelNamesInTheCodePage) {
  const std::string chair = "\xE4\xB8\xBB\xE5\xB8\xAD";                 // 主席
  const std::string hall = "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4\xE5\xA4\xA7";  // 会议室大
  const std::string hall_gbk = "\xBB\xE1\xD2\xE9\xCA\xD2\xB4\xF3";
  const auto bytes = [](const uint8_t* f) { return std::string(reinterpret_cast<const char*>(f), 8); };
  const auto padded = [](std::string b) { return b + std::string(8 - b.size(), '\0'); };
  // cut reports whether typed text was dropped. A double-byte character that would not fit whole
  // is left out, and the space it would have used is zeroed.
  struct Case {
    std::string typed;
    NameEncodeStatus status;
    std::string stored;  // the field afterwards
    bool cut;
  } cases[] = {
      {"Chair", NameEncodeStatus::kOk, padded("Chair"), false},
      {" Mic ", NameEncodeStatus::kOk, padded("Mic"), false},
      {chair, NameEncodeStatus::kOk, padded("\xD6\xF7\xCF\xAF"), false},
      {hall, NameEncodeStatus::kOk, hall_gbk, false},  // four characters fill the field
      {hall + chair.substr(0, 3), NameEncodeStatus::kOk, hall_gbk, true},  // the fifth is left out whole
      {"A" + hall, NameEncodeStatus::kOk, "A" + hall_gbk.substr(0, 6) + std::string(1, '\0'), true},
      {"Podium microphone", NameEncodeStatus::kOk, "Podium m", true},
      {"Mic \xF0\x9F\x8E\xA4", NameEncodeStatus::kNotInCodePage, padded("Old"), false},  // emoji: refused
  };
  for (const Case& c : cases) {
    uint8_t field[8];
    // Each case starts from "Old", so a refused name must leave the field as it was.
    PutNameField("Old", field, 8);
    bool cut = false;
    EXPECT_EQ(PutChannelName(c.typed, "GBK", field, &cut), c.status) << c.typed;
    EXPECT_EQ(bytes(field), c.stored) << c.typed;
    EXPECT_EQ(cut, c.cut) << c.typed;
  }

  uint8_t field[8];
  PutNameField("\xD6\xF7\xCF\xAF", field, 8);
  EXPECT_EQ(ChannelNameText(field, "GBK"), chair);
  // Bytes that do not decode show a replacement, and go back exactly when the shown name is not edited.
  PutNameField("Mic\xFF\xFF", field, 8);
  EXPECT_EQ(ChannelNameText(field, "GBK"), "Mic\xEF\xBF\xBD\xEF\xBF\xBD");
  // The leading space is trimmed, and the two replacement characters turn back into the undecoded
  // bytes still held in the field.
  EXPECT_EQ(PutChannelName(" Mic\xEF\xBF\xBD\xEF\xBF\xBD", "GBK", field), NameEncodeStatus::kOk);
  EXPECT_EQ(bytes(field), padded("Mic\xFF\xFF"));
}

TEST(DataConver, ProgramNameFromFileName) {
  // The extension is removed and the stem is kept to nine bytes; text that cannot become a valid
  // code-page name yields the "PC PRO" fallback.
  EXPECT_EQ(ProgramNameFromFileName("Hall_A.dia1s"), "Hall_A");
  EXPECT_EQ(ProgramNameFromFileName("ABCDEFGHIJKLMNOPQRST.dia1j"), "ABCDEFGHI");
  // File names are the user's UTF-8 text; the name is the code page's form of it, cut between characters.
  EXPECT_EQ(ProgramNameFromFileName("\xB4\xF3\xCC\xFC.dia1s"), "PC PRO");  // not UTF-8: no name to convert
  // A Chinese character is two neighbouring bytes in 0xA1-0xFE in the code page: the name is "PC PRO".
  EXPECT_EQ(ProgramNameFromFileName("\xE5\xA4\xA7\xE5\x8E\x85.dat1s"), "PC PRO");  // 大厅
  EXPECT_EQ(ProgramNameFromFileName("Hall_A\xE5\xA4\xA7.dia1s"), "PC PRO");  // 大 in bytes 7-8
  EXPECT_EQ(ProgramNameFromFileName("Hall_AB_\xE5\xA4\xA7.dia1s"), "Hall_AB_");  // 大 from byte 9 on: cut off
  EXPECT_EQ(ProgramNameFromFileName("\xC3\xA9t\xC3\xA9.dia1s", "ISO-8859-1"), "\xE9t\xE9");  // été: no pair
  EXPECT_EQ(ProgramNameFromFileName("abcdefgh\xE4\xB8\x82.dia1s"), "abcdefgh");  // 丂 is 81 40: not split
  EXPECT_EQ(ProgramNameFromFileName("\xF0\x9F\x8E\xA4" "abc.dia1s"), "PC PRO");  // not in GBK
  EXPECT_EQ(ProgramNameFromFileName("\xE5\xA4\xA7\xE6\x9C\x83.dat1s", "BIG5"), "\xA4\x6A\xB7\x7C");  // 大會
  // An empty stem gives an empty name, not the fallback.
  EXPECT_EQ(ProgramNameFromFileName(".dia1s"), "");
  uint8_t field[16];
  // The overload writes into a 16-byte field and zero-fills past the name.
  ProgramNameFromFileName("Hall_A.dia1s", field);
  EXPECT_EQ(NameFieldToText(field, 16), "Hall_A");
  EXPECT_EQ(field[6], 0);
  EXPECT_EQ(field[15], 0);
}

TEST(DataConver, LinkMessages) {
  EXPECT_STREQ(kMsgPleaseOpenLink.Pick(UiLanguage::kEnglish), "Please open the Link");
  // The open-failure message is chosen by transport, and each language is picked from the same
  // message.
  EXPECT_STREQ(OpenFailureMessage(Transport::kSerial).Pick(UiLanguage::kEnglish), "Unable to Open COM-Port");
  EXPECT_STREQ(OpenFailureMessage(Transport::kUsb).Pick(UiLanguage::kChinese), "不能打开USB");
  EXPECT_STREQ(OpenFailureMessage(Transport::kNetwork).Pick(UiLanguage::kEnglish), "Unable to Open NetWork");
}

}  // namespace
}  // namespace zorvan
