// Conversions between the image's raw codes and what the user sees: units, display texts, label tables,
// graph coordinates, name fields and the link messages. Everything here is stateless; the language is
// passed in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/edition.h"
#include "core/protocol/packet.h"
#include "core/text/names.h"

namespace zorvan {

inline constexpr TwinText kTextOff{"OFF", "OFF"};

// Numbers as text, always with a decimal point whatever the C library's locale (the UI toolkit sets it from
// the environment). A value that rounds to zero never shows a minus sign.
std::string FormatFixed(double v, int precision);
std::string IntText(long long v);
// printf-style text of one number: one %f or %d conversion with an optional precision, text around it.
std::string FormatNumber(const char* fmt, double v);
std::string FormatInt(const char* fmt, long long v);
// The leading decimal number of a text (after blanks and a '+'); a comma reads as the decimal point.
// Nothing when the text does not start with a number. `used` receives the characters read.
std::optional<double> ParseDecimal(std::string_view text, size_t* used = nullptr);

// ---- Level codes -------------------------------------------------------------------------------------
double GainDb(int code);  // code x 0.1 - 30
int GainCode(double db);
std::string GainText(int code);  // "%0.1fdB"

double MasterDb(int code);  // code x 0.1 - 60; 0 is off
int MasterCode(double db);
std::string MasterText(int code);  // "%0.1fdB" or "OFF"

double CrosspointDb(int code);  // code x 0.5 - 60; 0 is off
int CrosspointCode(double db);
std::string CrosspointText(int code);  // "%0.0fdB" or "OFF"

double AgcLevelDb(int code);  // code x 0.1 - 80; 0 is off (AGC target and threshold)
int AgcLevelCode(double db);
std::string AgcLevelText(int code);  // "%0.1fdB" or "OFF"

inline constexpr int kCompLevelOff = 500;
double CompLevelDb(int code);  // code x 0.1 - 30; 500 is off (compressor level, limiter threshold)
int CompLevelCode(double db);
std::string CompLevelText(int code);  // "%0.1fdB" or "OFF"

int NoiseGateDbu(int code);  // code - 120; 0 is off
int NoiseGateCode(double dbu);
std::string NoiseGateText(int code);  // "%0.0fdBu" or "OFF"

inline constexpr int kEqGainZero = 400;
double EqGainDb(int code);  // code x 0.1 - 40
int EqGainCode(double db);
std::string EqGainText(int code, bool bypassed);  // "%0.1fdB"; "0.0dB" for a bypassed band

// ---- Time codes --------------------------------------------------------------------------------------
inline constexpr int kDelayFineCodes = 480;  // 1/48 ms steps up to 10 ms
inline constexpr int kDelayMaxCode = 1470;   // 1000 ms
double DelayMs(int code);
int DelayCode(double ms);
std::string DelayText(int code);  // "%0.3f" below 10 ms, "%0.0f" from 10 ms
// Speed of sound at an air temperature in degrees C: 331 + 0.6 T m/s.
double SpeedOfSound(double temperature_c);
double DelayMetres(int code, double temperature_c);
double DelayFeet(int code, double temperature_c);
// "%0.0f" above code 480, else "%0.3f" (feet: "%0.2f" above 10 ft).
std::string DelayMetresText(int code, double temperature_c);
std::string DelayFeetText(int code, double temperature_c);

double AttackMs(int code);  // 0-6: (code + 3) x 0.1; above: code - 6
int AttackCode(double ms);
std::string AttackText(int code);  // "%0.1f" or "%d"

int ReleaseMs(int code);  // code + 50
int ReleaseCode(int ms);
std::string ReleaseText(int code);  // "%d"

// ---- Ratio codes -------------------------------------------------------------------------------------
inline constexpr int kRatioMaxCode = 191;
double RatioValue(int code);  // (code + 9) / 10
// Above 11 only whole and half ratios exist (codes ending in 1 or 6); at most 191.
int NormaliseRatio(int code);
std::string CompRatioText(int code);  // "2.5:1"; "1:1" for code 1 (normalised first)
std::string AgcRatioText(int code);   // "1:2.5"; "1:1" for code 1 (normalised first)

// ---- Equaliser bandwidth and Q -----------------------------------------------------------------------
inline constexpr int kBandwidthMaxCode = 295;
double BandwidthOctaves(int code);  // 0.05 + 0.01 x code
std::string BandwidthText(int code);  // "%0.2foct"
// Q for bandwidth codes 0 ... 295, rounded to three decimals.
const std::array<double, kBandwidthMaxCode + 1>& QTable();
// The first code whose Q is not above q; 295 when q is below every entry.
int QToBandwidthCode(double q);
// Only codes 1 ... 294 are valid for this lookup; false otherwise.
bool BandwidthCodeToQ(int code, double& q);

// ---- Frequency grid ----------------------------------------------------------------------------------
// The views' snap of a frequency to a grid point (0 ... 240).
int SnapToGrid(double f);

// ---- Slopes, types and label tables ------------------------------------------------------------------
const char* CrossoverSlopeText(int code);  // 0-6: "12dB/oct" ... "48dB/oct"; "" otherwise
const char* ShelfSlopeText(int code);      // 0-1: "6dB/oct", "12dB/oct"; "" otherwise
const char* EqTypeEditorText(int type, UiLanguage lang);       // "Parameter", "Lo-Shelf", "Hi-Shelf"
const char* EqTypeReportText(int type, UiLanguage lang);       // "PEQ", "Lo_Shf", "Hi_Shf"
const char* FamilyEditorText(int family, UiLanguage lang);     // "Link_Ril", "Bessel", "BTWorth"
const char* FamilyReportText(int family, UiLanguage lang);     // "L_R", "Bessel", "BTWorth"
// Feedback levels by list position (codes 0, 5, 7, 9, 11).
inline constexpr std::array<int, 5> kFeedbackCodes = {0, 5, 7, 9, 11};
const char* FeedbackLevelText(int index, UiLanguage lang);
// Position of a feedback code in the list, or -1 for an invalid code.
int FeedbackIndex(int code);
std::string InputLinkGroupText(int group, UiLanguage lang);   // "Link A" ... "Link H"
std::string OutputLinkGroupText(int group, UiLanguage lang);  // "Link 1" ... "Link 8"

// ---- Graph coordinates (plot of width w, height h pixels) -------------------------------------------
double DbToY(int h, double db);          // h / 120 x (40 - db)
int DbToYRounded(int h, double db);      // the same plus 0.5, truncated
int YToDb(int h, double y);              // 40 - y x 120 / h, halves away from zero
double FreqToX(int w, double f);         // log10(f / 20) x (w div 3)
double XToFreq(int w, double x);         // 20 x 10^(x / (w div 3)), limited to 20 ... 20000

// ---- Name fields -------------------------------------------------------------------------------------
std::string NameFieldToText(const uint8_t* field, size_t width);
void TextToNameField(std::string_view text, uint8_t* field, size_t width);
// A channel's 8-byte name field as UTF-8, read in the device's code page, spaces trimmed at both ends; bytes
// that do not decode show as U+FFFD.
std::string ChannelNameText(const uint8_t* field, const std::string& charset);
// Writes the user's UTF-8 text into a channel's name field: trimmed, in the code page, cut to 8 bytes between
// characters (`cut` says whether anything was left out). Text equal to the name as shown keeps the field's exact
// bytes. Text the code page cannot hold is refused (kNotInCodePage) and the field is left as it was.
NameEncodeStatus PutChannelName(std::string_view utf8, const std::string& charset, uint8_t* field,
                                bool* cut = nullptr);
// The program name a file gives (file name without folder, with its six-character extension), as the
// device holds it: the name in the device's code page, at most nine bytes without splitting a character,
// or "PC PRO" when the code page cannot hold it.
std::string ProgramNameFromFileName(std::string_view file_name, const std::string& charset = "GBK");
// The same, written into a 16-byte program-name field.
void ProgramNameFromFileName(std::string_view file_name, uint8_t* field16, const std::string& charset = "GBK");

// ---- Link messages -----------------------------------------------------------------------------------
inline constexpr TwinText kMsgPleaseOpenLink{"请打开连接", "Please open the Link"};
inline constexpr TwinText kMsgOpenComFailed{"不能打开串口", "Unable to Open COM-Port"};
inline constexpr TwinText kMsgOpenUsbFailed{"不能打开USB", "Unable to Open USB"};
inline constexpr TwinText kMsgOpenNetFailed{"不能打开网络", "Unable to Open NetWork"};
// A link that was open and is lost: not a failed connect. A write whose answer was lost may still have
// reached the device, so nothing unacknowledged is said to be absent from it.
inline constexpr TwinText kMsgLinkLost{"与设备的连接已断开。最后一次确认的写入之后的更改可能未到达设备。",
                                       "The link to the device was lost. Changes after the last acknowledged "
                                       "write may not have reached the device."};
// The open-failure message of a link kind; empty texts for kNone.
TwinText OpenFailureMessage(Transport link);

}  // namespace zorvan
