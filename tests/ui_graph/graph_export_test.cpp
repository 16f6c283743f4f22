// The context menu's exports: the shown curves as CSV and the graph as PNG, saved atomically, with a clear
// message when the file cannot be written.
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include "graph_fixture.h"

namespace zorvan::test {
namespace {

// Replaces the save dialog and the message box with lambdas. The chooser counts its calls, records
// the filter and suffix, and returns answer_; an empty answer acts as a cancel. Messages are kept
// as the English text, a bar, then the detail.
class GraphExportTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    graph_->SetSaveChooser([this](QWidget*, const QString&, const QString& filter, const QString& suffix) {
      ++asked_;
      last_filter_ = filter;
      last_suffix_ = suffix;
      return answer_;
    });
    graph_->SetMessageSink([this](QWidget*, const TwinText& text, const QString& detail) {
      messages_.push_back(QString::fromUtf8(text.en) + "|" + detail);
    });
  }
  QStringList ReadLines(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    // Splitting on CRLF and skipping empty parts drops the final line end.
    return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
  }

  QTemporaryDir dir_;
  QString answer_;
  int asked_ = 0;
  QString last_filter_, last_suffix_;
  QStringList messages_;
};

TEST_F(GraphExportTest, CsvHoldsTheShownChannelAndTheFlaggedOnes) {
  show_out_[1] = true;
  show_in_[0] = true;  // the shown channel's own flag adds no second column
  answer_ = dir_.filePath("curves.csv");
  ASSERT_TRUE(graph_->ExportCsv());
  EXPECT_EQ(last_suffix_, "csv");
  const QStringList lines = ReadLines(answer_);
  // One header line, then one row per grid point.
  ASSERT_EQ(lines.size(), kGridPoints + 1);
  EXPECT_EQ(lines[0], "Frequency (Hz),IN 1 (dB),OUT 2 (dB)");
  const QStringList at1k = lines[NearestGridIndex(1000) + 1].split(',');
  ASSERT_EQ(at1k.size(), 3);
  EXPECT_EQ(at1k[0], "1000.00");
  // At 1 kHz the input's +6 dB peaking band gives more than 5.5 dB, while output 2 is flat.
  EXPECT_GT(at1k[1].toDouble(), 5.5);
  EXPECT_EQ(at1k[2], "0.00");

  state_.language = UiLanguage::kChinese;
  // The header follows the language, and the second export overwrites the same path.
  ASSERT_TRUE(graph_->ExportCsv());
  EXPECT_EQ(ReadLines(answer_)[0], QString::fromUtf8("频率 (Hz),输入 1 (dB),输出 2 (dB)"));
}

TEST_F(GraphExportTest, PngIsTheGraphAsShown) {
  answer_ = dir_.filePath("graph.png");
  ASSERT_TRUE(graph_->ExportPng());
  EXPECT_EQ(last_suffix_, "png");
  QImage saved(answer_);
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.size(), graph_->size());
  // The image covers the whole control, not just the graph rectangle.
  EXPECT_EQ(saved.pixelColor(0, 0), QColor(100, 100, 100));
}

TEST_F(GraphExportTest, CancelOrFailureWritesNothingAndFailureSaysSo) {
  struct Case {
    const char* what;
    QString path;
    int messages;
  };
  QFile old(dir_.filePath("keep.csv"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  // An empty path cancels without a message. A missing folder or a directory as the target fails
  // with one message for each of the CSV and PNG exports.
  const Case cases[] = {
      {"cancelled", QString(), 0},
      {"missing folder", dir_.filePath("no/such/folder/curves.csv"), 1},
      {"a folder in the way", dir_.path(), 1},
  };
  for (const auto& c : cases) {
    messages_.clear();
    answer_ = c.path;
    EXPECT_FALSE(graph_->ExportCsv()) << c.what;
    EXPECT_FALSE(graph_->ExportPng()) << c.what;
    ASSERT_EQ(messages_.size(), 2 * c.messages) << c.what;
    if (c.messages) {
      EXPECT_TRUE(messages_[0].startsWith("The file could not be saved.|" + c.path)) << messages_[0].toStdString();
    }
  }
  // The failed exports left the existing file beside them untouched.
  QFile check(dir_.filePath("keep.csv"));
  ASSERT_TRUE(check.open(QIODevice::ReadOnly));
  EXPECT_EQ(check.readAll(), "old");
}

TEST_F(GraphExportTest, MenuOffersBothAndNeedsACurveForCsv) {
  // The actions are found by object name; triggering the CSV one runs the export through the
  // chooser.
  std::unique_ptr<QMenu> menu(graph_->MakeContextMenu(nullptr));
  auto* csv = menu->findChild<QAction*>("exportCsv");
  auto* png = menu->findChild<QAction*>("exportPng");
  ASSERT_TRUE(csv && png);
  EXPECT_TRUE(csv->isEnabled());
  EXPECT_EQ(csv->text(), "Export curves (CSV)...");
  answer_ = dir_.filePath("from-menu.csv");
  csv->trigger();
  EXPECT_TRUE(QFile::exists(answer_));

  // The overview with no show button on has no curve to export.
  auto overview = std::make_unique<CFStatic>(state_, models_);
  overview->resize(graph_->size());
  overview->InitLayout();
  std::unique_ptr<QMenu> empty(overview->MakeContextMenu(nullptr));
  EXPECT_FALSE(empty->findChild<QAction*>("exportCsv")->isEnabled());
  EXPECT_TRUE(empty->findChild<QAction*>("exportPng")->isEnabled());
  EXPECT_FALSE(overview->ExportCsv());
}

}  // namespace
}  // namespace zorvan::test
