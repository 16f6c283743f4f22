/*
 * Holds the help texts for the settings dialog's seven topics, in English and Chinese, and shows
 * one of them in a fixed-size window. SettingsHelpText picks the text by topic and language and
 * returns an empty string outside 0 to 6. The dialog places that text in a scrolling,
 * word-wrapped, selectable label above a default Quit button that rejects the dialog. An
 * out-of-range topic therefore opens an empty window. The topic order matches the order of the
 * help buttons that SettingsDlg lays out in help_at and reports through helpRequested.
 */
#include "ui/settings/dev_set_cap.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <array>

#include "ui/links/dialog_look.h"

namespace zorvan {
namespace {

// The size is in dialog units, converted to pixels by dlu::Size; the label and button positions
// below are measured from it.
constexpr int kHelpWidth = 300, kHelpHeight = 236;
constexpr TwinText kHelpCaption{"帮助", "Help"};
constexpr TwinText kQuit{"退出", "Quit"};

// Each text is its lines joined; the line breaks belong to the lines. The network link starts from the
// device's factory address, so the reset text names it.
const std::array<const char*, kSettingsHelpTopics> kEnglish = {
    "Digital/Analog conversion: This section is dedicated to set up the audio conversion for the outputs.\n\n"
    "Device mode: Master or Slave. A device working alone, or the first device of a cascade, is the master; "
    "the devices that receive its signal are slaves.\n\n"
    "Output selection: a master can send its outputs as analog or as digital signals; a slave can only "
    "choose digital output.\n\n"
    "0 dB FS reference: the analog level in dBu that corresponds to a full-scale digital signal. Sender and "
    "receiver must use the same reference: a mismatch of 6 dB raises everything by 6 dB and distorts.",

    "Priority settings: This section is dedicated to set up de priority parameters for the inputs.\n\n"
    "Level: every input is a chairman or a representative.\n\n"
    "Threshold: when a chairman is louder than its threshold, the device attenuates the representatives. "
    "The same threshold also decides when the input's camera is called.\n\n"
    "Simultaneous channels: how many inputs may be open at the same time, 1 to 9. With 9 all channels of the "
    "cascaded devices work together.",

    "Network: This section is dedicated to set up the configuration for the network settings of the "
    "device.\n\n"
    "Restore network factory settings: the network module returns to its factory settings and the device "
    "answers again at its factory address, 192.168.1.100.\n\n"
    "Modify network name: type the new name (single-byte characters only), then press \"Modify network "
    "name\".",

    "Device start up Program: This section is dedicated to set up the default program that will be loaded "
    "when the device starts up.\n\n"
    "Start up program: Here can be selected the default program to be loaded when the device starts up.",

    "Optical signal delay time settings: This section is dedicated to set up the delay time between "
    "diferent devices that are connected in cascade.\n\n"
    "Every device needs some time to process the optical signal, so the devices of a cascade must delay "
    "their own signals to stay aligned with the signals that arrive later. Set the delay to one less than "
    "the number of devices connected previously.",

    "Attenuation: This section is dedicated to set up the attenuations to each mode in which this device can "
    "work. The device works in conference mode or in discussion mode, each with its own attenuations.\n\n"
    "Conference.\n"
    "Chairman: 0 dB, a chairman is never attenuated.\n"
    "Representative: default -20 dB, applied to the representatives while a chairman speaks.\n"
    "Cascade: default -20 dB, applied to the cascade inputs while a chairman speaks.\n\n"
    "Discussion.\n"
    "Chairman: 0 dB.\n"
    "Representative: default -20 dB.\n"
    "Cascade: default -20 dB.",

    "Camera settings: This section is dedicated to set up the configuration for the cameras that follow the "
    "speakers.\n\n"
    "Threshold: an input louder than its threshold calls its camera.\n"
    "Preset: the camera position stored for each input IN A-H.\n"
    "Panoramic: the preset and camera called when nobody speaks.\n"
    "Camera ID: the address of the camera of each input.\n"
    "Response: how long an input must be above its threshold before its camera is called.\n"
    "Release: how long after the last speaker the panoramic view returns.\n\n"
    "Control: the buttons move, zoom and focus the camera; Save stores the position as the preset in the "
    "camera, Load calls it. Protocol, preset, speed and camera ID choose the camera to control and how.",
};

// Entries follow the same topic order as kEnglish, so entry t must describe the same section in
// both arrays. More initializers than kSettingsHelpTopics would fail to compile.
const std::array<const char*, kSettingsHelpTopics> kChinese = {
    "说明：\n        当“设备设置”选择“主机”时，设备的输出通道可选择“数字输出”和“模拟输出”。\n"
    "        当“设备设置”选择“从机”时，设备的输出通道只能选择“数字输出”。\n",

    "说明：\n"
    "1、“同时工作通道数”是指同时打开的最多输入通道数，按优先级和先到先得选择；范围为1到9。\n"
    "2、选择9时，级联设备的所有通道都可同时工作。\n"
    "3、例如选择3时，最多有3个输入通道同时打开。\n",

    "网络：这一节是专门为该设备的网络设置配置。\n"
    "恢复网络出厂设置：网络模块恢复出厂设置，设备地址恢复为出厂地址192.168.1.100。\n"
    "修改网络名称：输入新的名称（只能是单字节字符），然后按“修改网络名称”。\n",

    "设备启动程序：设备启动时加载的默认程序。\n"
    "启动程序：在这里可以选择要加载当设备启动时的默认程序。",

    "说明：\n"
    "1、设备光纤信号的处理时间为3.09mS。\n"
    "2、延时范围为0到11*3.09mS，最多可级联12台设备。\n"
    "3、没有级联时选择0mS。\n"
    "4、例如：级联2台设备时，第2台选择1*3.09mS；级联3台设备时，第3台选择2*3.09mS。\n",

    "说明：\n"
    "1、主席固定为0dB，不衰减。\n"
    "2、当主席的电平高于其阀值时，代表和级联输入按设定值衰减（0dB到-59.9dB，步进0.1dB；OFF为无输出）。\n"
    "3、否则代表和级联输入不衰减。\n",

    "说明：\n"
    "1、预置位只能在主机上设置，并保存在摄像头中。\n"
    "2、摄像头控制信号为RS485，波特率9600。\n"
    "3、摄像头的协议和ID必须与设备的设置一致。\n",
};

}  // namespace

// The range check comes before the cast to size_t, so a negative topic never becomes a huge index.
// Only UiLanguage::kChinese selects the Chinese text; every other language gets the English text.
std::string SettingsHelpText(int topic, UiLanguage lang) {
  if (topic < 0 || topic >= kSettingsHelpTopics) return {};
  return lang == UiLanguage::kChinese ? kChinese[static_cast<size_t>(topic)] : kEnglish[static_cast<size_t>(topic)];
}

Dev_Set_Cap::Dev_Set_Cap(int topic, UiLanguage lang, QWidget* parent) : QDialog(parent), topic_(topic) {
  using look::Place;
  // The window is named after its dialog number, as SettingsDlg does with ids_.dialog.
  setObjectName("233");
  // The title bar has a system menu and a close button but no minimize or maximize buttons.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(dlu::Size(kHelpWidth, kHelpHeight));
  look::Dress(this, lang);
  setWindowTitle(look::Text(kHelpCaption, lang));

  auto* scroll = new QScrollArea(this);
  // The text area is inset 7 units on every side except the bottom, where 34 units stay free for
  // the Quit button row.
  scroll->setGeometry(dlu::Rect(7, 7, kHelpWidth - 14, kHelpHeight - 34));
  scroll->setFrameShape(QFrame::NoFrame);
  // A resizable widget makes the label take the viewport's width, so it wraps there and long texts
  // scroll only vertically.
  scroll->setWidgetResizable(true);
  // The topic text is decoded as UTF-8, which covers the Chinese literals as well as the English
  // ones.
  text_ = new QLabel(QString::fromUtf8(SettingsHelpText(topic, lang)));
  text_->setObjectName("2085");
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The text can be selected and copied with the mouse but not edited.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  scroll->setWidget(text_);

  // The button uses control id 2, the id SettingsDlg also gives its Cancel button. At x = 300 − 57
  // with a width of 50, its right edge sits 7 units from the window's right edge, level with the
  // text area's inset.
  quit_ = Place(new QPushButton(look::Text(kQuit, lang), this), 2, kHelpWidth - 57, kHelpHeight - 21, 50, 14);
  // As the default button, it is pressed by Enter.
  quit_->setDefault(true);
  // Rejecting is the only way the window closes through its own controls, so its result never
  // tells the caller anything.
  connect(quit_, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace zorvan
