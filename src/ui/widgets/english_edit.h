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
  // Shows a text the program holds (a name read from the device). Its double-byte characters may be deleted
  // or kept while editing; none can be added.
  void SetShownText(const QString& text);
  // Whether `text` adds no double-byte character to those of the shown text.
  bool KeepsShownCharacters(const QString& text) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int mode_ = kAlphanumeric;
  QString shown_wide_;  // the shown text's double-byte characters, in order
};

}  // namespace zorvan
