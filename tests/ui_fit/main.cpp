// GoogleTest entry point: every window here is shown on a 1600 x 1000 screen at 200 % scaling, so the
// screen offers 800 x 500 logical pixels, fewer than the console's design size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  QTemporaryDir dir;
  const QString config = dir.filePath("screen.json");
  {
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(R"({"windowFrameMargins": false, "screens": [{"name": "laptop", "x": 0, "y": 0,
              "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}]})");
  }
  // Must be in place before the application object reads the screens.
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
