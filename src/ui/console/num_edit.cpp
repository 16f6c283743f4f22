/*
 * NumEdit is a line edit that mirrors a NumField. Typing, the wheel and commits go through the
 * field, and Sync copies the field's formatted text back into the widget whenever the field may
 * have changed. NumSpinButton drives a NumSpin bound to a buddy NumEdit's field. Clicks and held
 * presses step the value and refresh the buddy on every step, while a separate, slower timer
 * decides when the owner hears changed. The Up and Down keys in the field reach the spin through
 * stepRequested, which SetBuddy connects.
 */
#include "ui/console/num_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFrame>
#include <QWheelEvent>

#include "ui/widgets/skin.h"

namespace zorvan {

// Centred text; the field, not the widget, holds the value, so every path below ends by handing
// text to the field or by calling Sync.
NumEdit::NumEdit(QWidget* parent) : QLineEdit(parent) {
  setAlignment(Qt::AlignCenter);
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    // Characters outside the field's set are dropped as they are typed.
    QString kept;
    // Characters above 0x7f skip the AcceptsChar test and are kept; they reach the field as UTF-8
    // through toStdString.
    for (QChar c : text)
      if (c.unicode() > 0x7f || NumField::AcceptsChar(c.unicode())) kept.append(c);
    if (kept != text) {
      // The cursor moves back by the number of dropped characters. For example, typing "1a2" with
      // the cursor at 3, where 'a' is refused, gives "12" and position 2. The result is clamped at
      // 0.
      const int pos = cursorPosition() - static_cast<int>(text.size() - kept.size());
      setText(kept);
      setCursorPosition(std::max(0, pos));
    }
    // The field gets the filtered text on every edit, even when nothing was dropped. The widget is
    // not resynced here, so the typed text stays as typed until a commit formats it.
    field_.EditText(kept.toStdString());
  });
}

// Sync after the kind changes so the widget shows the field's text in the new format at once.
void NumEdit::SetKind(int kind, const std::string& suffix) {
  field_.SetKind(kind, suffix);
  Sync();
}

void NumEdit::SetLanguage(UiLanguage lang) {
  field_.SetLanguage(lang);
  Sync();
}

// Only an accepted value rewrites the display; on false the widget keeps showing what it showed.
bool NumEdit::SetValue(int raw) {
  const bool ok = field_.SetValue(raw);
  if (ok) Sync();
  return ok;
}

int NumEdit::GetValue() {
  // Modified is read before GetValue, so the display is rewritten only when the field held typed
  // text that the widget had not yet taken from it.
  const bool was_modified = field_.Modified();
  const int v = field_.GetValue();
  if (was_modified) Sync();
  return v;
}

void NumEdit::SetLocked(bool locked) {
  field_.SetLocked(locked);
  // A locked field is also disabled as a widget, so it can take neither focus nor typing.
  setEnabled(!locked);
  Sync();
}

void NumEdit::Sync() {
  const QString text = QString::fromStdString(field_.Text());
  // The text is compared first because setText resets the cursor, the selection and the undo
  // history, which would disturb a user who is typing.
  if (text != QLineEdit::text()) setText(text);
}

void NumEdit::focusOutEvent(QFocusEvent* event) {
  // The base handler runs first so Qt's focus bookkeeping is done before the commit emits signals
  // that may move focus again.
  QLineEdit::focusOutEvent(event);
  CommitTyped();
}

void NumEdit::CommitTyped() {
  // Sync runs after Commit so the field's normalised text replaces what was typed. outOfRange is
  // emitted before committed, and committed only when the field says the owner must be told.
  const NumField::CommitResult r = field_.Commit();
  Sync();
  if (r.out_of_range) emit outOfRange();
  if (r.notify) emit committed();
}

void NumEdit::paintEvent(QPaintEvent* event) {
  QStyleOptionFrame opt;
  initStyleOption(&opt);
  // Where QLineEdit lays out its text: the contents less the text margins and its own 2 px each side.
  const QRect area =
      style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).marginsRemoved(textMargins()).adjusted(2, 0, -2, 0);
  const QString shown = displayText();
  QFont f = font();
  // Normal painting is used while focused (the cursor and the scrolling belong to QLineEdit), when
  // the text fits, or when the font has no pixel size, because the shrink loop below steps pixel
  // sizes only.
  if (hasFocus() || fontMetrics().horizontalAdvance(shown) <= area.width() || f.pixelSize() <= 0)
    return QLineEdit::paintEvent(event);
  // Wider than the field (a five-digit frequency in a wide font, or zoomed): QLineEdit would scroll and cut
  // off the leading digit, so "10000" read "L0000". Shown whole in a smaller size instead; typing edits as usual.
  while (f.pixelSize() > 1 && QFontMetrics(f).horizontalAdvance(shown) > area.width()) f.setPixelSize(f.pixelSize() - 1);
  // Only the frame and the centred text are drawn; there is no cursor, because this path is
  // reached only without focus.
  QPainter p(this);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
  p.setFont(f);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  p.drawText(area, Qt::AlignCenter, shown);
}

void NumEdit::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Return and Enter are swallowed here, so a parent or dialog never sees them from the field;
    // committing is left to focus changes or CommitTyped.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Keeps the focus and commits nothing.
      deselect();
      return;
    case Qt::Key_Up:
      // Only a NumSpinButton whose buddy is this field listens to stepRequested, so without one
      // the arrows do nothing.
      emit stepRequested(+1);
      return;
    case Qt::Key_Down:
      emit stepRequested(-1);
      return;
    default:
      break;
  }
  QLineEdit::keyPressEvent(event);
}

void NumEdit::wheelEvent(QWheelEvent* event) {
  // The field turns the vertical delta into a step and says whether the value changed; only then
  // does the owner hear committed.
  if (field_.Wheel(event->angleDelta().y())) {
    Sync();
    emit committed();
  }
  // The event is accepted even when nothing changed, so the wheel never scrolls a parent while
  // over the field.
  event->accept();
}

// --- NumSpinButton ----------------------------------------------------------------------------------------

NumSpinButton::NumSpinButton(QWidget* parent) : QWidget(parent) {
  // With no focus the button never takes focus from its buddy, so a click does not trigger the
  // buddy's focus-out commit.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

// The buddy gets the rectangle less kWidth, and the button takes the last kWidth pixels. For r =
// (100, 26, 50, 18): the buddy is (100, 26, 38, 18), and the button sits at x = 149 + 1 - 12 = 138
// with width 12.
void NumSpinButton::PlaceWithBuddy(const QRect& r) {
  if (buddy_) buddy_->setGeometry(r.x(), r.y(), r.width() - kWidth, r.height());
  setGeometry(r.right() + 1 - kWidth, r.y(), kWidth, r.height());
}

void NumSpinButton::SetBuddy(NumEdit* buddy) {
  buddy_ = buddy;
  // A null buddy unbinds the spin from any field, while the Up/Down connection to an earlier buddy
  // stays in place.
  spin_.SetBuddy(buddy ? &buddy->field() : nullptr);
  if (buddy) connect(buddy, &NumEdit::stepRequested, this, &NumSpinButton::Step);
}

void NumSpinButton::SetRange(int minimum, int maximum) {
  spin_.SetRange(minimum, maximum);
  if (buddy_) buddy_->Sync();
}

bool NumSpinButton::SetPos(int raw) {
  const bool ok = spin_.SetPos(raw);
  if (ok && buddy_) buddy_->Sync();
  return ok;
}

void NumSpinButton::SetLocked(bool locked) {
  spin_.SetLocked(locked);
  setEnabled(!locked);
  if (buddy_) {
    buddy_->setEnabled(!locked);
    buddy_->Sync();
  }
  update();
}

// Steps the value and refreshes the buddy without telling the owner; the callers decide when
// changed fires.
void NumSpinButton::StepOnce(int delta) {
  spin_.Step(delta);
  if (buddy_) buddy_->Sync();
}

// Used for the buddy's arrow keys. Tick decides whether this step is reported, so fast key repeats
// are not each written to the device.
void NumSpinButton::Step(int delta) {
  if (!isEnabled()) return;
  StepOnce(delta);
  if (spin_.Tick()) emit changed();
}

void NumSpinButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  // The upper half steps up. With a height of 18, y below 9 gives +1 and anything else gives -1.
  held_delta_ = event->position().y() < height() / 2.0 ? +1 : -1;
  pressed_half_ = held_delta_;
  spin_.Press();
  // The first step happens on the press itself, and the repeat and notify timers both start at
  // kRepeatMs.
  StepOnce(held_delta_);
  repeats_ = 0;
  repeat_.start(NumSpin::kRepeatMs, this);
  notify_.start(NumSpin::kRepeatMs, this);
  update();
}

void NumSpinButton::mouseReleaseEvent(QMouseEvent* event) {
  // A release is handled only after a press the spin recorded, so a release following a press on a
  // disabled button does nothing.
  if (event->button() != Qt::LeftButton || !spin_.Held()) return;
  repeat_.stop();
  notify_.stop();
  pressed_half_ = 0;
  update();
  // Release reports whether the value reached at release still needs telling, so the last step of
  // a hold is not lost between notify ticks.
  if (spin_.Release()) emit changed();
}

void NumSpinButton::timerEvent(QTimerEvent* event) {
  if (event->timerId() == notify_.timerId()) {
    // The owner is told at most once per period (each notice writes the block to the device); the value
    // keeps running meanwhile.
    if (spin_.Tick()) emit changed();
    return;
  }
  if (event->timerId() != repeat_.timerId()) return QWidget::timerEvent(event);
  // On the first repeat tick the timer is restarted at the fast period, since QBasicTimer::start
  // restarts a running timer.
  if (repeats_ == 0) repeat_.start(NumSpin::kFastRepeatMs, this);
  // RepeatSteps decides how many steps each tick makes from the count of repeats so far.
  for (int i = NumSpin::RepeatSteps(repeats_); i > 0; --i) StepOnce(held_delta_);
  ++repeats_;
}

void NumSpinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool enabled = isEnabled();
  // Half 0 is the upper arrow and half 1 the lower. The half matching pressed_half_ gets the
  // darker gradient, and a disabled button is drawn flat.
  for (int half = 0; half < 2; ++half) {
    QRectF h(r.left(), r.top() + half * r.height() / 2, r.width(), r.height() / 2);
    const bool down = pressed_half_ == (half == 0 ? +1 : -1);
    QLinearGradient g(h.topLeft(), h.bottomLeft());
    g.setColorAt(0, down ? QColor(32, 36, 45) : QColor(70, 78, 94));
    g.setColorAt(1, down ? QColor(48, 54, 66) : QColor(44, 50, 62));
    p.setPen(QPen(QColor(10, 12, 16), 1));
    p.setBrush(enabled ? QBrush(g) : QBrush(QColor(40, 43, 50)));
    p.drawRoundedRect(h, 2, 2);
    const QPointF c = h.center();
    const qreal s = std::min(h.width(), h.height()) * 0.28;
    QPainterPath arrow;
    // With dir = -1 the base lies below the centre and the tip above it, giving an up arrow. dir =
    // 1 mirrors it. The size is 28% of the half's shorter side.
    const qreal dir = half == 0 ? -1 : 1;
    arrow.moveTo(c.x() - s, c.y() - dir * s * 0.5);
    arrow.lineTo(c.x() + s, c.y() - dir * s * 0.5);
    arrow.lineTo(c.x(), c.y() + dir * s * 0.6);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(enabled ? SkinFactory::Colour(SkinColour::kText) : QColor(90, 96, 108));
    p.drawPath(arrow);
  }
}

}  // namespace zorvan
