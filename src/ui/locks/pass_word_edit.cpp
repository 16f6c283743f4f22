#include "ui/locks/pass_word_edit.h"

#include <QProxyStyle>

#include <algorithm>

#include "core/operations/locks.h"

namespace zorvan {
namespace {

// Asterisks whatever style or style sheet the window around the field has (under the console's style
// sheet the sheet's own password character was lost and Qt's "●" showed).
class AsteriskStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

QString PassWordValidator::Filter(const QString& text, int* pos) {
  QString out;
  int cursor = pos ? *pos : 0;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const bool keep = c.unicode() < 0x80 && IsPasswordChar(static_cast<char>(c.unicode())) &&
                      out.size() < kPasswordLength;
    if (keep)
      out.append(c);
    else if (pos && i < *pos)
      --cursor;
  }
  if (pos) *pos = std::clamp(cursor, 0, static_cast<int>(out.size()));
  return out;
}

QValidator::State PassWordValidator::validate(QString& input, int& pos) const {
  input = Filter(input, &pos);
  return Acceptable;
}

PassWordEdit::PassWordEdit(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(kPasswordLength);
  setEchoMode(QLineEdit::Password);
  setValidator(new PassWordValidator(this));
  // No input method: it could compose characters outside the filter and keeps a history of what was typed.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  auto* style = new AsteriskStyle;
  style->setParent(this);
  setStyle(style);
}

}  // namespace zorvan
