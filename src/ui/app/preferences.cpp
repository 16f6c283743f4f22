/*
 * Reads and writes the console's remembered settings under fixed QSettings keys. Loading starts
 * from the defaults in Preferences and replaces each field only with a value that checks out.
 * Saving writes every field back and then syncs.
 */
#include "ui/app/preferences.h"

#include <QSettings>
#include <QString>

#include "core/text/names.h"

namespace zorvan {

namespace {

// Any stored number that matches no known transport becomes kNone, so a corrupt entry cannot
// produce an invalid enum value.
Transport ToTransport(int v) {
  switch (v) {
    case static_cast<int>(Transport::kSerial): return Transport::kSerial;
    case static_cast<int>(Transport::kUsb): return Transport::kUsb;
    case static_cast<int>(Transport::kNetwork): return Transport::kNetwork;
    default: return Transport::kNone;
  }
}

}  // namespace

Preferences LoadPreferences(QSettings& settings) {
  Preferences p;
  p.link.link = ToTransport(settings.value("link/kind", 0).toInt());
  p.link.address = settings.value("link/address").toString().toStdString();
  p.link.serial_port = settings.value("link/serialPort").toString().toStdString();
  const int id = settings.value("link/deviceId", 0).toInt();
  // An ID outside 1..kMaxDeviceId, or a missing key, becomes 0 before the narrowing cast, so a
  // value such as 300 can never wrap.
  p.link.device_id = id >= 1 && id <= kMaxDeviceId ? static_cast<uint8_t>(id) : 0;
  p.geometry = settings.value("window/geometry").toByteArray();
  // An unknown code page keeps the default rather than leaving names without one.
  const std::string encoding = settings.value("device/nameEncoding").toString().toStdString();
  if (NameEncodingKnown(encoding)) p.name_encoding = encoding;
  return p;
}

void SavePreferences(QSettings& settings, const Preferences& p) {
  settings.setValue("link/kind", static_cast<int>(p.link.link));
  settings.setValue("link/address", QString::fromStdString(p.link.address));
  settings.setValue("link/serialPort", QString::fromStdString(p.link.serial_port));
  settings.setValue("link/deviceId", static_cast<int>(p.link.device_id));
  settings.setValue("window/geometry", p.geometry);
  settings.remove("ui/language");  // earlier releases kept the last language and started in it
  settings.setValue("device/nameEncoding", QString::fromStdString(p.name_encoding));
  // Writes to storage now, rather than whenever QSettings gets around to it.
  settings.sync();
}

}  // namespace zorvan
