// The settings help window (dialog 233): one of seven topics, in the console language.
#pragma once

#include <QDialog>

#include <string>

#include "core/protocol/edition.h"

class QLabel;
class QPushButton;

namespace zorvan {

inline constexpr int kSettingsHelpTopics = 7;

// The text of a topic (0-6) in a language; empty outside the topics.
std::string SettingsHelpText(int topic, UiLanguage lang);

class Dev_Set_Cap : public QDialog {
  Q_OBJECT

 public:
  Dev_Set_Cap(int topic, UiLanguage lang, QWidget* parent = nullptr);
  int topic() const { return topic_; }

 private:
  int topic_;
  QLabel* text_ = nullptr;
  QPushButton* quit_ = nullptr;
};

}  // namespace zorvan
