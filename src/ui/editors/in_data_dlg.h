// The input channel panel (dialog 132): eight equaliser bands, high-pass and low-pass, delay, noise gate,
// feedback suppression, polarity, AGC and compressor with their graph, and the channel gain of the
// selected input.
#pragma once

#include "ui/editors/channel_panel.h"

namespace zorvan {

class AGC_EXT_Map;

class InDataDlg : public ChannelPanel {
  Q_OBJECT

 public:
  // Fills `parent` (the console's panel region).
  InDataDlg(ConsoleApp& app, CZorvanDlg& console, QWidget* parent);

 protected:
  void LoadOwn(const uint8_t* record) override;
  void LockOwn(bool only_changes) override;

 private:
  void LoadFeedback(int code);
  void OnFeedback();
  void OnNoiseGate();
  std::vector<std::string> FeedbackTexts() const;

  NumPair gate_;
  ComHeightBox* feedback_ = nullptr;
};

}  // namespace zorvan
