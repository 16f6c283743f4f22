// Progress bar filled with a colour ramp; shows bulk transfers and the device-ID search.
#pragma once

#include <QColor>
#include <QWidget>

namespace zorvan {

class GradientProgressCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit GradientProgressCtrl(QWidget* parent = nullptr);

  // Stores both bounds; the position becomes the lower bound.
  void SetRange(int lower, int upper);
  // Limited to the upper bound.
  void SetPos(int pos);
  int GetPos() const { return pos_; }
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  void SetStep(int step) { step_ = step; }
  void StepIt();

  void SetStartColour(const QColor& c);
  void SetEndColour(const QColor& c);
  void SetBackgroundColour(const QColor& c);
  void SetTextColour(const QColor& c);
  void ShowPercent(bool show);

  // Colour of band `i` of the ramp, and the ramp's number of bands.
  QColor BandColour(int i) const;
  int Bands() const;

  QSize sizeHint() const override { return {160, 14}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor Background() const;

  int lower_ = 0;
  int upper_ = 100;
  int pos_ = 0;
  int step_ = 10;
  QColor start_{255, 0, 0};
  QColor end_{0, 0, 255};
  QColor background_;  // invalid: the palette's face colour
  QColor text_{255, 255, 255};
  bool showPercent_ = false;
};

}  // namespace zorvan
