/*
 * The lock dialog starts from a LockEditor copy of state.locks and state.fixed_locks, taken under
 * state.image_lock. It lays out one check box per flag, three select-all boxes and two info panels
 * at template positions. Each click goes to the editor, and Refresh then redraws every box's
 * checked and enabled state from it, so while the dialog is open the editor alone decides what is
 * shown. OK commits the editor into state.locks under the lock, calls SendLockRecord(true), runs
 * apply_locks and accepts. Closing any other way leaves ConsoleState untouched, because only the
 * copy changed.
 */
#include "ui/links/core_state.h"  // first: see there
#include "ui/locks/lock_data_dlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <mutex>

#include "ui/links/dialog_look.h"
#include "ui/locks/lock_look.h"

namespace zorvan {
namespace {

// Each pair holds the Chinese text first and the English second; look::Text picks one by the
// console's language.
constexpr TwinText kCaption{"选择锁定数据", " Select lock data"};
constexpr TwinText kFunctionGroup{"功能锁", "Function lock"};
constexpr TwinText kInputLabel{"输入通道功能锁定", "Input channel functional lock"};
constexpr TwinText kOutputLabel{"输出通道功能锁定", "Output channel function lock"};
constexpr TwinText kAllInputs{"全选输入", "Select all"};
constexpr TwinText kAllOutputs{"全选输出", "Select all"};
constexpr TwinText kSystemGroup{"系统锁", "System Lock"};
constexpr TwinText kAllSystem{"全选系统", "Select All"};
constexpr TwinText kOk{"确定", "OK"};

// These long texts go into the word-wrapped info labels built near the end of the constructor.
constexpr TwinText kFunctionInfo{
    "功能锁提示：\n 1、上面“功能锁”内容没有保存在设备和PC软件中，它只修改当前数据组；同时在调用数据到当前组时，它亦会被所调用"
    "的数据修改。\n"
    "2、选择打“√”的功能在当前数据组中将被锁住不可以修改，同时在当前数据组中您将看不到该功能的参数值或状态值。\n"
    "3、保存数据时，“功能锁”信息会自动保存到该数据中，下次调用该数据时，已设置被锁住的功能将不能解锁。\n"
    "4、设备中没有名字的数据组为默认工厂数据，所有功能都没有锁住。如果调用默认工厂数据到当前组，则功能锁会全部被自动重置为“"
    "无锁”状态。\n"
    "5、“功能锁”中只要有任何1个或以上的功能选择锁住，则PC界面中的“报告”功能就会同步被锁住。",
    "Function lock info:\n 1.Above \"Function Lock\" only change in the current data, it is not saving in the device "
    "and software. When you load the data to this group, it will be changed by the load data.\n"
    "2.When you select,it means the data has locked. It can not be changed. And the function parameters and state "
    "can not be read in the current data group.\n"
    "3.When the data was saving, \"Function Lock\" information will be saved automatically in this data.When you "
    "load the data next time, the setting and locked function can not be kept unlock.\n"
    "4.The data group has not named in the device is the default factory data. All functions is not locked. If you "
    "load the default factory data to he current group, all the function lock will keep “unlock”\n"
    "5.If you lock any item in the \"Function Lock\" or lock the function, the report of the PC interface will lock "
    "at the same time."};

constexpr TwinText kSystemInfo{
    "系统锁提示：\n 1、上面“系统锁”内容只保存在设备中，不会因调用数据改变。\n"
    "2、从第1项到第5项如选择打“√”，则同时在PC软件和在该设备中，都将被限制操作。\n"
    "3、保存数据时，“系统锁”信息不会保存到数据组中。",
    "System lock info:\n 1.Above \"System Lock\" content will save in the device. It will not be changed by "
    "loading data.\n"
    "2.If you select from item 1to item 5, the operation is limited both in the PC software and device.\n"
    "3.When you save the data, \"System Lock\" information will not be saved in the data group."};

// Boxes nobody consults stay in the dialog, hidden.
bool Hidden(int flag) {
  // These five flags still get a box, kept in boxes_, so the editor and Refresh treat them like
  // any other flag; only setVisible(false) sets them apart.
  return flag == lock::kInputPriority || flag == lock::kCopyData || flag == lock::kBackLight ||
         flag == lock::kKeyEdit || flag == lock::kPowerOn;
}

// The copy is taken under image_lock, so a lock record applied at the same time cannot be seen
// half-written.
LockEditor Snapshot(ConsoleState& state) {
  std::scoped_lock lock(state.image_lock);
  return LockEditor(state.locks, state.fixed_locks);
}

// Vertical pitch of the box rows in dialog units: row 3 sits at 27 + 3 * 12 = 63.
constexpr int kRow = 12;

}  // namespace

// The <= tests rely on the flags running inputs, then outputs, then system. For example, the first
// output flag maps to 5020 and the third system flag to 5042.
int LockDataDlg::BoxOf(int flag) {
  if (flag <= lock::kLastInput) return 5000 + flag;
  if (flag <= lock::kLastOutput) return 5020 + (flag - lock::kFirstOutput);
  return 5040 + (flag - lock::kFirstSystem);
}

LockDataDlg::LockDataDlg(ConsoleState& state, ConsoleOperations& ops, std::function<void()> apply_locks,
                         QWidget* parent)
    : QDialog(parent), state_(state), ops_(ops), apply_locks_(std::move(apply_locks)), editor_(Snapshot(state)) {
  using look::Place;
  using look::Text;
  const UiLanguage lang = state.language;
  // Named after the dialog's resource number, as the step dialogs are.
  setObjectName("113");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(dlu::Size(514, 292));
  look::Dress(this, lang);
  setWindowTitle(Text(kCaption, lang));

  Place(new QGroupBox(Text(kFunctionGroup, lang), this), 1447, 7, 4, 376, 128);
  Place(new QLabel(Text(kInputLabel, lang), this), 1448, 14, 15, 150, 10);
  Place(new QLabel(Text(kOutputLabel, lang), this), 5062, 206, 15, 170, 10);
  Place(new QGroupBox(Text(kSystemGroup, lang), this), 5063, 390, 4, 117, 128);

  // clicked fires only on user clicks, not on the setChecked calls in Refresh, so redrawing never
  // feeds back into OnBox.
  auto box = [&](int flag, int x, int y, int w) {
    auto* b = Place(new QCheckBox(Text(LockItemText(flag), lang), this), BoxOf(flag), x, y, w, 10);
    b->setVisible(!Hidden(flag));
    connect(b, &QCheckBox::clicked, this, [this, flag](bool on) { OnBox(flag, on); });
    boxes_[flag] = b;
  };
  // Inputs in two columns of seven visible boxes; the hidden priority box sits under the first.
  int row = 0;
  // row counts only visible boxes. Rows 0 to 6 go in the left column at x 14, and later rows go
  // right: row 9 lands at x 106, y 27 + 2 * 12 = 51.
  for (int k = lock::kFirstInput; k <= lock::kLastInput; ++k) {
    if (k == lock::kInputPriority) {
      box(k, 14, 27 + 6 * kRow, 88);
      continue;
    }
    box(k, row < 7 ? 14 : 106, 27 + (row % 7) * kRow, row < 7 ? 90 : 96);
    ++row;
  }
  // Five outputs per column: i = 7 gives x 290, y 27 + 2 * 12 = 51, width 88.
  for (int k = lock::kFirstOutput; k <= lock::kLastOutput; ++k) {
    const int i = k - lock::kFirstOutput;
    box(k, i < 5 ? 206 : 290, 27 + (i % 5) * kRow, i < 5 ? 82 : 88);
  }
  row = 0;
  // Hidden system boxes all sit at the top row, where overlap does no harm; visible ones take
  // consecutive rows.
  for (int k = lock::kFirstSystem; k <= lock::kLastSystem; ++k) {
    if (Hidden(k)) {
      box(k, 397, 27, 104);
      continue;
    }
    box(k, 397, 27 + row * kRow, 104);
    ++row;
  }

  // These ids are also the keys OnSelectAll dispatches on.
  all_inputs_ = Place(new QCheckBox(Text(kAllInputs, lang), this), 5019, 14, 115, 78, 10);
  all_outputs_ = Place(new QCheckBox(Text(kAllOutputs, lang), this), 5030, 206, 115, 82, 10);
  all_system_ = Place(new QCheckBox(Text(kAllSystem, lang), this), 1897, 397, 115, 104, 10);
  connect(all_inputs_, &QCheckBox::clicked, this, [this](bool on) { OnSelectAll(5019, on); });
  connect(all_outputs_, &QCheckBox::clicked, this, [this](bool on) { OnSelectAll(5030, on); });
  connect(all_system_, &QCheckBox::clicked, this, [this](bool on) { OnSelectAll(1897, on); });

  Place(new QGroupBox(this), 5064, 7, 136, 376, 130);
  Place(new QGroupBox(this), 5066, 390, 136, 117, 130);
  // The info texts run to several lines, so they wrap inside fixed frames. BrightText keeps them
  // readable on the dark skin.
  for (auto [id, text, x, w] : {std::tuple{5065, kFunctionInfo, 12, 366}, std::tuple{1503, kSystemInfo, 395, 107}}) {
    auto* info = Place(new QLabel(Text(text, lang), this), id, x, 140, w, 123);
    info->setWordWrap(true);
    info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    look::BrightText(info);
  }

  // Button 1 is the default, so Enter confirms.
  auto* ok = Place(new QPushButton(Text(kOk, lang), this), 1, 232, 272, 50, 14);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &LockDataDlg::OnOk);
  Refresh();
}

// All three select-all boxes get their checked state from the editor, but only the input and
// output ones get an enabled state; the system one is never disabled here.
void LockDataDlg::Refresh() {
  for (auto [flag, b] : boxes_) {
    b->setChecked(editor_.Checked(flag));
    b->setEnabled(editor_.Enabled(flag));
  }
  all_inputs_->setChecked(editor_.InputsAllChecked());
  all_inputs_->setEnabled(editor_.InputsAllEnabled());
  all_outputs_->setChecked(editor_.OutputsAllChecked());
  all_outputs_->setEnabled(editor_.OutputsAllEnabled());
  all_system_->setChecked(editor_.SystemAllChecked());
}

void LockDataDlg::OnBox(int flag, bool on) {
  editor_.Toggle(flag, on);
  Refresh();
}

// Any id other than 5019 or 5030 is treated as the system select-all.
void LockDataDlg::OnSelectAll(int box, bool on) {
  if (box == 5019)
    editor_.SelectAllInputs(on);
  else if (box == 5030)
    editor_.SelectAllOutputs(on);
  else
    editor_.SelectAllSystem(on);
  Refresh();
  // The select-all box keeps what the user made it, even where fixed boxes disagree.
  qobject_cast<QCheckBox*>(sender())->setChecked(on);
}

// The inner scope releases image_lock before the calls that follow. Those calls run only after
// state.locks already holds the committed flags.
void LockDataDlg::OnOk() {
  {
    std::scoped_lock lock(state_.image_lock);
    editor_.Commit(state_.locks);
  }
  ops_.SendLockRecord(true);
  if (apply_locks_) apply_locks_();
  accept();
}

}  // namespace zorvan
