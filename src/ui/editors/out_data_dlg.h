// The output channel panel (dialog 131): nine equaliser bands, the crossover with its families and
// slopes, delay, polarity, compressor and limiter with their graph, and the channel gain of the selected
// output.
#pragma once

#include "ui/editors/channel_panel.h"

namespace zorvan {

class OutDataDlg : public ChannelPanel {
  Q_OBJECT

 public:
  // Fills `parent` (the console's panel region).
  OutDataDlg(ConsoleApp& app, CZorvanDlg& console, QWidget* parent);

 protected:
  void LanguageOwn() override;

 private:
  std::array<ComHeightBox*, 2> families_{};
};

}  // namespace zorvan
