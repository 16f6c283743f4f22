// How the console opens the settings dialog of its edition and the settings help window.
#pragma once

#include <string>

class QWidget;

namespace zorvan {

class ConsoleApp;
class CZorvanDlg;

// Runs the edition's settings dialog modally; the send engine serves the queue meanwhile, and the dialog
// closes when the link is lost.
void RunSettingsDialog(ConsoleApp& app, CZorvanDlg& console, QWidget* parent);
// Runs the help window of a topic (0-6) modally.
void RunSettingsHelp(ConsoleApp& app, QWidget* parent, int topic);
// The topic "help:N" names (0-6), or -1.
int SettingsHelpTopicNamed(const std::string& name);
// `--open help:N`; false for anything else.
bool OpenSettingsHelpByName(ConsoleApp& app, CZorvanDlg& console, const std::string& name);

}  // namespace zorvan
