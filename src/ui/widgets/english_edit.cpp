#include "ui/widgets/english_edit.h"

#include <QKeyEvent>
#include <QValidator>

namespace zorvan {
namespace {

bool SingleByte(QChar c) { return c.unicode() < 0x80; }

bool Alphanumeric(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// Pasted and input-method text bypasses the key filter; it obeys the same rule here.
class ModeValidator : public QValidator {
 public:
  explicit ModeValidator(const EnglishEdit* edit) : QValidator(const_cast<EnglishEdit*>(edit)), edit_(edit) {}
  State validate(QString& input, int&) const override {
    if (!edit_->KeepsShownCharacters(input)) return Invalid;
    for (QChar c : input) {
      if (SingleByte(c)) {
        if (edit_->Mode() == EnglishEdit::kAlphanumeric && !Alphanumeric(c)) return Invalid;
      }
    }
    return Acceptable;
  }

 private:
  const EnglishEdit* edit_;
};

}  // namespace

EnglishEdit::EnglishEdit(QWidget* parent) : QLineEdit(parent) { setValidator(new ModeValidator(this)); }

void EnglishEdit::SetMode(int mode) { mode_ = mode; }

void EnglishEdit::SetShownText(const QString& text) {
  shown_wide_.clear();
  for (QChar c : text)
    if (!SingleByte(c)) shown_wide_ += c;
  setText(text);
}

bool EnglishEdit::KeepsShownCharacters(const QString& text) const {
  // In order, so that a shown character cannot be used twice.
  qsizetype next = 0;
  for (QChar c : text) {
    if (SingleByte(c)) continue;
    while (next < shown_wide_.size() && shown_wide_[next] != c) ++next;
    if (next == shown_wide_.size()) return false;
    ++next;
  }
  return true;
}

bool EnglishEdit::Accepts(QChar c) const {
  if (!SingleByte(c)) return false;
  if (mode_ == kSingleByte) return true;
  return Alphanumeric(c) || c == QChar('\b');
}

void EnglishEdit::keyPressEvent(QKeyEvent* event) {
  // Keys without a character (arrows, Delete, Home...) are editing keys, never refused.
  const QString text = event->text();
  for (QChar c : text) {
    if (!Accepts(c)) {
      event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace zorvan
