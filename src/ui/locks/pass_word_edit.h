// The lock password entry: letters and digits only, at most six, shown as asterisks. Typed, pasted and
// dropped text all pass the same filter, so nothing else ever reaches the field.
#pragma once

#include <QLineEdit>
#include <QValidator>

namespace zorvan {

// Drops every character that is not a password character and cuts the rest to six.
class PassWordValidator : public QValidator {
  Q_OBJECT

 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
  // What remains of a text after the filter.
  static QString Filter(const QString& text, int* pos = nullptr);
};

class PassWordEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit PassWordEdit(QWidget* parent = nullptr);
};

}  // namespace zorvan
