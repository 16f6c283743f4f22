// Drop-down list that can be locked: disabled, showing only the lock text, remembering its selection.
#pragma once

#include <QComboBox>

namespace zorvan {

class ComHeightBox : public QComboBox {
  Q_OBJECT

 public:
  explicit ComHeightBox(QWidget* parent = nullptr);

  // Height of the selection field in pixels (the lists use 12).
  void SetItemHeight(int pixels);
  void Lock(bool locked, const QString& lockText);
  bool IsLocked() const { return locked_; }
  void Select(int index);
  int GetSelection();
  int Remembered() const { return remembered_; }
  // The entry to show once unlocked (a locked list keeps showing the lock text).
  void Remember(int index) { remembered_ = index; }
  // The open list is at least as wide as its widest entry, so no entry is shown cut or elided.
  void showPopup() override;
  int PopupWidth() const;
  // How much the shown entry is narrowed to fit the field beside the arrow (1: drawn as it is).
  qreal LabelScale() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int remembered_ = 0;
  bool locked_ = false;
};

}  // namespace zorvan
