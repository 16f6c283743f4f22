// What the console remembers between runs comes back as it was left, and a console seeded with it offers
// the same link again; bad stored values fall back to nothing rather than to a wrong device.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "ui/app/preferences.h"
#include "ui/console/console_app.h"

namespace zorvan {
namespace {

TEST(Preferences, RoundTripThroughTheSettingsFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("zorvan.conf");
  Preferences p;
  p.link = {Transport::kSerial, "192.0.2.10:8899", "ttyUSB1", 17};
  p.geometry = QByteArray("\x01\x02geometry", 10);
  {
    QSettings s(path, QSettings::IniFormat);
    s.setValue("ui/language", "zh");  // as an earlier release left it
    SavePreferences(s, p);
  }
  QSettings s(path, QSettings::IniFormat);
  const Preferences back = LoadPreferences(s);
  EXPECT_EQ(back.link.link, Transport::kSerial);
  EXPECT_EQ(back.link.address, "192.0.2.10:8899");
  EXPECT_EQ(back.link.serial_port, "ttyUSB1");
  EXPECT_EQ(back.link.device_id, 17);
  EXPECT_EQ(back.geometry, p.geometry);
  EXPECT_EQ(back.name_encoding, "GBK");
  // Nothing but these keys: no lock password or other secret has a place here, and no start language (every
  // start is in English unless that run is given --lang).
  EXPECT_FALSE(s.contains("ui/language"));
  EXPECT_EQ(s.allKeys().size(), 6);
}

TEST(Preferences, NothingStoredOrBadValuesGiveNoChoice) {
  QTemporaryDir dir;
  QSettings s(dir.filePath("zorvan.conf"), QSettings::IniFormat);
  Preferences empty = LoadPreferences(s);
  EXPECT_EQ(empty.link.link, Transport::kNone);
  EXPECT_EQ(empty.link.device_id, 0);
  s.setValue("link/kind", 9);
  s.setValue("link/deviceId", 251);
  const Preferences bad = LoadPreferences(s);
  EXPECT_EQ(bad.link.link, Transport::kNone);
  EXPECT_EQ(bad.link.device_id, 0);
}

TEST(Preferences, TheConsoleKeepsTheRememberedLinkAndUpdatesIt) {
  ConsoleApp app;
  CZorvanDlg console(app);
  console.SetLinkMemory({Transport::kNetwork, "192.0.2.7", "ttyS0", 5});
  const CZorvanDlg::LinkMemory m = console.GetLinkMemory();
  EXPECT_EQ(m.link, Transport::kNetwork);
  EXPECT_EQ(m.address, "192.0.2.7");
  EXPECT_EQ(m.serial_port, "ttyS0");
  EXPECT_EQ(m.device_id, 5);
}

}  // namespace
}  // namespace zorvan
