/*
 * Builds the modal program manager around a grid of a header row and thirty program rows. The
 * program names are copied from the shared console state under image_lock. Name edits are filtered
 * per keystroke by a validator that the column delegate installs, then cut to what the device
 * stores. The device radio pair switches between recall and store, which also turns name editing
 * on or off and relabels the perform button. Lock flags can force or disable choices. Perform and
 * Delete go through ConsoleOperations and report through the console, while OK runs one of
 * ProgramFiles' four PC actions. filling_ tells the itemChanged handler that a text was set by
 * code, not typed.
 */
#include "ui/programs/program_dlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QValidator>

#include <mutex>
#include <string>

#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/links/dialog_look.h"
#include "ui/programs/program_files.h"

namespace zorvan {
namespace {

// Dialog units, turned into pixels by dlu::Size.
constexpr int kWidth = 427, kHeight = 250;
// The row index equals the program number: row 1 is program 1 and row 30 is program 30.
constexpr int kRows = kProgramCount + 1;  // the header row, then programs 1-30
constexpr int kNameColumn = 2;

constexpr TwinText kCaption{"程序", "Program"};
constexpr TwinText kDeviceGroup{"设备程序", "Device Program"};
constexpr TwinText kRecall{"从设备调用一个程序", "Load program from device"};
constexpr TwinText kStore{"保存一个程序到设备", "Save program to device"};
constexpr TwinText kLoad{"调用", "Load"};
constexpr TwinText kSave{"保存", "Save"};
constexpr TwinText kDelete{"删除", "Delete"};
constexpr TwinText kPcGroup{"电脑程序", "PC Program"};
constexpr TwinText kPcActions[4] = {
    {"从电脑调用一个程序", "Load 1 program from PC"},
    {"保存一个程序到电脑", "Save 1 program to PC"},
    {"从电脑调用全部程序", "Load all programs from PC"},
    {"保存全部程序到电脑", "Save all programs to PC"},
};
// Object ids of the four PC radio buttons, in kPcActions order. Their button-group ids are the
// array positions 0-3, not these numbers.
constexpr int kPcIds[4] = {1789, 1790, 1787, 1788};
constexpr TwinText kOk{"确认", "OK"};
constexpr TwinText kHeader[3] = {{"编号", "No"}, {"类型", "Type"}, {"名称", "Name"}};
constexpr TwinText kProgramWord{"程序", "Program"};
constexpr TwinText kUserProgram{"用户程序", "User"};

using Guard = std::scoped_lock<std::recursive_mutex>;

// Typing and pasting stop where the name would no longer fit the device's 16 bytes in its code page, as the
// channel names stop at 8.
class ProgramNameValidator : public QValidator {
 public:
  ProgramNameValidator(ConsoleState& state, QObject* parent) : QValidator(parent), state_(state) {}
  // Copies the encoding under the lock and checks the text after releasing it. Invalid makes the
  // line edit refuse the keystroke or paste and keep its previous text, and Intermediate is never
  // returned.
  State validate(QString& input, int&) const override {
    std::string charset;
    {
      Guard g(state_.image_lock);
      charset = state_.name_encoding;
    }
    return ProgramNameFits(input.toStdString(), charset) ? Acceptable : Invalid;
  }

 private:
  ConsoleState& state_;
};

// Gives each name-column editor the validator, parented to the line edit so it goes away with the
// editor. An editor that is not a QLineEdit is returned unfiltered.
class ProgramNameDelegate : public QStyledItemDelegate {
 public:
  ProgramNameDelegate(ConsoleState& state, QObject* parent) : QStyledItemDelegate(parent), state_(state) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setValidator(new ProgramNameValidator(state_, line));
    return editor;
  }

 private:
  ConsoleState& state_;
};

}  // namespace

// Setup order matters here. The grid items must exist before names and language texts are written.
// The store and save-one defaults come before ApplyLocks so the locks can override them. Signals
// are connected last, so the setChecked and setText calls made during setup run no handler.
ProgramDlg::ProgramDlg(ConsoleApp& app, CZorvanDlg& console, ProgramFiles& files, QWidget* parent)
    : QDialog(parent), app_(app), console_(console), files_(files) {
  using look::Place;
  setObjectName("214");
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(dlu::Size(kWidth, kHeight));

  device_group_ = Place(new QGroupBox(this), 1785, 7, 7, 268, 236);
  recall_ = Place(new QRadioButton(this), 1775, 14, 20, 200, 11);
  store_ = Place(new QRadioButton(this), 1776, 14, 32, 200, 11);
  grid_ = Place(new QTableWidget(this), 2076, 14, 46, 254, 166);
  perform_ = Place(new QPushButton(this), 1093, 14, 219, 60, 16);
  delete_ = Place(new QPushButton(this), 1798, 208, 219, 60, 16);
  pc_group_ = Place(new QGroupBox(this), 1784, 282, 7, 138, 236);
  // One radio every 18 units down the PC group: y = 24, 42, 60, 78.
  for (int i = 0; i < 4; ++i) pc_[i] = Place(new QRadioButton(this), kPcIds[i], 290, 24 + 18 * i, 126, 11);
  ok_ = Place(new QPushButton(this), 1791, 321, 219, 60, 16);
  // Enter in the name editor ends the edit; it never presses a button.
  for (QPushButton* b : {perform_, delete_, ok_}) b->setAutoDefault(false);

  // All six radios share this dialog as parent, so two groups keep the device pair and the four PC
  // choices exclusive separately. The group ids are what idClicked hands to SetDeviceAction.
  auto* device_radios = new QButtonGroup(this);
  device_radios->addButton(recall_, 0);
  device_radios->addButton(store_, 1);
  auto* pc_radios = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) pc_radios->addButton(pc_[i], i);

  BuildGrid();
  store_->setChecked(true);
  pc_[1]->setChecked(true);
  SetDeviceAction(1);
  ApplyLanguage();
  ApplyLocks();

  connect(device_radios, &QButtonGroup::idClicked, this, &ProgramDlg::SetDeviceAction);
  connect(grid_, &QTableWidget::itemSelectionChanged, this, &ProgramDlg::OnSelectionChanged);
  connect(grid_, &QTableWidget::itemChanged, this, &ProgramDlg::OnCellEdited);
  connect(perform_, &QPushButton::clicked, this, &ProgramDlg::OnPerform);
  connect(delete_, &QPushButton::clicked, this, &ProgramDlg::OnDelete);
  connect(ok_, &QPushButton::clicked, this, &ProgramDlg::OnPcAction);
}

// Creates all 31×3 items. FillNames, SetNameCell and ApplyLanguage call item() without a null
// check, so they rely on this having run first.
void ProgramDlg::BuildGrid() {
  filling_ = true;
  grid_->setRowCount(kRows);
  grid_->setColumnCount(3);
  grid_->horizontalHeader()->hide();
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->setColumnWidth(0, 100);  // "Program30" in the list font
  grid_->setColumnWidth(1, 80);
  grid_->setColumnWidth(kNameColumn, 180);
  grid_->setItemDelegateForColumn(kNameColumn, new ProgramNameDelegate(app_.state(), grid_));
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The arrow keys move within the list; Tab goes on to the buttons.
  grid_->setTabKeyNavigation(false);
  grid_->setWordWrap(false);
  grid_->setTextElideMode(Qt::ElideRight);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->setStyleSheet("QTableWidget { gridline-color: rgb(51, 153, 255); }");
  const QColor fixed = SkinFactory::Colour(SkinColour::kFace);
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < 3; ++col) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignCenter);
      // The header row is never selected, so the selected program stays within 1-30.
      Qt::ItemFlags flags = Qt::ItemIsEnabled;
      if (row > 0) flags |= Qt::ItemIsSelectable;
      if (row > 0 && col == kNameColumn) flags |= Qt::ItemIsEditable;
      item->setFlags(flags);
      // The header row and the number and type columns get the face colour. Only the name cells of
      // rows 1-30 keep the normal background.
      if (row == 0 || col < kNameColumn) item->setBackground(fixed);
      grid_->setItem(row, col, item);
    }
  // Nothing is current or selected at first. selected_ keeps 0, so Save, Load and Delete act on
  // program 1 until a row is chosen.
  grid_->setCurrentItem(nullptr);
  grid_->scrollToTop();
  filling_ = false;
  FillNames();
}

// The thirty names are decoded while the lock is held, and the cells are written after it is
// released.
void ProgramDlg::FillNames() {
  std::string names[kProgramCount];
  {
    Guard g(app_.state().image_lock);
    for (int p = 1; p <= kProgramCount; ++p)
      names[p - 1] = ProgramNameText(app_.state().programs.Program(p).name.data(), app_.state().name_encoding);
  }
  for (int p = 1; p <= kProgramCount; ++p) SetNameCell(p, QString::fromStdString(names[p - 1]));
}

// With filling_ set, the itemChanged raised by setText is ignored by OnCellEdited. Without it, a
// name cut there would be handled again as if typed.
void ProgramDlg::SetNameCell(int program, const QString& text) {
  filling_ = true;
  grid_->item(program, kNameColumn)->setText(text);
  filling_ = false;
}

// Rewrites every visible text, so it can run again after a language change. The perform label
// follows the current device action. For example, program 7 in English shows "Program7" in the
// number column.
void ProgramDlg::ApplyLanguage() {
  const UiLanguage lang = app_.state().language;
  look::Dress(this, lang);
  setWindowTitle(look::Text(kCaption, lang));
  device_group_->setTitle(look::Text(kDeviceGroup, lang));
  recall_->setText(look::Text(kRecall, lang));
  store_->setText(look::Text(kStore, lang));
  perform_->setText(look::Text(DeviceAction() == 1 ? kSave : kLoad, lang));
  delete_->setText(look::Text(kDelete, lang));
  pc_group_->setTitle(look::Text(kPcGroup, lang));
  for (int i = 0; i < 4; ++i) pc_[i]->setText(look::Text(kPcActions[i], lang));
  ok_->setText(look::Text(kOk, lang));

  QFont list_font = SkinFactory::Font(16, false, static_cast<int>(lang));
  list_font.setWeight(QFont::Medium);
  grid_->setFont(list_font);
  filling_ = true;
  for (int col = 0; col < 3; ++col) grid_->item(0, col)->setText(look::Text(kHeader[col], lang));
  for (int p = 1; p <= kProgramCount; ++p) {
    grid_->item(p, 0)->setText(look::Text(kProgramWord, lang) + QString::number(p));
    grid_->item(p, 1)->setText(look::Text(kUserProgram, lang));
  }
  filling_ = false;
}

// Anything other than store being checked counts as recall.
int ProgramDlg::DeviceAction() const { return store_->isChecked() ? 1 : 0; }

// The index of the first checked PC radio, or 1 (save one) when none is checked.
int ProgramDlg::PcAction() const {
  for (int i = 0; i < 4; ++i)
    if (pc_[i]->isChecked()) return i;
  return 1;
}

// Store lets names be typed by double-click, a click on the selected row, the edit key or any key.
// Recall makes the grid read-only. setChecked does not emit clicked, so being called from
// idClicked does not loop.
void ProgramDlg::SetDeviceAction(int action) {
  (action == 1 ? store_ : recall_)->setChecked(true);
  grid_->setEditTriggers(action == 1 ? QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                           QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                                     : QAbstractItemView::NoEditTriggers);
  perform_->setText(look::Text(action == 1 ? kSave : kLoad, app_.state().language));
}

// The three lock flags are read under image_lock. With load and save both locked, every load and
// save control is disabled. With only load locked, the dialog is forced to store and save-one, and
// the load and all-programs choices are disabled. With only save locked, it is the mirror image.
// The delete lock is applied on its own in every case.
void ProgramDlg::ApplyLocks() {
  bool load = false, save = false, del = false;
  {
    Guard g(app_.state().image_lock);
    load = IsLocked(app_.state().locks, lock::kLoadData);
    save = IsLocked(app_.state().locks, lock::kSaveData);
    del = IsLocked(app_.state().locks, lock::kDeleteData);
  }
  if (load && save) {
    for (QWidget* w : {static_cast<QWidget*>(perform_), static_cast<QWidget*>(ok_),
                       static_cast<QWidget*>(recall_), static_cast<QWidget*>(store_)})
      w->setEnabled(false);
    for (QRadioButton* r : pc_) r->setEnabled(false);
  } else if (load) {
    SetDeviceAction(1);
    pc_[1]->setChecked(true);
    for (QRadioButton* r : {recall_, pc_[2], pc_[3], pc_[0]}) r->setEnabled(false);
  } else if (save) {
    SetDeviceAction(0);
    pc_[0]->setChecked(true);
    for (QRadioButton* r : {store_, pc_[2], pc_[3], pc_[1]}) r->setEnabled(false);
  }
  if (del) delete_->setEnabled(false);
}

// Only rows 1-30 change selected_, and an empty selection keeps the last program. For example, row
// 5 gives selected_ 4 and SelectedProgram 5.
void ProgramDlg::OnSelectionChanged() {
  const QModelIndexList rows = grid_->selectionModel()->selectedRows();
  if (!rows.isEmpty() && rows.first().row() >= 1) selected_ = rows.first().row() - 1;
}

// Skips texts set by code, other columns and the header row. The edited row also becomes the
// selected program, so Save acts on the name just typed.
void ProgramDlg::OnCellEdited(QTableWidgetItem* item) {
  if (filling_ || item->column() != kNameColumn || item->row() < 1) return;
  // What the device can hold, shown as it will be stored.
  const QString cut = QString::fromStdString(CutProgramName(item->text().toStdString(), app_.state().name_encoding));
  // Writing the cut text through SetNameCell keeps this handler from running again on its own
  // change.
  if (cut != item->text()) SetNameCell(item->row(), cut);
  selected_ = item->row() - 1;
}

void ProgramDlg::OnPerform() {
  if (!perform_->isEnabled()) return;
  const bool store = DeviceAction() == 1;
  // The cell text is passed for recall too; on success the cell is replaced by what the operation
  // returns in shown.
  const std::string text = grid_->item(SelectedProgram(), kNameColumn)->text().toStdString();
  std::string shown;
  ConsoleOperations& ops = app_.operations();
  // Every result but kDone leaves the dialog open: the first three with a message, kInvalidProgram
  // silently. After kDone the cell, the console status and the dialog's accept follow.
  switch (ops.PerformProgramAction(store, SelectedProgram(), text, &shown)) {
    case ProgramActionResult::kNeedLink:
      console_.Inform(this, kMsgPleaseOpenLink);
      return;
    case ProgramActionResult::kNeedName:
      console_.Inform(this, kMsgEnterName);
      return;
    case ProgramActionResult::kNameNotInCodePage:
      console_.Inform(this, kMsgNameNotInCodePage);
      return;
    case ProgramActionResult::kInvalidProgram:
      return;
    case ProgramActionResult::kDone:
      break;
  }
  SetNameCell(SelectedProgram(), QString::fromStdString(shown));
  console_.UpdateStatus(ops.session().status);
  accept();
}

// Only kNeedLink is reported. Any other result clears the name cell and refreshes the status, and
// the dialog stays open for further deletes.
void ProgramDlg::OnDelete() {
  if (!delete_->isEnabled()) return;
  ConsoleOperations& ops = app_.operations();
  if (ops.DeleteProgram(SelectedProgram()) == ProgramActionResult::kNeedLink) {
    console_.Inform(this, kMsgPleaseOpenLink);
    return;
  }
  SetNameCell(SelectedProgram(), QString());
  console_.UpdateStatus(ops.session().status);
}

// The dialog closes whatever the action returned. Case 3 only starts the read, and the bank save
// dialog comes later from ProgramFiles' notification handler.
void ProgramDlg::OnPcAction() {
  if (!ok_->isEnabled()) return;
  switch (PcAction()) {
    case 0: files_.LoadScene(this); break;
    case 1: files_.SaveScene(this); break;
    case 2: files_.LoadBankAndWriteAll(this); break;
    case 3: files_.ReadAllPrograms(); break;
  }
  accept();
}

}  // namespace zorvan
