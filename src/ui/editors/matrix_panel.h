// The matrix panel (dialog 133): the 8 x 8 crosspoint levels, each cell with a fader, a level field with
// its spin, and an on/off button. It fills the console's upper area in the matrix view and writes single
// crosspoint bytes of the image; the send engine carries the changed matrix block.
#pragma once

#include <QWidget>

#include <array>
#include <functional>

#include "ui/console/console_hooks.h"
#include "ui/console/core_headers.h"

namespace zorvan {

class BitButton;
class BitmapSlider;
class NumEdit;
class NumSpinButton;
class SkinFactory;

class InMicDlg : public QWidget, public ConsolePanel {
  Q_OBJECT

 public:
  // Control ID bases; cell (a, k) adds 10 * a + k.
  static constexpr int kButtonBase = 4440;
  static constexpr int kFieldBase = 4520;
  static constexpr int kSpinBase = 4600;
  static constexpr int kFaderBase = 4680;
  static constexpr int kMaxLevel = 120;  // 0 dB

  InMicDlg(ConsoleState& state, const SkinFactory& skin, QWidget* parent);
  ~InMicDlg() override;

  // Where "Set Pos Error!" goes; a message box in the console language unless replaced (tests collect it).
  using Report = std::function<void(const TwinText& text)>;
  void SetMessageSink(Report sink) { messages_ = std::move(sink); }

  // --- ConsolePanel ---
  QWidget* widget() override { return this; }
  void LoadMatrix() override;
  void ApplyLocks(bool only_changes) override;
  void ApplyLanguage() override;

  struct Cell {
    BitmapSlider* fader = nullptr;
    NumEdit* field = nullptr;
    NumSpinButton* spin = nullptr;
    BitButton* button = nullptr;
  };
  const Cell& CellAt(int input, int output) const { return cells_[input][output]; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildCell(int a, int k);
  void OnLevelEntry(int a, int k);
  void OnFader(int a, int k);
  void OnButton(int a, int k);
  // The crosspoint takes `level`; the memory follows it (120 for off).
  void WriteLevel(int a, int k, int level);
  uint8_t Crosspoint(int a, int k);

  ConsoleState& state_;
  const SkinFactory& skin_;
  Report messages_;
  std::array<std::array<Cell, kChannels>, kChannels> cells_{};
};

}  // namespace zorvan
