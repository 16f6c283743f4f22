#include "ui/app/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "ui/console/num_edit.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/editors/dynamics_view.h"
#include "ui/editors/response_graph.h"
#include "ui/links/dialog_look.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/font_static.h"
#include "ui/widgets/gradient_progress_ctrl.h"
#include "ui/widgets/slamp.h"
#include "ui/widgets/transparent_static.h"

namespace zorvan {
namespace {

// --- The names ------------------------------------------------------------------------------------------

// A run of controls `first`, `first + step`, ... of one window or panel; "%1" in the texts is the control's
// place in the run counted from 1. A matrix run numbers its controls first + 10 * row + column and fills
// "%1" with the input (row) and "%2" with the output (column).
struct NameRule {
  int owner;
  int first;
  int count;
  int step;
  TwinText name;
  bool checkable = false;  // a button whose pictures show a pressed (on) and a released state
  bool matrix = false;
  bool letters = false;  // "%1" counts A, B, C ... as the settings dialog names its inputs
};

constexpr int kConsole = 120, kInPanel = 132, kOutPanel = 131, kMatrixPanel = 133, kSetUp = 220, kKyvSetUp = 122,
              kConnectDlg = 212, kProgramDlg = 214, kReportDlg = 106;

// Channel parameters are named with the words of the report and the lock dialog ("Gain", "Mute", "增益").
constexpr NameRule kRules[] = {
    // Console: the strips.
    {kConsole, 4000, 8, 1, {"输入%1 选择", "Input %1 select"}, true},
    {kConsole, 4010, 8, 1, {"输出%1 选择", "Output %1 select"}, true},
    // Checked is a live channel: the name says what checked means.
    {kConsole, 4020, 8, 1, {"输入%1 开启", "Input %1 on"}, true},
    {kConsole, 4090, 8, 1, {"输出%1 开启", "Output %1 on"}, true},
    {kConsole, 4030, 8, 1, {"输入%1 曲线显示", "Input %1 curve shown"}, true},
    {kConsole, 4080, 8, 1, {"输出%1 曲线显示", "Output %1 curve shown"}, true},
    {kConsole, 4040, 8, 1, {"输入%1 增益, dB", "Input %1 gain, dB"}},
    {kConsole, 4050, 8, 1, {"输入%1 增益, dB", "Input %1 gain, dB"}},
    {kConsole, 4840, 8, 1, {"输入%1 增益, dB", "Input %1 gain, dB"}},
    {kConsole, 1708, 8, 1, {"输出%1 增益, dB", "Output %1 gain, dB"}},
    {kConsole, 4100, 8, 1, {"输出%1 增益, dB", "Output %1 gain, dB"}},
    {kConsole, 4850, 8, 1, {"输出%1 增益, dB", "Output %1 gain, dB"}},
    {kConsole, 4060, 8, 1, {"输入%1 联调组", "Input %1 link group"}},
    {kConsole, 4120, 8, 1, {"输出%1 联调组", "Output %1 link group"}},
    {kConsole, 4070, 8, 1, {"输入%1 通道名", "Input %1 name"}},
    {kConsole, 4110, 8, 1, {"输出%1 通道名", "Output %1 name"}},
    {kConsole, 4950, 8, 1, {"输入%1 电平", "Input %1 level"}},
    {kConsole, 4960, 8, 1, {"输出%1 电平", "Output %1 level"}},
    // Console: the centre and the corner.
    {kConsole, 4760, 80, 1, {"输入%1 到 输出%2", "Input %1 to output %2"}, true, true},
    {kConsole, 4880, 1, 1, {"帮助", "Help"}},
    {kConsole, 4881, 1, 1, {"程序管理", "Programs"}},
    {kConsole, 4882, 1, 1, {"设备ID", "Device ID"}},
    {kConsole, 4883, 1, 1, {"设置", "Settings"}},
    {kConsole, 4884, 1, 1, {"锁定", "Lock"}},
    {kConsole, 4885, 1, 1, {"参数报表", "Parameter report"}},
    {kConsole, 3600, 1, 1, {"语言", "Language"}, true},
    {kConsole, 1716, 1, 1, {"返回矩阵", "Back to the matrix"}},
    {kConsole, 1730, 1, 1, {"总音量, dB", "Main volume, dB"}},
    {kConsole, 1726, 1, 1, {"总音量, dB", "Main volume, dB"}},
    {kConsole, 1727, 1, 1, {"总音量, dB", "Main volume, dB"}},
    {kConsole, 1725, 1, 1, {"总音量开关", "Main volume on"}, true},
    {kConsole, 1729, 1, 1, {"总防啸叫", "Main feedback suppression"}, true},
    {kConsole, 1728, 1, 1, {"连接", "Connect"}, true},
    {kConsole, 1093, 1, 1, {"矩阵视图", "Matrix view"}, true},
    {kConsole, 1774, 1, 1, {"传输进度", "Transfer progress"}},
    {kConsole, 1866, 1, 1, {"程序号", "Program number"}},
    {kConsole, 1865, 1, 1, {"程序名", "Program name"}},
    {kConsole, 1867, 1, 1, {"连接状态", "Link"}},
    {kConsole, 1731, 1, 1, {"频响曲线", "Response graph"}},

    // Input panel.
    {kInPanel, 4370, 8, 1, {"均衡%1 类型", "EQ %1 type"}},
    {kInPanel, 4290, 8, 1, {"均衡%1 频率, Hz", "EQ %1 frequency, Hz"}},
    {kInPanel, 4330, 8, 1, {"均衡%1 频率, Hz", "EQ %1 frequency, Hz"}},
    {kInPanel, 4300, 8, 1, {"均衡%1 带宽", "EQ %1 bandwidth"}},
    {kInPanel, 4340, 8, 1, {"均衡%1 带宽", "EQ %1 bandwidth"}},
    {kInPanel, 4310, 8, 1, {"均衡%1 Q值", "EQ %1 Q"}},
    {kInPanel, 4350, 8, 1, {"均衡%1 Q值", "EQ %1 Q"}},
    {kInPanel, 4380, 8, 1, {"均衡%1 斜率", "EQ %1 slope"}},
    {kInPanel, 4320, 8, 1, {"均衡%1 增益, dB", "EQ %1 gain, dB"}},
    {kInPanel, 4360, 8, 1, {"均衡%1 增益, dB", "EQ %1 gain, dB"}},
    {kInPanel, 4870, 8, 1, {"均衡%1 增益, dB", "EQ %1 gain, dB"}},
    {kInPanel, 4390, 8, 1, {"均衡%1 开关", "EQ %1 on"}, true},
    {kInPanel, 1093, 1, 1, {"均衡直通", "EQ bypass"}, true},
    {kInPanel, 4400, 2, 1, {"噪声门, dBu", "Noise gate, dBu"}},
    {kInPanel, 4403, 1, 1, {"防啸叫", "Feedback"}},
    {kInPanel, 4404, 1, 1, {"延时, ms", "Delay, ms"}},
    {kInPanel, 4407, 1, 1, {"延时, ms", "Delay, ms"}},
    {kInPanel, 4405, 1, 1, {"延时, 米", "Delay, m"}},
    {kInPanel, 4408, 1, 1, {"延时, 米", "Delay, m"}},
    {kInPanel, 4406, 1, 1, {"延时, 英尺", "Delay, ft"}},
    {kInPanel, 4409, 1, 1, {"延时, 英尺", "Delay, ft"}},
    {kInPanel, 1766, 1, 1, {"相位", "Polarity"}, true},
    {kInPanel, 1799, 1, 1, {"相位 反相", "Polarity inverted"}, true},
    {kInPanel, 4410, 1, 1, {"高通频率, Hz", "High-pass frequency, Hz"}},
    {kInPanel, 4412, 1, 1, {"高通频率, Hz", "High-pass frequency, Hz"}},
    {kInPanel, 4411, 1, 1, {"低通频率, Hz", "Low-pass frequency, Hz"}},
    {kInPanel, 4413, 1, 1, {"低通频率, Hz", "Low-pass frequency, Hz"}},
    {kInPanel, 4414, 1, 1, {"高通斜率, dB/Oct", "High-pass slope, dB/Oct"}},
    {kInPanel, 4415, 1, 1, {"低通斜率, dB/Oct", "Low-pass slope, dB/Oct"}},
    {kInPanel, 2049, 1, 1, {"自动增益曲线", "AGC graph"}},
    {kInPanel, 4420, 1, 1, {"压缩 电平, dB", "Compressor level, dB"}},
    {kInPanel, 4424, 1, 1, {"压缩 电平, dB", "Compressor level, dB"}},
    {kInPanel, 1872, 2, 1, {"压缩比", "Compressor ratio"}},
    {kInPanel, 4422, 1, 1, {"压缩 启动时间, ms", "Compressor attack, ms"}},
    {kInPanel, 4425, 1, 1, {"压缩 启动时间, ms", "Compressor attack, ms"}},
    {kInPanel, 4423, 1, 1, {"压缩 释放时间, ms", "Compressor release, ms"}},
    {kInPanel, 4426, 1, 1, {"压缩 释放时间, ms", "Compressor release, ms"}},
    {kInPanel, 2047, 2, 1, {"自动增益 阈值, dB", "AGC threshold, dB"}},
    {kInPanel, 4430, 1, 1, {"自动增益 目标电平, dB", "AGC target level, dB"}},
    {kInPanel, 4434, 1, 1, {"自动增益 目标电平, dB", "AGC target level, dB"}},
    {kInPanel, 1874, 2, 1, {"自动增益 比率", "AGC ratio"}},
    {kInPanel, 4432, 1, 1, {"自动增益 响应时间, ms", "AGC response time, ms"}},
    {kInPanel, 4435, 1, 1, {"自动增益 响应时间, ms", "AGC response time, ms"}},
    {kInPanel, 4433, 1, 1, {"自动增益 释放时间, ms", "AGC release time, ms"}},
    {kInPanel, 4436, 1, 1, {"自动增益 释放时间, ms", "AGC release time, ms"}},
    {kInPanel, 4437, 2, 1, {"通道增益, dB", "Channel gain, dB"}},
    {kInPanel, 1767, 1, 1, {"通道增益, dB", "Channel gain, dB"}},

    // Output panel.
    {kOutPanel, 4240, 9, 1, {"均衡%1 类型", "EQ %1 type"}},
    {kOutPanel, 4130, 9, 1, {"均衡%1 频率, Hz", "EQ %1 frequency, Hz"}},
    {kOutPanel, 4170, 9, 1, {"均衡%1 频率, Hz", "EQ %1 frequency, Hz"}},
    {kOutPanel, 4140, 9, 1, {"均衡%1 带宽", "EQ %1 bandwidth"}},
    {kOutPanel, 4180, 9, 1, {"均衡%1 带宽", "EQ %1 bandwidth"}},
    {kOutPanel, 4150, 9, 1, {"均衡%1 Q值", "EQ %1 Q"}},
    {kOutPanel, 4190, 9, 1, {"均衡%1 Q值", "EQ %1 Q"}},
    {kOutPanel, 4250, 9, 1, {"均衡%1 斜率", "EQ %1 slope"}},
    {kOutPanel, 4160, 9, 1, {"均衡%1 增益, dB", "EQ %1 gain, dB"}},
    {kOutPanel, 4200, 9, 1, {"均衡%1 增益, dB", "EQ %1 gain, dB"}},
    {kOutPanel, 4860, 9, 1, {"均衡%1 增益, dB", "EQ %1 gain, dB"}},
    {kOutPanel, 4280, 9, 1, {"均衡%1 开关", "EQ %1 on"}, true},
    {kOutPanel, 1093, 1, 1, {"均衡直通", "EQ bypass"}, true},
    {kOutPanel, 4210, 1, 1, {"延时, ms", "Delay, ms"}},
    {kOutPanel, 4213, 1, 1, {"延时, ms", "Delay, ms"}},
    {kOutPanel, 4211, 1, 1, {"延时, 米", "Delay, m"}},
    {kOutPanel, 4214, 1, 1, {"延时, 米", "Delay, m"}},
    {kOutPanel, 4212, 1, 1, {"延时, 英尺", "Delay, ft"}},
    {kOutPanel, 4215, 1, 1, {"延时, 英尺", "Delay, ft"}},
    {kOutPanel, 1757, 1, 1, {"相位", "Polarity"}, true},
    {kOutPanel, 1800, 1, 1, {"相位 反相", "Polarity inverted"}, true},
    {kOutPanel, 4222, 2, 1, {"高通频率, Hz", "High-pass frequency, Hz"}},
    {kOutPanel, 4232, 2, 1, {"低通频率, Hz", "Low-pass frequency, Hz"}},
    {kOutPanel, 4220, 1, 1, {"高通类型", "High-pass type"}},
    {kOutPanel, 4221, 1, 1, {"高通斜率, dB/Oct", "High-pass slope, dB/Oct"}},
    {kOutPanel, 4230, 1, 1, {"低通类型", "Low-pass type"}},
    {kOutPanel, 4231, 1, 1, {"低通斜率, dB/Oct", "Low-pass slope, dB/Oct"}},
    {kOutPanel, 1871, 1, 1, {"压缩限幅曲线", "Compressor and limiter graph"}},
    {kOutPanel, 4260, 1, 1, {"压缩 电平, dB", "Compressor level, dB"}},
    {kOutPanel, 4264, 1, 1, {"压缩 电平, dB", "Compressor level, dB"}},
    {kOutPanel, 1876, 2, 1, {"压缩比", "Compressor ratio"}},
    {kOutPanel, 4262, 1, 1, {"压缩 启动时间, ms", "Compressor attack, ms"}},
    {kOutPanel, 4265, 1, 1, {"压缩 启动时间, ms", "Compressor attack, ms"}},
    {kOutPanel, 4263, 1, 1, {"压缩 释放时间, ms", "Compressor release, ms"}},
    {kOutPanel, 4266, 1, 1, {"压缩 释放时间, ms", "Compressor release, ms"}},
    {kOutPanel, 4270, 1, 1, {"限幅 门限, dB", "Limiter threshold, dB"}},
    {kOutPanel, 4273, 1, 1, {"限幅 门限, dB", "Limiter threshold, dB"}},
    {kOutPanel, 4271, 1, 1, {"限幅 启动时间, ms", "Limiter attack, ms"}},
    {kOutPanel, 4274, 1, 1, {"限幅 启动时间, ms", "Limiter attack, ms"}},
    {kOutPanel, 4272, 1, 1, {"限幅 释放时间, ms", "Limiter release, ms"}},
    {kOutPanel, 4275, 1, 1, {"限幅 释放时间, ms", "Limiter release, ms"}},
    {kOutPanel, 4276, 2, 1, {"通道增益, dB", "Channel gain, dB"}},
    {kOutPanel, 1325, 1, 1, {"通道增益, dB", "Channel gain, dB"}},

    // Matrix panel: one cell per input and output.
    {kMatrixPanel, 4440, 80, 1, {"输入%1 到 输出%2", "Input %1 to output %2"}, true, true},
    {kMatrixPanel, 4520, 80, 1, {"输入%1 到 输出%2 电平, dB", "Input %1 to output %2 level, dB"}, false, true},
    {kMatrixPanel, 4600, 80, 1, {"输入%1 到 输出%2 电平, dB", "Input %1 to output %2 level, dB"}, false, true},
    {kMatrixPanel, 4680, 80, 1, {"输入%1 到 输出%2 电平, dB", "Input %1 to output %2 level, dB"}, false, true},

    // The connection dialog: one Connect and one Cancel in each way of connecting.
    {kConnectDlg, 1093, 1, 1, {"通过USB连接", "Connect over USB"}},
    {kConnectDlg, 1878, 1, 1, {"取消 (USB)", "Cancel (USB)"}},
    {kConnectDlg, 1879, 1, 1, {"通过网络连接", "Connect over the network"}},
    {kConnectDlg, 1880, 1, 1, {"取消 (网络)", "Cancel (network)"}},
    {kConnectDlg, 1884, 1, 1, {"通过485连接", "Connect over RS-485"}},
    {kConnectDlg, 1885, 1, 1, {"取消 (485)", "Cancel (RS-485)"}},
    {kConnectDlg, 1769, 1, 1, {"485 端口", "RS-485 port"}},
    {kConnectDlg, 1770, 1, 1, {"设备ID", "Device ID"}},

    // The tables.
    {kProgramDlg, 2076, 1, 1, {"程序列表", "Program list"}},
    {kReportDlg, 1367, 1, 1, {"参数报表", "Parameter report"}},
};

// The settings dialogs: the rows of the input table under their column headers, and the network name.
constexpr NameRule kSettingsRules[] = {
    {kSetUp, 2540, 8, 1, {"IN %1 级别", "IN %1 level"}, false, false, true},
    {kSetUp, 2580, 8, 1, {"IN %1 阀值, dBu", "IN %1 threshold, dBu"}, false, false, true},
    {kSetUp, 2590, 8, 1, {"IN %1 阀值, dBu", "IN %1 threshold, dBu"}, false, false, true},
    {kSetUp, 2072, 1, 1, {"网络名称", "Network name"}},
    {kKyvSetUp, 6330, 8, 1, {"IN %1 级别", "IN %1 level"}, false, false, true},
    {kKyvSetUp, 6360, 8, 1, {"IN %1 阀值, dBu", "IN %1 threshold, dBu"}, false, false, true},
    {kKyvSetUp, 6370, 8, 1, {"IN %1 阀值, dBu", "IN %1 threshold, dBu"}, false, false, true},
    {kKyvSetUp, 6380, 1, 1, {"网络名称", "Network name"}},
    {kSetUp, 2620, 8, 1, {"IN %1 预置位", "IN %1 preset"}, false, false, true},
    {kSetUp, 2630, 8, 1, {"IN %1 预置位", "IN %1 preset"}, false, false, true},
    {kSetUp, 2640, 8, 1, {"IN %1 摄像头ID", "IN %1 camera ID"}, false, false, true},
    {kSetUp, 2650, 8, 1, {"IN %1 摄像头ID", "IN %1 camera ID"}, false, false, true},
    {kSetUp, 2660, 1, 1, {"全景位 预置位", "Panoramic preset"}},
    {kSetUp, 2662, 1, 1, {"全景位 预置位", "Panoramic preset"}},
    {kSetUp, 2661, 1, 1, {"全景位 摄像头ID", "Panoramic camera ID"}},
    {kSetUp, 2663, 1, 1, {"全景位 摄像头ID", "Panoramic camera ID"}},
};

const NameRule* FindRuleIn(std::span<const NameRule> rules, int owner, int id, int& a, int& b) {
  for (const NameRule& r : rules) {
    if (r.owner != owner || id < r.first) continue;
    const int offset = id - r.first;
    if (r.matrix) {
      if (offset / 10 >= 8 || offset % 10 >= 8) continue;
      a = offset / 10 + 1;
      b = offset % 10 + 1;
      return &r;
    }
    if (offset % r.step != 0 || offset / r.step >= r.count) continue;
    a = offset / r.step + 1;
    b = 0;
    return &r;
  }
  return nullptr;
}

const NameRule* FindRule(int owner, int id, int& a, int& b) {
  if (const NameRule* r = FindRuleIn(kRules, owner, id, a, b)) return r;
  return FindRuleIn(kSettingsRules, owner, id, a, b);
}

// What each kind of control is and how the keyboard works it.
constexpr TwinText kFaderHelp{"推子：上下方向键微调，Page Up/Page Down 大步调节，Home/End 到两端",
                              "Fader: Up and Down step it, Page Up and Page Down move it further, Home and End "
                              "to the ends"};
constexpr TwinText kSpinHelp{"数值：上下方向键调节；输入的数值在离开输入框时生效",
                             "Value: Up and Down step it; a typed value is taken when the field is left"};
constexpr TwinText kMeterHelp{"电平表，8格", "Level meter of eight lamps"};
constexpr TwinText kToggleHelp{"按空格键切换", "Space toggles it"};
constexpr TwinText kButtonHelp{"按空格键执行", "Space presses it"};
constexpr TwinText kListHelp{"下拉列表：上下方向键选择", "List: Up and Down choose an entry"};
constexpr TwinText kGraphHelp{"曲线图", "Graph"};

int NumberOf(const QObject* o) {
  bool ok = false;
  const int n = o->objectName().toInt(&ok);
  return ok ? n : -1;
}

// The window or panel whose numbers the control's number belongs to: the nearest numbered ancestor.
int OwnerOf(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    const int n = NumberOf(p);
    if (n >= 0) return n;
  }
  return -1;
}

bool IsCheckable(const QWidget* w) { return w->property("zorvanCheckable").toBool(); }

// A picture button that keeps a checked state: one the table calls so, or one whose pictures show it.
bool IsToggle(const QWidget* w) {
  if (IsCheckable(w)) return true;
  const auto* b = qobject_cast<const BitButton*>(w);
  return b && b->HasCheckedLook();
}

// A field with no name of its own borrows the text of the label that stands before it on its row, or
// just above it, as a dialog template pairs them; a radio button or check box before it on its row counts
// as its label too ("Change Current Device ID to" [list]).
QString LabelBefore(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  if (!parent) return {};
  const QRect g = w->geometry();
  QString best;
  int best_distance = 1 << 30;
  for (const QObject* o : parent->children()) {
    QString text;
    bool may_stand_above = false;
    if (const auto* l = qobject_cast<const QLabel*>(o); l && l->pixmap().isNull()) {
      text = l->text();
      may_stand_above = true;
    } else if (const auto* t = qobject_cast<const CTransparentStatic*>(o)) {
      text = t->Text();
      may_stand_above = true;
    } else if (const auto* f = qobject_cast<const FontStatic*>(o)) {
      text = f->Text();
      may_stand_above = true;
    } else if (const auto* b = qobject_cast<const QAbstractButton*>(o); b && b->isCheckable()) {
      text = b->text();
    }
    if (text.trimmed().isEmpty() || o == w) continue;
    const QRect lg = static_cast<const QWidget*>(o)->geometry();
    int distance = -1;
    const bool same_row = lg.center().y() >= g.top() - 2 && lg.center().y() <= g.bottom() + 2;
    if (same_row && lg.right() <= g.left() + 4) distance = g.left() - lg.right();
    const bool above = may_stand_above && lg.bottom() <= g.top() + 2 && g.top() - lg.bottom() < 24 &&
                       lg.left() < g.right() && lg.right() > g.left();
    if (above) distance = 2 * (g.top() - lg.bottom()) + 40;
    if (distance >= 0 && distance < best_distance) {
      best_distance = distance;
      best = text;
    }
  }
  if (best.isEmpty() || best_distance > 160) {
    // A field alone in a titled frame takes the frame's title.
    best.clear();
    for (const QObject* o : parent->children())
      if (const auto* box = qobject_cast<const QGroupBox*>(o); box && box->geometry().contains(g))
        best = box->title();
    if (best.isEmpty()) return {};
  }
  QString text = best.simplified();
  text.remove('&');
  while (text.endsWith(':') || text.endsWith(QChar(0xFF1A))) text.chop(1);
  return text.trimmed();
}

// --- The skinned controls' interfaces ---------------------------------------------------------------------

QString OwnName(const QWidget* w) { return w->accessibleName(); }

// The numbers a value control reports are those its field shows, in the field's unit (dB, Hz, ms): `rule` is
// a scratch copy of the field's rules over the control's range, so showing a value changes nothing on screen.
class UnitScale {
 public:
  UnitScale(const NumField& field, int lo, int hi) : rule_(field), lo_(lo), hi_(hi) {
    rule_.SetLocked(false);
    rule_.SetRange(lo, hi);
  }

  // What the field shows for `raw`, as a number: "-5.0" is -5; "OFF" at an end is that end's value.
  double Shown(int raw) {
    rule_.SetValue(std::clamp(raw, lo_, hi_));
    const std::string text = rule_.DisplayText();
    std::string_view v = text;
    if (rule_.Kind() == kNumInverseRatio && v.substr(0, 2) == "1:") v.remove_prefix(2);
    double out = 0;
    if (std::from_chars(v.data(), v.data() + v.size(), out).ec == std::errc()) return out;
    return rule_.Value() * rule_.Scale() - rule_.Offset();
  }
  double Lowest() { return std::min(Shown(lo_), Shown(hi_)); }
  double Highest() { return std::max(Shown(lo_), Shown(hi_)); }
  // The distance to the next value up (or down, at the top) from `raw`.
  double Step(int raw) {
    const int other = raw < hi_ ? Next(raw) : Previous(raw);
    return other == raw ? 0 : std::abs(Shown(other) - Shown(raw));
  }
  // The raw value whose shown number is nearest `shown`, among those the spin steps through.
  int Nearest(double shown) {
    int best = lo_;
    double gap = std::numeric_limits<double>::infinity();
    for (int raw = lo_;; raw = Next(raw)) {
      const double d = std::abs(Shown(raw) - shown);
      if (d < gap) {
        gap = d;
        best = raw;
      }
      if (raw >= hi_ || Next(raw) == raw) break;
    }
    return best;
  }

 private:
  // Ratios above 2.0:1 exist only in half steps, so the next value is the spin's next step; everything else
  // takes every raw value (a typed frequency need not be on the spin's grid).
  int Next(int raw) {
    if (rule_.Kind() != kNumRatio && rule_.Kind() != kNumInverseRatio) return std::min(raw + 1, hi_);
    NumField scratch = rule_;
    NumSpin spin;
    spin.SetBuddy(&scratch);
    spin.SetRange(lo_, hi_);
    spin.SetPos(raw);
    spin.Step(+1);
    return spin.Position();
  }
  int Previous(int raw) { return std::max(raw - 1, lo_); }

  NumField rule_;
  int lo_;
  int hi_;
};

// The value interface of a control whose value a field shows: numbers in the field's unit, and without a
// field the raw position.
class UnitValue : public QAccessibleValueInterface {
 public:
  QVariant currentValue() const override {
    if (auto u = Unit()) return u->Shown(Raw());
    return Raw();
  }
  void setCurrentValue(const QVariant& value) override {
    bool ok = false;
    const double wanted = value.toDouble(&ok);
    if (!ok || !std::isfinite(wanted) || !Settable()) return;
    if (auto u = Unit()) return SetRaw(u->Nearest(wanted));
    const auto [lo, hi] = RawRange();
    SetRaw(static_cast<int>(std::lround(std::clamp(wanted, double(lo), double(hi)))));
  }
  QVariant maximumValue() const override {
    if (auto u = Unit()) return u->Highest();
    return RawRange().second;
  }
  QVariant minimumValue() const override {
    if (auto u = Unit()) return u->Lowest();
    return RawRange().first;
  }
  QVariant minimumStepSize() const override {
    if (auto u = Unit()) return u->Step(Raw());
    return 1;
  }

 protected:
  virtual NumEdit* Field() const = 0;
  virtual int Raw() const = 0;
  virtual std::pair<int, int> RawRange() const = 0;
  virtual bool Settable() const = 0;
  // Moves the control to `raw` and tells its owner, as the keyboard does.
  virtual void SetRaw(int raw) = 0;

 private:
  std::optional<UnitScale> Unit() const {
    NumEdit* field = Field();
    if (!field) return std::nullopt;
    const auto [lo, hi] = RawRange();
    return UnitScale(field->field(), lo, hi);
  }
};

// The value field a fader moves together with (see PairFadersWithFields).
NumEdit* ValueFieldOf(const BitmapSlider* s) {
  return qobject_cast<NumEdit*>(s->property("zorvanValueField").value<QObject*>());
}

class FaderInterface : public QAccessibleWidget, public UnitValue {
 public:
  explicit FaderInterface(BitmapSlider* s) : QAccessibleWidget(s, QAccessible::Slider) {}
  BitmapSlider* fader() const { return static_cast<BitmapSlider*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      if (NumEdit* field = Field()) return field->text();
      return QString::number(fader()->GetPos());
    }
    return QAccessibleWidget::text(t);
  }

 protected:
  NumEdit* Field() const override { return ValueFieldOf(fader()); }
  int Raw() const override { return fader()->GetPos(); }
  std::pair<int, int> RawRange() const override { return {fader()->Minimum(), fader()->Maximum()}; }
  bool Settable() const override { return fader()->isEnabled() && !fader()->IsLocked(); }
  void SetRaw(int raw) override {
    fader()->SetPos(raw);
    emit fader()->released(fader()->InternalPos());
  }
};

class SpinInterface : public QAccessibleWidget, public UnitValue {
 public:
  explicit SpinInterface(NumSpinButton* s) : QAccessibleWidget(s, QAccessible::SpinBox) {}
  NumSpinButton* spin() const { return static_cast<NumSpinButton*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value && spin()->Buddy()) return spin()->Buddy()->text();
    if (t == QAccessible::Name && OwnName(spin()).isEmpty() && spin()->Buddy())
      return spin()->Buddy()->accessibleName();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == increaseAction())
      spin()->Step(+1);
    else if (name == decreaseAction())
      spin()->Step(-1);
    else
      QAccessibleWidget::doAction(name);
  }

 protected:
  NumEdit* Field() const override { return spin()->Buddy(); }
  int Raw() const override { return spin()->GetPos(); }
  std::pair<int, int> RawRange() const override {
    int lo = 0, hi = 0;
    spin()->spin().GetRange(lo, hi);
    return {lo, hi};
  }
  bool Settable() const override { return spin()->isEnabled(); }
  void SetRaw(int raw) override {
    if (spin()->SetPos(raw)) emit spin()->changed();
  }
};

class MeterInterface : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit MeterInterface(SLamp* m) : QAccessibleWidget(m, QAccessible::ProgressBar) {}
  SLamp* meter() const { return static_cast<SLamp*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  int Lit() const {
    int lit = 0;
    for (int i = 0; i < SLamp::kLamps; ++i) lit += meter()->LampOn(i) ? 1 : 0;
    return lit;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString("%1/%2").arg(Lit()).arg(SLamp::kLamps);
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return Lit(); }
  void setCurrentValue(const QVariant&) override {}  // it shows what the device measures
  QVariant maximumValue() const override { return SLamp::kLamps; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }
};

class ProgressInterface : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressInterface(GradientProgressCtrl* p) : QAccessibleWidget(p, QAccessible::ProgressBar) {}
  GradientProgressCtrl* bar() const { return static_cast<GradientProgressCtrl*>(widget()); }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::number(bar()->GetPos());
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return bar()->GetPos(); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return bar()->Upper(); }
  QVariant minimumValue() const override { return bar()->Lower(); }
  QVariant minimumStepSize() const override { return 1; }
};

// The picture buttons: their check state is the owner's, so the interface reports it from there. The role
// is asked each time: the interface may be made before the window is dressed.
class PictureButtonInterface : public QAccessibleWidget {
 public:
  explicit PictureButtonInterface(BitButton* b) : QAccessibleWidget(b, QAccessible::Button) {}
  BitButton* button() const { return static_cast<BitButton*>(widget()); }

  QAccessible::Role role() const override { return IsToggle(button()) ? QAccessible::CheckBox : QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (IsToggle(button())) {
      s.checkable = true;
      s.checked = button()->GetCheck() != 0;
    }
    s.pressed = button()->isDown();
    return s;
  }
  QStringList actionNames() const override {
    return QStringList{IsToggle(button()) ? toggleAction() : pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction() || name == toggleAction()) {
      if (button()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// The painted labels read out their text as labels do.
class StaticTextInterface : public QAccessibleWidget {
 public:
  StaticTextInterface(QWidget* w, QString (*text)(const QWidget*))
      : QAccessibleWidget(w, QAccessible::StaticText), text_(text) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return text_(widget());
    return QAccessibleWidget::text(t);
  }

 private:
  QString (*text_)(const QWidget*);
};

class GraphInterface : public QAccessibleWidget {
 public:
  explicit GraphInterface(QWidget* w) : QAccessibleWidget(w, QAccessible::Chart) {}
};

// A drop-down list named for what it chooses; its entry is its value. (Qt's own interface names a list
// by its current entry on Linux, so "EQ 1 type" would reach the screen reader as "Parameter".)
class ListInterface : public QAccessibleWidget {
 public:
  explicit ListInterface(QComboBox* c) : QAccessibleWidget(c, QAccessible::ComboBox) {}
  QComboBox* list() const { return static_cast<QComboBox*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return list()->isEditable() ? list()->lineEdit()->text() : list()->currentText();
    return QAccessibleWidget::text(t);
  }
  // The pop-up list, and the typing field of an editable list.
  int childCount() const override { return list()->isEditable() ? 2 : 1; }
  QAccessibleInterface* child(int index) const override {
    if (index == 0) return QAccessible::queryAccessibleInterface(list()->view());
    if (index == 1 && list()->isEditable()) return QAccessible::queryAccessibleInterface(list()->lineEdit());
    return nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    if (child->object() == list()->view()) return 0;
    if (list()->isEditable() && child->object() == list()->lineEdit()) return 1;
    return -1;
  }
  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == showMenuAction() || name == pressAction()) {
      if (list()->view()->isVisible())
        list()->hidePopup();
      else if (list()->isEnabled())
        list()->showPopup();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* SkinnedControls(const QString&, QObject* o) {
  if (auto* s = qobject_cast<BitmapSlider*>(o)) return new FaderInterface(s);
  if (auto* s = qobject_cast<NumSpinButton*>(o)) return new SpinInterface(s);
  if (auto* m = qobject_cast<SLamp*>(o)) return new MeterInterface(m);
  if (auto* p = qobject_cast<GradientProgressCtrl*>(o)) return new ProgressInterface(p);
  if (auto* b = qobject_cast<BitButton*>(o)) return new PictureButtonInterface(b);
  if (auto* c = qobject_cast<QComboBox*>(o)) return new ListInterface(c);
  // The console is the application's main window, not a plain widget (which reaches the bus as a "filler").
  if (auto* c = qobject_cast<CZorvanDlg*>(o); c && c->isWindow()) return new QAccessibleWidget(c, QAccessible::Window);
  if (qobject_cast<CFStatic*>(o) || qobject_cast<DynamicsView*>(o)) return new GraphInterface(static_cast<QWidget*>(o));
  if (auto* t = qobject_cast<CTransparentStatic*>(o))
    return new StaticTextInterface(t, [](const QWidget* w) { return static_cast<const CTransparentStatic*>(w)->Text(); });
  if (auto* f = qobject_cast<FontStatic*>(o))
    return new StaticTextInterface(f, [](const QWidget* w) { return static_cast<const FontStatic*>(w)->Text(); });
  return nullptr;
}

// --- Dressing a window ---------------------------------------------------------------------------------------

bool TakesInput(const QWidget* w) {
  if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
      qobject_cast<const BitmapSlider*>(w))
    return true;
  if (const auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
  return false;
}

QString HelpFor(const QWidget* w, UiLanguage lang) {
  if (qobject_cast<const BitmapSlider*>(w)) return look::Text(kFaderHelp, lang);
  if (qobject_cast<const NumSpinButton*>(w) || qobject_cast<const NumEdit*>(w)) return look::Text(kSpinHelp, lang);
  if (qobject_cast<const SLamp*>(w)) return look::Text(kMeterHelp, lang);
  if (qobject_cast<const QComboBox*>(w)) return look::Text(kListHelp, lang);
  if (qobject_cast<const CFStatic*>(w) || qobject_cast<const DynamicsView*>(w)) return look::Text(kGraphHelp, lang);
  if (qobject_cast<const BitButton*>(w)) return look::Text(IsToggle(w) ? kToggleHelp : kButtonHelp, lang);
  return {};
}

// A fader and the field beside it show one value; the fader's name says which of the two it is, before the
// unit ("Input 3 gain fader, dB").
constexpr TwinText kFaderWord{"推子", " fader"};

QString FaderName(const QString& name, UiLanguage lang) {
  const QString word = look::Text(kFaderWord, lang);
  const int unit = name.lastIndexOf(", ");
  return unit < 0 ? name + word : name.left(unit) + word + name.mid(unit);
}

void NameControl(QWidget* w, UiLanguage lang) {
  const int id = NumberOf(w);
  int a = 0, b = 0;
  const NameRule* rule = id >= 0 ? FindRule(OwnerOf(w), id, a, b) : nullptr;
  if (auto* list = qobject_cast<QComboBox*>(w->parentWidget()); list && qobject_cast<QLineEdit*>(w)) {
    // The typing field of an editable list is the list.
    w->setAccessibleName(list->accessibleName());
  } else if (rule) {
    const QString name = AccessibleNameFor(OwnerOf(w), id, lang);
    w->setProperty("zorvanPairName", name);
    w->setAccessibleName(qobject_cast<BitmapSlider*>(w) ? FaderName(name, lang) : name);
    w->setProperty("zorvanCheckable", rule->checkable);
  } else if (w->property("zorvanNamed").toBool() ||
             (w->accessibleName().isEmpty() && (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)))) {
    // Named from its label; renamed whenever the label's language changes.
    const QString label = LabelBefore(w);
    if (!label.isEmpty()) {
      w->setAccessibleName(label);
      w->setProperty("zorvanNamed", true);
    }
  }
  if (w->property("zorvanDescribed").toBool() || w->accessibleDescription().isEmpty()) {
    const QString help = HelpFor(w, lang);
    if (!help.isEmpty()) {
      w->setAccessibleDescription(help);
      w->setProperty("zorvanDescribed", true);
    }
  }
  // Tab reaches every control that takes input; the ones kept out of it on purpose (NoFocus) stay out.
  if (TakesInput(w) && w->focusPolicy() == Qt::ClickFocus) w->setFocusPolicy(Qt::StrongFocus);
}

// The value field a fader moves together with: the field the table names like it in the same window.
void PairFadersWithFields(QWidget* window) {
  const auto faders = window->findChildren<BitmapSlider*>();
  if (faders.isEmpty()) return;
  const auto fields = window->findChildren<NumEdit*>();
  for (BitmapSlider* f : faders) {
    const QString name = f->property("zorvanPairName").toString();
    if (name.isEmpty()) continue;
    for (NumEdit* e : fields)
      if (e->parentWidget() == f->parentWidget() && e->property("zorvanPairName").toString() == name) {
        f->setProperty("zorvanValueField", QVariant::fromValue<QObject*>(e));
        break;
      }
  }
}

// --- Repeated names ---------------------------------------------------------------------------------------

// A caption as it is read: no mnemonic marks, no closing colon.
QString Spoken(QString text) {
  text.replace("&&", QChar(0x1));
  text.remove('&');
  text.replace(QChar(0x1), '&');
  text = text.simplified();
  while (text.endsWith(':') || text.endsWith(QChar(0xFF1A))) text.chop(1);
  return text.trimmed();
}

// Where a control of a dialog stands: the title of the smallest titled frame around it, and the caption
// heading its column inside that frame. A button may stand on the frame's edge: its centre is inside.
struct Context {
  QString frame;
  QString column;
};

Context ContextOf(const QWidget* w) {
  Context c;
  const QWidget* parent = w->parentWidget();
  if (!parent) return c;
  const QRect g = w->geometry();
  QRect frame;
  for (const QObject* o : parent->children())
    if (const auto* box = qobject_cast<const QGroupBox*>(o);
        box && !box->title().isEmpty() && box->geometry().contains(g.center()) &&
        (frame.isNull() || frame.contains(box->geometry()))) {
      frame = box->geometry();
      c.frame = Spoken(box->title());
    }
  int nearest = 1 << 30;
  for (const QObject* o : parent->children()) {
    const auto* l = qobject_cast<const QLabel*>(o);
    if (!l || !l->pixmap().isNull() || l->text().trimmed().isEmpty()) continue;
    const QRect lg = l->geometry();
    if (lg.bottom() > g.top() + 2 || lg.right() < g.left() || lg.left() > g.right()) continue;
    if (!frame.isNull() && !frame.contains(lg)) continue;
    if (g.top() - lg.bottom() < nearest) {
      nearest = g.top() - lg.bottom();
      c.column = Spoken(l->text());
    }
  }
  return c;
}

// Names are heard, not read: "Select all" and "Select All" are one name.
QString Heard(const QString& name) { return name.simplified().toCaseFolded(); }

bool AllDifferent(const QStringList& names) {
  std::set<QString> seen;
  for (const QString& n : names)
    if (!seen.insert(Heard(n)).second) return false;
  return true;
}

constexpr TwinText kInGroup{"%1：%2", "%1: %2"};
constexpr TwinText kNumbered{"%1 %2", "%1 %2"};

// Controls of a dialog that would be read out under one name ("Help" in every frame of the settings, "Select
// all" over the inputs and over the outputs) take the name of where they stand: the frame, else the column.
void NameRepeatsForTheirPlace(QWidget* window, UiLanguage lang) {
  std::map<QString, QList<QWidget*>> by_name;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // The name given last time goes first, so a changed caption or language is read afresh.
    const QString given = w->property("zorvanRepeat").toString();
    if (!given.isEmpty() && w->accessibleName() == given) w->setAccessibleName({});
    w->setProperty("zorvanRepeat", QVariant());
    if (!TakesInput(w) || !(w->focusPolicy() & Qt::TabFocus) || qobject_cast<QComboBox*>(w->parentWidget())) continue;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    const QString name = iface ? iface->text(QAccessible::Name) : QString();
    if (!name.trimmed().isEmpty()) by_name[Heard(name)].push_back(w);
  }
  for (const auto& [heard, controls] : by_name) {
    if (controls.size() < 2) continue;
    QStringList base, by_frame, by_column, numbered;
    for (QWidget* w : controls) {
      const QString name = QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
      const Context c = ContextOf(w);
      const QString format = look::Text(kInGroup, lang);
      base << name;
      by_frame << (c.frame.isEmpty() ? name : format.arg(name, c.frame));
      by_column << (c.column.isEmpty() ? name : format.arg(name, c.column));
      numbered << look::Text(kNumbered, lang).arg(name).arg(numbered.size() + 1);
    }
    const QStringList& names = AllDifferent(by_frame) ? by_frame : AllDifferent(by_column) ? by_column : numbered;
    for (int i = 0; i < controls.size(); ++i) {
      if (names[i] == base[i]) continue;
      controls[i]->setAccessibleName(names[i]);
      controls[i]->setProperty("zorvanRepeat", names[i]);
    }
  }
}

// The accelerator of a push button as it is drawn: a line under the caption's letter, or the key itself.
struct MarkPlace {
  QRect line;  // under the letter
  QRect key;   // the key drawn beside the caption
  QChar key_text;
};

MarkPlace PlaceMark(const QPushButton* b) {
  if (!b->property("zorvanAccelerator").toBool() || b->shortcut().isEmpty()) return {};
  if (!b->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, b)) return {};
  const QString seq = b->shortcut().toString();
  const QChar key = seq.back();
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.text = b->text();
  const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
  const QFontMetrics fm(b->font());
  const QString text = b->text();
  // The style centres the caption in the contents.
  const int width = fm.horizontalAdvance(text);
  const int left = contents.x() + (contents.width() - width) / 2;
  const int top = contents.y() + (contents.height() - fm.height()) / 2;
  const int baseline = top + fm.ascent();
  const int thick = std::max(1, fm.lineWidth());
  MarkPlace place;
  const int at = text.indexOf(key, 0, Qt::CaseInsensitive);
  if (at >= 0) {
    const int x = left + fm.horizontalAdvance(text.left(at));
    place.line = QRect(x, baseline + std::max(1, fm.underlinePos()), fm.horizontalAdvance(text.at(at)), thick);
    return place;
  }
  const int w = fm.horizontalAdvance(key);
  const QRect beside(contents.right() - w - 1, top, w, fm.height());
  if (beside.left() <= left + width + 2) return {};  // no room beside the caption
  place.key = beside;
  place.key_text = key;
  place.line = QRect(beside.x(), baseline + std::max(1, fm.underlinePos()), w, thick);
  return place;
}

// Draws the accelerator over the button the style has drawn.
class AcceleratorPainter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || painting_) return false;
    auto* b = qobject_cast<QPushButton*>(watched);
    if (!b) return false;
    const MarkPlace place = PlaceMark(b);
    if (place.line.isEmpty()) return false;
    painting_ = true;
    QCoreApplication::sendEvent(b, event);
    painting_ = false;
    QPainter p(b);
    const QColor ink = b->palette().color(b->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    if (!place.key.isEmpty()) {
      p.setPen(ink);
      p.setFont(b->font());
      p.drawText(place.key, Qt::AlignCenter | Qt::TextSingleLine, QString(place.key_text));
    }
    p.fillRect(place.line, ink);
    return true;
  }

 private:
  bool painting_ = false;
};

// Alt+letter for each push button of a dialog: the first letter of its caption not taken yet, else a digit.
// The caption itself stays as it is: the letter is underlined where the style shows accelerators, and the
// shortcut is in its tooltip and read out by screen readers.
void GiveAccelerators(QDialog* dialog) {
  QObject* painter = dialog->findChild<QObject*>(QStringLiteral("zorvanAccelerators"), Qt::FindDirectChildrenOnly);
  if (!painter) {
    painter = new AcceleratorPainter(dialog);
    painter->setObjectName(QStringLiteral("zorvanAccelerators"));
  }
  std::set<QChar> taken;
  int digit = 1;
  const auto buttons = dialog->findChildren<QPushButton*>();
  for (QPushButton* b : buttons)
    if (b->property("zorvanAccelerator").toBool()) {
      b->setShortcut({});
      b->setProperty("zorvanAccelerator", false);
    }
  for (QPushButton* b : buttons)
    if (!b->shortcut().isEmpty()) {
      const QString s = b->shortcut().toString();
      if (!s.isEmpty()) taken.insert(s.back().toUpper());
    }
  for (QPushButton* b : buttons) {
    if (!b->shortcut().isEmpty() || b->text().isEmpty() || b->text().contains('&')) continue;
    QChar key;
    for (const QChar c : b->text())
      if (c.isLetterOrNumber() && c.unicode() < 128 && !taken.count(c.toUpper())) {
        key = c.toUpper();
        break;
      }
    if (key.isNull()) {
      while (digit <= 9 && taken.count(QChar('0' + digit))) ++digit;
      if (digit > 9) continue;
      key = QChar('0' + digit);
    }
    taken.insert(key);
    const QKeySequence seq(QString("Alt+") + key);
    b->setShortcut(seq);
    b->setProperty("zorvanAccelerator", true);
    b->installEventFilter(painter);
    b->update();
    const QString hint = seq.toString(QKeySequence::NativeText);
    if (b->toolTip().isEmpty() || b->property("zorvanTip").toBool()) {
      b->setToolTip(hint);
      b->setProperty("zorvanTip", true);
    }
  }
}

template <typename W>
QList<QWidget*> Numbered(QWidget* root, std::initializer_list<std::pair<int, int>> runs) {
  QList<QWidget*> out;
  for (const auto& [first, count] : runs)
    for (int i = 0; i < count; ++i)
      if (auto* w = root->findChild<W*>(QString::number(first + i), Qt::FindDirectChildrenOnly)) out.push_back(w);
  return out;
}

// The console's Tab order: each input strip top to bottom, the action row, the graph's neighbours (grid,
// master), the panel shown, each output strip left to right, then the corner buttons.
void OrderConsole(QWidget* console) {
  QList<QWidget*> chain;
  auto strip = [&](bool in, int n) {
    const int ids[] = {in ? 4000 : 4010, in ? 4020 : 4090, in ? 4030 : 4080, in ? 4040 : 1708,
                       in ? 4050 : 4100, in ? 4060 : 4120, in ? 4070 : 4110};
    for (int id : ids)
      if (auto* w = console->findChild<QWidget*>(QString::number(id + n), Qt::FindDirectChildrenOnly))
        chain.push_back(w);
  };
  for (int n = 0; n < 8; ++n) strip(true, n);
  chain += Numbered<QWidget>(console, {{4880, 6}, {1716, 1}});
  for (int r = 0; r < 8; ++r) chain += Numbered<QWidget>(console, {{4760 + 10 * r, 8}});
  chain += Numbered<QWidget>(console, {{1730, 1}, {1726, 1}, {1725, 1}, {1731, 1}});
  // The panels keep the order they were built in; they come as a whole here.
  if (auto* zd = qobject_cast<CZorvanDlg*>(console)) {
    for (QWidget* area : {zd->PanelArea(), zd->MatrixArea()})
      for (QWidget* w : area->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->window() == console) chain.push_back(w);  // not list pop-ups
  }
  for (int n = 0; n < 8; ++n) strip(false, n);
  chain += Numbered<QWidget>(console, {{1729, 1}, {1728, 1}, {1093, 1}});
  chain.erase(std::remove_if(chain.begin(), chain.end(), [](QWidget* w) { return !(w->focusPolicy() & Qt::TabFocus); }),
              chain.end());
  for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// The focus mark: a frame in the skin's highlight colour around the control the keyboard moved to.
class FocusFrame : public QWidget {
 public:
  explicit FocusFrame(QWidget* parent) : QWidget(parent) {
    setObjectName("focusMark");
    setProperty(zoom::kUnzoomed, true);  // placed from its target's present geometry
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  void Around(QWidget* target) {
    if (parentWidget() != target->parentWidget()) setParent(target->parentWidget());
    setGeometry(target->geometry().adjusted(-3, -3, 3, 3));
    raise();
    show();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(86, 182, 255), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
  }
};

}  // namespace

void InstallAccessibleControls() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(&SkinnedControls); });
}

QString AccessibleNameFor(int owner, int id, UiLanguage lang) {
  int a = 0, b = 0;
  const NameRule* rule = FindRule(owner, id, a, b);
  if (!rule) return {};
  QString name = look::Text(rule->name, lang);
  if (rule->matrix) return name.arg(a).arg(b);
  if (rule->letters) return name.arg(QChar('A' + a - 1));
  return name.contains("%1") ? name.arg(a) : name;
}

QRect AcceleratorMark(const QPushButton* b) {
  const MarkPlace place = PlaceMark(b);
  return place.key.isEmpty() ? place.line : place.key.united(place.line);
}

void DressForAccessibility(QWidget* window, UiLanguage lang) {
  if (!window) return;
  InstallAccessibleControls();
  NameControl(window, lang);
  for (QWidget* w : window->findChildren<QWidget*>()) NameControl(w, lang);
  PairFadersWithFields(window);
  if (auto* d = qobject_cast<QDialog*>(window)) {
    NameRepeatsForTheirPlace(d, lang);
    GiveAccelerators(d);
  }
  if (NumberOf(window) == kConsole) OrderConsole(window);
}

AccessibilityKeeper::AccessibilityKeeper(ConsoleState& state, QObject* parent) : QObject(parent), state_(state) {
  InstallAccessibleControls();
  qApp->installEventFilter(this);
  DressAll();
}

AccessibilityKeeper::~AccessibilityKeeper() {
  qApp->removeEventFilter(this);
  delete mark_.data();
}

void AccessibilityKeeper::DressAll() {
  for (QWidget* w : QApplication::topLevelWidgets()) DressForAccessibility(w, state_.language);
}

QWidget* AccessibilityKeeper::FocusMark() const { return mark_ && mark_->isVisible() ? mark_.data() : nullptr; }

void AccessibilityKeeper::MarkFocus(QWidget* w, bool keyboard) {
  if (!keyboard || !w || w->isWindow() || !w->parentWidget()) {
    if (mark_) mark_->hide();
    return;
  }
  if (!mark_) mark_ = new FocusFrame(w->parentWidget());
  static_cast<FocusFrame*>(mark_.data())->Around(w);
}

bool AccessibilityKeeper::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
      if (watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow() && w != mark_) DressForAccessibility(w, state_.language);
      }
      break;
    case QEvent::FocusIn:
      if (watched->isWidgetType()) {
        const Qt::FocusReason r = static_cast<QFocusEvent*>(event)->reason();
        MarkFocus(static_cast<QWidget*>(watched),
                  r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason);
      }
      break;
    case QEvent::FocusOut:
      if (mark_ && watched->isWidgetType()) mark_->hide();
      break;
    case QEvent::LayoutRequest:
      // A caption set anew ("Save" becoming "Load") takes its button's accelerator away, as Qt reads the key
      // from the text: the dialog's buttons get theirs again.
      if (auto* d = qobject_cast<QDialog*>(watched); d && d->isVisible()) GiveAccelerators(d);
      break;
    default:
      break;
  }
  return false;
}

}  // namespace zorvan
