// GoogleTest entry point: every window here is shown on a screen of device pixel ratio 2.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/app/accessibility.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Must be in place before the application object reads the screens.
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  // As the console does: before any window exists, so no control's interface is made without it.
  zorvan::InstallAccessibleControls();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
