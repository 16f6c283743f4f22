/*
 * Opens the edition's settings dialog and the settings help window, both modally.
 * RunSettingsDialog flags the dialog open in the console state, builds the J or S dialog, routes
 * its help requests to RunSettingsHelp and the console's close request to reject, and tells the
 * operations once the dialog is destroyed.
 */
#include "ui/links/core_state.h"  // first: see there
#include "ui/settings/settings_windows.h"

#include <memory>

#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/settings/dev_set_cap.h"
#include "ui/settings/set_up_dlg.h"

namespace zorvan {

void RunSettingsDialog(ConsoleApp& app, CZorvanDlg& console, QWidget* parent) {
  ConsoleState& state = app.state();
  state.settings_dialog_open = true;
  std::unique_ptr<SettingsDlg> dlg;
  if (state.edition == Edition::kJ)
    dlg = std::make_unique<SetUpDlg>(state, app.operations(), parent);
  else
    dlg = std::make_unique<KYV_SetUp_Dlg>(state, app.operations(), parent);
  SettingsDlg* raw = dlg.get();
  // The dialog is the context object, so this connection ends with it, and help opens with the
  // dialog as its parent.
  QObject::connect(raw, &SettingsDlg::helpRequested, raw, [&app, raw](int topic) { RunSettingsHelp(app, raw, topic); });
  QObject::connect(&console, &CZorvanDlg::settingsCloseRequested, raw, &QDialog::reject);
  dlg->exec();
  dlg.reset();
  app.operations().SettingsDialogClosed();
}

void RunSettingsHelp(ConsoleApp& app, QWidget* parent, int topic) {
  Dev_Set_Cap help(topic, app.state().language, parent);
  help.exec();
}

int SettingsHelpTopicNamed(const std::string& name) {
  // Exactly one digit must follow the prefix: "help:3" gives 3, while "help:12" fails the size
  // test and gives -1.
  if (name.rfind("help:", 0) != 0 || name.size() != 6 || name[5] < '0' || name[5] >= '0' + kSettingsHelpTopics)
    return -1;
  return name[5] - '0';
}

bool OpenSettingsHelpByName(ConsoleApp& app, CZorvanDlg& console, const std::string& name) {
  const int topic = SettingsHelpTopicNamed(name);
  if (topic < 0) return false;
  RunSettingsHelp(app, &console, topic);
  return true;
}

}  // namespace zorvan
