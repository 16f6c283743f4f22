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
    for (QChar c : input) {
      if (!SingleByte(c)) return Invalid;
      if (edit_->Mode() == EnglishEdit::kAlphanumeric && !Alphanumeric(c)) return Invalid;
    }
    return Acceptable;
  }

 private:
  const EnglishEdit* edit_;
};

}  // namespace

EnglishEdit::EnglishEdit(QWidget* parent) : QLineEdit(parent) { setValidator(new ModeValidator(this)); }

void EnglishEdit::SetMode(int mode) { mode_ = mode; }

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
