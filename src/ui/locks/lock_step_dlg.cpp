/*
 * Each password step is one table row. LockStepOf finds the row for a stage, and the constructor
 * builds that row's labels, buttons and password entries, widens one-line texts that do not fit,
 * then fixes the size. A click on a visible button closes the dialog with the button's id as its
 * result, except button 1, which runs OnOk. OnOk carries out the step's StepOk action (store a
 * matching pair, check the entry against state.locks.password under image_lock, or clear the
 * password) and ends with kOk, or with kRefused when the check or store fails. That result is the
 * outcome LockChain receives.
 */
#include "ui/locks/lock_step_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <mutex>

#include "core/operations/locks.h"
#include "ui/links/core_state.h"  // first: see there
#include "ui/links/dialog_look.h"
#include "ui/locks/lock_look.h"
#include "ui/locks/pass_word_edit.h"

namespace zorvan {
namespace {

using K = StepItem::Kind;
using S = LockStage;

// Labels up to this height (dialog units) hold one line.
constexpr int kOneLine = 14;

// Texts shared by several step tables.
constexpr TwinText kOkText{"确定", "OK"};
constexpr TwinText kExitText{"退出", "EXIT"};
constexpr TwinText kBackText{"返回上一级", "BACK"};
constexpr TwinText kChangeItems{"修改锁定项", "Change Locked item"};
constexpr TwinText kSixChars{"6位英文字母或数字", "6 digit English letters and numbers "};

// A lone carriage return breaks the line in the templates' statics; a label needs a newline for that.
QString ForLabel(const TwinText& t, UiLanguage lang) {
  // Order matters. "A\r\nB" becomes "A\nB" in the first pass. Replacing lone '\r' first would
  // instead turn it into "A\n\nB", with a blank line.
  QString s = look::Text(t, lang);
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

// "Lock": no password is set; open the lock dialog freely or set a password first.
constexpr StepItem kNoPWLockItems[] = {
    {K::kLabel, 1440, 12, 12, 56, 12, {"权限方式1：", "LIMIT 1:"}},
    {K::kButton, 1000, 72, 9, 120, 17, {"无密码", "NO PASSWORD"}},
    {K::kLabel, 1441, 12, 35, 56, 12, {"权限方式2：", "LIMIT 2:"}},
    {K::kButton, 1001, 72, 32, 120, 17, {"设置密码", "PASSWORD SETUP"}},
    {K::kLabel, 1442, 12, 56, 240, 42,
     {"提示：“ 设置密码 ”操作成功后，下次进入该设备的锁定界面\r将必须输入权限密码。所以务必记住设备的权限"
      "密码，否则\n以后你将无法进入到该设备的锁定界面修改锁定参数。",
      "Info: After completing \" PASSWORD SETUP \",limit password must be entered into the lock "
      "interface next time. Please be sure remember the limit password of the device. Or the "
      "device can not be entered into the lock interface and change the locked parameters!"}},
    {K::kButton, 2, 200, 104, 52, 14, kExitText},
};

// "Password setup": two equal entries of six characters store the password.
constexpr StepItem kSetPWItems[] = {
    {K::kLabel, 1443, 10, 10, 106, 12, {"请输入密码（6位）", "Password(6 digit)"}},
    {K::kEntry, 1002, 120, 9, 64, 13, {}},
    {K::kLabel, 1501, 190, 10, 136, 12, {"6位英文字母或数字", "6 digit English letters and numbers"}},
    {K::kLabel, 1444, 10, 32, 106, 12, {"再输入密码（6位）", "Re-type password(6 digit)"}},
    {K::kEntry, 1005, 120, 31, 64, 13, {}},
    {K::kLabel, 1502, 190, 32, 136, 12, kSixChars},
    {K::kLabel, 1445, 10, 54, 280, 12,
     {"提示：2次输入密码相同才可以设定密码。",
      "Info: Only enter twice same password can setup the password"}},
    {K::kButton, 1, 85, 76, 64, 15, kOkText},
    {K::kButton, 1000, 181, 76, 64, 15, kBackText},
    {K::kHiddenButton, 2, 0, 0, 1, 1, kExitText},
};

// The setup was refused.
constexpr StepItem kSetPWErrorItems[] = {
    {K::kLabel, 1446, 12, 12, 176, 14, {"密码设置失败！", "Password setup failed!"}},
    {K::kButton, 1, 24, 42, 72, 15, {"重设密码", "Reset password"}},
    {K::kButton, 2, 104, 42, 72, 15, kExitText},
};

// "LOCK": the entry must equal the device's password exactly.
constexpr StepItem kInPutPWItems[] = {
    {K::kLabel, 1482, 10, 12, 106, 12, {"请输入密码（6位）", "Enter password(6 digit)"}},
    {K::kEntry, 1002, 120, 11, 64, 13, {}},
    {K::kLabel, 1483, 190, 12, 136, 12, {"6位英文字母或数字", "6-digit English letters or numbers"}},
    {K::kButton, 1, 85, 42, 64, 15, kOkText},
    {K::kButton, 2, 181, 42, 64, 15, kExitText},
};

// The entry was wrong.
constexpr StepItem kInputPWErrorItems[] = {
    {K::kLabel, 1484, 12, 12, 176, 14, {"密码输入错误！", "password entered wrong!"}},
    {K::kButton, 1, 24, 42, 72, 15, {"重输密码", "Reset password"}},
    {K::kButton, 2, 104, 42, 72, 15, kExitText},
    {K::kHiddenButton, 1000, 0, 0, 1, 1, {"", ""}},
};

// "Lock change": change the locked items, the password, or clear it.
constexpr StepItem kMDLockItems[] = {
    {K::kLabel, 1485, 12, 8, 266, 12,
     {"密码输入正确，请选择下一步", "Password enter correct, please select next!"}},
    {K::kButton, 1000, 12, 28, 84, 17, {"修改密码", "Change password"}},
    {K::kLabel, 1486, 102, 26, 180, 22,
     {"提示：本操作成功会修改原密码！", "Info: Complete this operation can change original password!"}},
    {K::kButton, 1001, 12, 56, 84, 17, {"解除密码", "Unlock password"}},
    {K::kLabel, 1487, 102, 54, 180, 22,
     {"提示：本操作成功会解除原密码！", "Info: Complete this operation can unlock original password!"}},
    {K::kButton, 1, 52, 100, 96, 15, kChangeItems},
    {K::kButton, 2, 164, 100, 72, 15, kExitText},
};

// "Password change": two equal entries of six characters replace the password.
constexpr StepItem kMDPWItems[] = {
    {K::kLabel, 1488, 10, 10, 120, 12, {"请输入新密码（6位）", "New password(6 digit)"}},
    {K::kEntry, 1002, 134, 9, 64, 13, {}},
    {K::kLabel, 1490, 204, 10, 136, 12, kSixChars},
    {K::kLabel, 1489, 10, 32, 120, 12, {"再输入新密码（6位）", "Re-type new password(6 digit) "}},
    {K::kEntry, 1005, 134, 31, 64, 13, {}},
    {K::kLabel, 1491, 204, 32, 136, 12, kSixChars},
    {K::kButton, 1, 93, 60, 64, 15, kOkText},
    {K::kButton, 1000, 189, 60, 64, 15, kBackText},
    {K::kHiddenButton, 2, 0, 0, 1, 1, kExitText},
};

// The password was changed.
constexpr StepItem kMDOKItems[] = {
    {K::kLabel, 1492, 12, 12, 186, 14, {"密码已修改！", "Password changed!"}},
    {K::kButton, 1, 16, 42, 96, 15, kChangeItems},
    {K::kButton, 2, 122, 42, 72, 15, kExitText},
};

// The change was refused.
constexpr StepItem kMDPWErrorItems[] = {
    {K::kLabel, 1493, 12, 12, 176, 14, {"新密码输入错误！", "New password entered wrong!"}},
    {K::kButton, 1, 24, 42, 72, 15, {"重输密码", "Reset password"}},
    {K::kButton, 2, 104, 42, 72, 15, kExitText},
};

// " Unlock password": Yes clears the password.
constexpr StepItem kClearPWItems[] = {
    {K::kLabel, 1487, 12, 8, 246, 32,
     {"注意：解除密码后将可以选择“无密码”方式\n进入锁定菜单，请慎重考虑。！",
      "Note: After unlocking the password, No password can be selected and enter locked "
      "menu.Please consider carefully!"}},
    {K::kButton, 1, 12, 48, 56, 15, {"是", "Yes"}},
    {K::kLabel, 1494, 76, 49, 186, 12, {"本操作会解除密码！", " Unlock the password!"}},
    {K::kButton, 1000, 12, 72, 56, 15, {"否", "No"}},
    {K::kLabel, 1495, 76, 73, 186, 12, {"本操作不解除密码回到上一级！", "Back to the last step!"}},
};

// The password was cleared.
constexpr StepItem kClearPWOKItems[] = {
    {K::kLabel, 1496, 12, 12, 186, 14, {"密码已解除！", "Password unlocked"}},
    {K::kButton, 1, 16, 42, 96, 15, {"修改锁定项目", "Change Locked item"}},
    {K::kButton, 2, 122, 42, 72, 15, kExitText},
};

// stage, dialog, caption, size, controls, what OK does
constexpr LockStep kSteps[] = {
    {S::kNoPWLock, 108, {"锁定", "Lock"}, 262, 124, kNoPWLockItems, StepOk::kEnd},
    {S::kSetPW, 118, {"设置密码", "Password setup"}, 330, 100, kSetPWItems, StepOk::kStorePair},
    {S::kSetPWError, 119, {"设置密码失败", "Password setup failed"}, 200, 66, kSetPWErrorItems, StepOk::kEnd},
    {S::kInPutPW, 111, {"锁定", "LOCK"}, 330, 66, kInPutPWItems, StepOk::kCheckPassword},
    {S::kInputPWError, 112, {"密码输入错误", "Enter incorrect password"}, 200, 66, kInputPWErrorItems, StepOk::kEnd},
    {S::kMDLock, 114, {"锁定修改", "Lock change"}, 290, 124, kMDLockItems, StepOk::kEnd},
    {S::kMDPW, 116, {"修改密码", "Password change"}, 346, 84, kMDPWItems, StepOk::kStorePair},
    {S::kMDOK, 115, {"锁定修改", "Lock change"}, 210, 66, kMDOKItems, StepOk::kEnd},
    {S::kMDPWError, 117, {"密码修改失败", "Password change failed"}, 200, 66, kMDPWErrorItems, StepOk::kEnd},
    {S::kClearPW, 109, {"解除密码", " Unlock password"}, 270, 100, kClearPWItems, StepOk::kClearPassword},
    {S::kClearPWOK, 110, {"锁定修改", " Lock change"}, 210, 66, kClearPWOKItems, StepOk::kEnd},
};

}  // namespace

// A linear search over the eleven rows. kEnd and kLockData have no row and yield nullptr. The
// pointer refers to static storage, so it stays valid.
const LockStep* LockStepOf(LockStage stage) {
  for (const LockStep& s : kSteps)
    if (s.stage == stage) return &s;
  return nullptr;
}

LockStepDlg::LockStepDlg(const LockStep& step, ConsoleState& state, ConsoleOperations& ops, QWidget* parent)
    : QDialog(parent), ok_(step.ok), state_(state), ops_(ops) {
  const UiLanguage lang = state.language;
  // The resource number becomes the object name, e.g. "111" for the password entry step.
  setObjectName(QString::number(step.id));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  look::Dress(this, lang);
  // This pixel width is the floor for FitOneLineTexts and the base for measuring how far the
  // dialog grew.
  const int width_px_template = dlu::X(step.width);
  setWindowTitle(look::Text(step.caption, lang));
  bool takes_entry = false;
  for (const StepItem& item : step.items) {
    switch (item.kind) {
      case K::kLabel: {
        auto* label =
            look::Place(new QLabel(ForLabel(item.text, lang), this), item.id, item.x, item.y, item.w, item.h);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        look::BrightText(label);
        // Only labels taller than one line wrap. h 42 wraps, while h 12 or 14 does not, and only
        // the non-wrapping ones can be widened later.
        label->setWordWrap(item.h > kOneLine);
        break;
      }
      case K::kButton:
      case K::kHiddenButton: {
        auto* b = look::Place(new QPushButton(look::Text(item.text, lang), this), item.id, item.x, item.y,
                              item.w, item.h);
        // Without autoDefault, taking focus does not make a button the dialog's default; only the
        // setDefault call at the end does.
        b->setAutoDefault(false);
        // Hidden buttons are also disabled, so they can never be clicked, though their ids stay in
        // the table.
        b->setVisible(item.kind == K::kButton);
        b->setEnabled(item.kind == K::kButton);
        const int code = item.id;
        connect(b, &QPushButton::clicked, this, [this, code] {
          // BACK (1000) closes with kFirst straight away, while OK goes through OnOk, which may
          // refuse.
          if (code == kOk)
            OnOk();
          else
            done(code);
        });
        break;
      }
      case K::kEntry:
        // EntryText later finds the entry by its id used as the object name.
        look::Place(new PassWordEdit(this), item.id, item.x, item.y, item.w, item.h);
        takes_entry = true;
        break;
    }
  }
  // Example: if fitting adds 40 px to the width, every button moves 20 px right, so the buttons
  // stay centred. Only the width changes; the height stays at the template's.
  const int width_px = FitOneLineTexts(width_px_template);
  // A dialog grown for a long text keeps its buttons in the middle.
  if (const int grown = width_px - dlu::X(step.width); grown > 0)
    for (QPushButton* b : findChildren<QPushButton*>()) b->move(b->x() + grown / 2, b->y());
  setFixedSize(width_px, dlu::Y(step.height));
  // Enter presses OK in the steps that take a password; elsewhere only the focused button.
  if (takes_entry)
    if (auto* ok = findChild<QPushButton*>("1")) ok->setDefault(true);
}

// One-line texts longer than their template boxes (the English hints and entry captions) get the room
// they need rather than being cut: what stands to the right of a widened caption moves right with it, in
// every row, so the entries stay in one column; the dialog grows to hold the widest row.
int LockStepDlg::FitOneLineTexts(int width_px) {
  // Only labels placed directly on this dialog are measured.
  const QList<QLabel*> labels = findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  for (QLabel* label : labels) {
    // 4 px beyond the text's advance gives the frame and margin some room.
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 4;
    if (label->wordWrap() || needed <= label->width()) continue;
    // Example: a caption with right edge 200 px that is 180 px wide but needs 260 px gives delta
    // 80. Every non-button child starting right of 200 px moves 80 px in every row, so entries
    // stay aligned. Buttons are re-centred by the constructor instead.
    const int edge = label->geometry().right();
    const int delta = needed - label->width();
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w != label && !qobject_cast<QPushButton*>(w) && w->x() > edge) w->move(w->x() + delta, w->y());
    label->resize(needed, label->height());
  }
  // The dialog is as wide as the rightmost non-button edge plus 8 dialog units, and never narrower
  // than the template width passed in.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!qobject_cast<QPushButton*>(w)) width_px = std::max(width_px, w->geometry().right() + dlu::X(8));
  return width_px;
}

// An id with no entry gives an empty string.
QString LockStepDlg::EntryText(int id) const {
  const auto* e = findChild<PassWordEdit*>(QString::number(id));
  return e ? e->text() : QString();
}

void LockStepDlg::OnOk() {
  switch (ok_) {
    case StepOk::kEnd:
      break;
    case StepOk::kStorePair: {
      const std::string first = EntryText(1002).toStdString();
      const std::string second = EntryText(1005).toStdString();
      // || short-circuits, so StorePassword is not called when the two entries disagree.
      if (!PasswordEntriesAgree(first, second) || !ops_.StorePassword(first)) {
        // A refusal ends with kRefused instead of kOk.
        done(kRefused);
        return;
      }
      break;
    }
    case StepOk::kCheckPassword: {
      const std::string entry = EntryText(1002).toStdString();
      bool match = false;
      {
        // The lock guards state.locks, which a lock record from the device may change at any time.
        std::scoped_lock lock(state_.image_lock);
        match = PasswordMatches(entry, state_.locks.password);
      }
      if (!match) {
        done(kRefused);
        return;
      }
      break;
    }
    case StepOk::kClearPassword:
      // The return value is not checked, so clearing always ends with kOk.
      ops_.StorePassword("");
      break;
  }
  // kEnd steps, and every action that passed, close with kOk.
  done(kOk);
}

}  // namespace zorvan
