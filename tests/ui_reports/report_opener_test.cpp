// The console's REPORT button opens the report window modally on the console's own state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "core/operations/locks.h"
#include "ui/app/console_windows.h"
#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/reports/data_view_dlg.h"

namespace zorvan {
namespace {

// OpenNamedWindow returns only when the modal report window closes, so a 10 ms timer does the
// checking inside that modal loop. It reads the caption, the row count and one cell, then presses
// close. If no report window appears, any other modal widget is closed so the test still ends. The
// input-mute lock set beforehand is expected to show as Lock at cell (1,1).
TEST(ReportOpener, TheConsolesReportWindowShowsItsStateAndCloses) {
  ConsoleApp app;
  {
    std::scoped_lock lock(app.state().image_lock);
    app.state().locks.flags[lock::kInputMute] = 1;
  }
  CZorvanDlg console(app);
  auto windows = AttachWindows(app, console);
  console.show();

  QString seen_caption, seen_cell;
  int seen_rows = 0;
  QTimer poll;
  int waited = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<DataViewDlg*>(QApplication::activeModalWidget());
    if (!dlg && ++waited < 1000) return;  // ten seconds at most
    poll.stop();
    if (!dlg) {
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
      return;
    }
    seen_caption = dlg->windowTitle();
    seen_rows = dlg->TableView()->rowCount();
    seen_cell = dlg->TableView()->item(1, 1)->text();
    dlg->findChild<QPushButton*>(QStringLiteral("1368"))->click();
  });
  poll.start(10);
  ASSERT_TRUE(OpenNamedWindow(app, console, "report"));
  EXPECT_EQ(seen_caption, "Data View");
  EXPECT_EQ(seen_rows, 71);
  EXPECT_EQ(seen_cell, "Lock");
}

}  // namespace
}  // namespace zorvan
