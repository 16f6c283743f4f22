// Edit field that takes single-byte characters only.
#pragma once

#include <QLineEdit>

namespace zorvan {

class EnglishEdit : public QLineEdit {
  Q_OBJECT

 public:
  enum Mode { kAlphanumeric = 0, kSingleByte = 2 };

  explicit EnglishEdit(QWidget* parent = nullptr);

  void SetMode(int mode);
  int Mode() const { return mode_; }
  // Whether a typed character is taken in the present mode (backspace is '\b').
  bool Accepts(QChar c) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int mode_ = kAlphanumeric;
};

}  // namespace zorvan
