// Lamp meter of a strip: eight lamps showing a level step and three indicator bits.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>

namespace zorvan {

class SLamp : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLamps = 8;
  enum Mode { kOutput = 0, kInput = 1 };

  explicit SLamp(QWidget* parent = nullptr);

  // Lays the lamps out on the present client rectangle, so call it after the meter has its size.
  void SetMode(int mode);
  int Mode() const { return mode_; }
  // Decode a meter byte into the lamps; repaint only when a lamp changed. True when one did.
  bool SetInputLevel(std::uint8_t level);
  bool SetOutputLevel(std::uint8_t level);
  void Reset();

  bool LampOn(int lamp) const { return states_[lamp] != 0; }
  QRect LampRect(int lamp) const { return rects_[lamp]; }
  QColor LampColour(int lamp) const { return colours_[lamp]; }
  static QColor BackgroundColour() { return {76, 85, 118}; }

  // Lamps lit for a meter byte, bottom (0) to top (7), in either layout.
  static std::array<std::uint8_t, kLamps> DecodeInput(std::uint8_t level);
  static std::array<std::uint8_t, kLamps> DecodeOutput(std::uint8_t level);

  QSize sizeHint() const override { return {8, 63}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool Apply(const std::array<std::uint8_t, kLamps>& states);

  int mode_ = kOutput;
  std::array<QRect, kLamps> rects_{};
  std::array<QColor, kLamps> colours_{};
  std::array<std::uint8_t, kLamps> states_{};
  std::array<std::uint8_t, kLamps> drawn_{};
};

}  // namespace zorvan
