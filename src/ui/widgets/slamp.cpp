/*
 * Drives an eight-lamp strip meter. SetMode stacks equal lamps from the bottom of the design
 * rectangle and picks a colour per lamp for the mode. DecodeInput and DecodeOutput turn a meter
 * byte into lamp states: the low nibble gives the level lamps and bits 0x10, 0x20 and 0x40 give
 * the indicator lamps. Apply keeps those states and repaints only when one differs, and paintEvent
 * fills the background and then each lit lamp.
 */
#include "ui/widgets/slamp.h"

#include <QPainter>

#include "ui/widgets/layout_zoom.h"

namespace zorvan {
namespace {

const QColor kGreen(0, 255, 0);
const QColor kYellow(255, 255, 0);
const QColor kOrange(255, 127, 39);
const QColor kRed(255, 0, 0);

constexpr std::uint8_t kIndicatorA = 0x10;
constexpr std::uint8_t kIndicatorB = 0x20;
constexpr std::uint8_t kIndicatorC = 0x40;

// Level lamps lit for a level step (steps above 8 count as 8).
int LevelLamps(std::uint8_t level) {
  // Maps steps 0 to 8 onto 0 to 5 lamps. For example, level 0x47 gives step 7, which lights 5
  // lamps.
  static constexpr int kLit[9] = {0, 1, 2, 3, 3, 4, 4, 5, 5};
  int step = level & 0x0F;
  if (step > 8) step = 8;
  return kLit[step];
}

}  // namespace

SLamp::SLamp(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void SLamp::SetMode(int mode) {
  mode_ = mode;
  const QRect client = zoom::DesignRect(this);
  // Eight lamps with seven one-pixel gaps. A height of 63 gives s = 7, so lamp 0 covers rows 56 to
  // 62 and lamp 7 covers rows 0 to 6. A height below 8 gives empty rects, which paintEvent skips.
  const int s = (client.height() - 7) / 8;
  int bottom = client.height();  // exclusive
  for (int i = 0; i < kLamps; ++i) {
    rects_[i] = QRect(0, bottom - s, client.width(), s);
    bottom -= s + 1;
  }
  if (mode_ == kInput)
    colours_ = {kOrange, kGreen, kGreen, kGreen, kGreen, kGreen, kYellow, kRed};
  else
    colours_ = {kGreen, kGreen, kGreen, kGreen, kGreen, kYellow, kOrange, kRed};
  update();
}

std::array<std::uint8_t, SLamp::kLamps> SLamp::DecodeInput(std::uint8_t level) {
  std::array<std::uint8_t, kLamps> lamps{};
  const int lit = LevelLamps(level);
  // In input layout the bottom lamp shows bit 0x20, and the five level lamps sit above it.
  lamps[0] = (level & kIndicatorB) ? 1 : 0;
  for (int i = 0; i < 5; ++i) lamps[1 + i] = i < lit ? 1 : 0;
  lamps[6] = (level & kIndicatorA) ? 1 : 0;
  lamps[7] = (level & kIndicatorC) ? 1 : 0;
  return lamps;
}

std::array<std::uint8_t, SLamp::kLamps> SLamp::DecodeOutput(std::uint8_t level) {
  std::array<std::uint8_t, kLamps> lamps{};
  const int lit = LevelLamps(level);
  for (int i = 0; i < 5; ++i) lamps[i] = i < lit ? 1 : 0;
  lamps[5] = (level & kIndicatorA) ? 1 : 0;
  lamps[6] = (level & kIndicatorB) ? 1 : 0;
  lamps[7] = (level & kIndicatorC) ? 1 : 0;
  return lamps;
}

bool SLamp::SetInputLevel(std::uint8_t level) { return Apply(DecodeInput(level)); }
bool SLamp::SetOutputLevel(std::uint8_t level) { return Apply(DecodeOutput(level)); }

bool SLamp::Apply(const std::array<std::uint8_t, kLamps>& states) {
  // Compares against the last drawn states, so an unchanged byte costs no paint; repaint() draws
  // at once rather than queuing.
  if (states == drawn_) return false;
  states_ = states;
  drawn_ = states;
  repaint();
  return true;
}

void SLamp::Reset() {
  states_.fill(0);
  drawn_.fill(0);
  repaint();
}

void SLamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // WA_OpaquePaintEvent means Qt leaves the old pixels, so the whole background must be filled
  // before lamps are drawn.
  p.fillRect(rect(), BackgroundColour());
  zoom::Begin(p, this);
  for (int i = 0; i < kLamps; ++i)
    if (states_[i] && rects_[i].isValid()) p.fillRect(rects_[i], colours_[i]);
}

}  // namespace zorvan
