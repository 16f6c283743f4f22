// The console on a screen smaller than its design (1600 x 1000 at 200 %): it fits, zooms its whole layout
// sharply, stays usable, and grows back to the design exactly. Its lists, fields and disabled buttons stay
// legible there.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../ui_console/console_fixture.h"
#include "ui/app/console_windows.h"
#include "ui/console/console_layout.h"
#include "ui/locks/lock_chain.h"
#include "ui/locks/lock_step_dlg.h"
#include "ui/settings/dev_set_cap.h"
#include "ui/settings/set_up_dlg.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/com_height_box.h"
#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"

namespace zorvan::test {
namespace {

int Colours(const QImage& image) {
  std::map<QRgb, int> seen;
  const QImage img = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ++seen[img.pixel(x, y)];
  return static_cast<int>(seen.size());
}

// A widget's face size in pixels, whether set in pixels or in points.
double Pixels(const QWidget& w) {
  const QFont f = w.font();
  return f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * w.logicalDpiY() / 72.0;
}

// `image` at half its size, each 2x2 block averaged.
QImage Halved(const QImage& image) {
  const QImage img = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(img.width() / 2, img.height() / 2, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      int r = 0, g = 0, b = 0, a = 0;
      for (QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
        const QRgb c = img.pixel(2 * x + d.x(), 2 * y + d.y());
        r += qRed(c), g += qGreen(c), b += qBlue(c), a += qAlpha(c);
      }
      out.setPixel(x, y, qRgba(r / 4, g / 4, b / 4, a / 4));
    }
  return out;
}

// Mean difference per channel (0-255) over the area both images share.
double MeanDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = std::min(x.width(), y.width()), h = std::min(x.height(), y.height());
  double sum = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
             std::abs(qAlpha(p) - qAlpha(q));
    }
  return w * h ? sum / (4.0 * w * h) : 0;
}

// A picture for a zoomed-out window is the whole picture shrunk: body, edges and caption, nothing cut off at
// the right or bottom, in both languages.
TEST(SkinPictureTest, ZoomedOutPicturesAreTheWholePictureShrunk) {
  const SkinFactory skin;
  int pictures = 0;
  for (int id = 1; id < 8000; ++id) {
    if (!skin.Has(id)) continue;
    for (int lang : {0, 1}) {
      const QPixmap full = skin.Pixmap(id, lang, 1.0);
      const QPixmap half = skin.Pixmap(id, lang, 0.5);
      const QSize a = SkinFactory::LogicalSize(half), b = SkinFactory::LogicalSize(full);
      ASSERT_LE(std::abs(a.width() - b.width()) + std::abs(a.height() - b.height()), 2) << id;
      // Compared with what a cut-off picture (its top-left quarter at full size) would show.
      const QImage shrunk = Halved(full.toImage());
      const QImage cut = full.toImage().copy(0, 0, shrunk.width(), shrunk.height());
      if (MeanDifference(shrunk, cut) < 4.0) continue;  // too plain to tell apart
      ++pictures;
      EXPECT_LT(MeanDifference(shrunk, half.toImage()), MeanDifference(cut, half.toImage()) / 2)
          << "picture " << id << " language " << lang;
    }
  }
  EXPECT_GT(pictures, 100);
}

TEST(LayoutZoomTest, FitFactorFitsInWholeStepsAndNeverBelowTheSmallest) {
  const QSize design(1280, 655);
  EXPECT_DOUBLE_EQ(LayoutZoom::FitFactor(design, {1920, 1080}), 1.0);
  EXPECT_DOUBLE_EQ(LayoutZoom::FitFactor(design, {1920, 1080}, 8.0), 1.5);   // the width binds: 1920/1280
  EXPECT_DOUBLE_EQ(LayoutZoom::FitFactor(design, {2560, 1080}, 8.0), 1.6);   // the height binds: 1.649
  EXPECT_DOUBLE_EQ(LayoutZoom::FitFactor(design, {792, 464}), 0.6);         // the width binds: 0.61875
  EXPECT_DOUBLE_EQ(LayoutZoom::FitFactor(design, {1280, 655}), 1.0);
  EXPECT_DOUBLE_EQ(LayoutZoom::FitFactor(design, {100, 60}), LayoutZoom::kSmallest);
  // A window sized for a factor zooms at that factor, not at the step below (655 x 0.95 = 622.25).
  for (QSize d : {design, QSize(771, 475), QSize(755, 465)})
    for (int step = 8; step <= 20; ++step) {
      const qreal f = step * LayoutZoom::kStep;
      EXPECT_DOUBLE_EQ(LayoutZoom::FitFactor(d, LayoutZoom::SizeAt(d, f)), f) << d.width() << " at " << f;
    }
}

// Plain widgets placed by code, also while zoomed: they scale, keep what the code set and come back exactly.
TEST(LayoutZoomTest, CodePlacesInDesignPixelsWhateverTheZoom) {
  QWidget root;
  root.resize(400, 200);
  auto* a = new QWidget(&root);
  a->setGeometry(10, 20, 100, 40);
  auto* fixed = new QWidget(&root);
  fixed->setGeometry(200, 100, 50, 30);
  fixed->setFixedHeight(30);
  auto* inner = new QLineEdit(a);
  inner->setGeometry(5, 5, 60, 20);
  QFont font = inner->font();
  font.setPixelSize(12);
  inner->setFont(font);
  const QString sheet = "QLineEdit { padding: 0px 4px; border: 1px solid black; }";
  root.setStyleSheet(sheet);
  LayoutZoom zoom(&root, {400, 200});
  root.show();

  root.resize(200, 100);
  EXPECT_DOUBLE_EQ(zoom.factor(), 0.5);
  EXPECT_EQ(a->geometry(), QRect(5, 10, 50, 20));
  EXPECT_EQ(fixed->geometry(), QRect(100, 50, 25, 15));
  EXPECT_EQ(inner->geometry(), QRect(3, 3, 30, 10));  // 2.5 and 32.5 rounded away from zero
  EXPECT_NEAR(Pixels(*inner), 6.0, 0.01);
  EXPECT_EQ(root.styleSheet(), "QLineEdit { padding: 0px 2px; border: 1px solid black; }");

  // Code keeps talking design pixels while zoomed, also to hidden widgets and later children.
  a->move(40, 60);
  EXPECT_EQ(a->geometry(), QRect(20, 30, 50, 20));
  fixed->setFixedHeight(40);
  EXPECT_EQ(fixed->height(), 20);
  inner->hide();
  inner->resize(80, 20);
  inner->show();
  EXPECT_EQ(inner->size(), QSize(40, 10));
  font.setPixelSize(16);
  inner->setFont(font);
  EXPECT_NEAR(Pixels(*inner), 8.0, 0.01);
  auto* late = new QWidget(&root);
  late->setGeometry(100, 100, 20, 20);
  late->show();
  EXPECT_EQ(late->geometry(), QRect(50, 50, 10, 10));

  // Wider than the design's proportions: the content is centred.
  root.resize(400, 100);
  EXPECT_EQ(zoom.offset(), QPoint(100, 0));
  EXPECT_EQ(late->geometry(), QRect(150, 50, 10, 10));

  root.resize(400, 200);
  EXPECT_DOUBLE_EQ(zoom.factor(), 1.0);
  EXPECT_EQ(a->geometry(), QRect(40, 60, 100, 40));
  EXPECT_EQ(fixed->geometry(), QRect(200, 100, 50, 40));
  EXPECT_EQ(inner->geometry(), QRect(5, 5, 80, 20));
  EXPECT_EQ(inner->font().pixelSize(), 16);
  EXPECT_EQ(late->geometry(), QRect(100, 100, 20, 20));
  EXPECT_EQ(root.styleSheet(), sheet);
}

class FitTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    windows_ = AttachWindows(*app_, *dlg_);
  }
  void TearDown() override {
    windows_.reset();
    ConsoleTest::TearDown();
  }
  // Every control of the console (not the windows it owns) with its geometry.
  std::map<QWidget*, QRect> Geometries() {
    std::map<QWidget*, QRect> all;
    for (QWidget* w : dlg_->findChildren<QWidget*>())
      if (w->window() == dlg_.get()) all[w] = w->geometry();
    return all;
  }
  std::unique_ptr<ConsoleWindows> windows_;
};

TEST_F(FitTest, TheConsoleFitsTheScreenSharpAndZoomsBackToItsDesign) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_EQ(screen->devicePixelRatio(), 2.0);
  const QRect room = screen->availableGeometry();
  ASSERT_LT(room.width(), layout::WindowSize().width()) << "the screen must be too small for the design";
  const std::map<QWidget*, QRect> design = Geometries();

  dlg_->FitToScreen();
  ShowAndActivate();
  EXPECT_TRUE(room.contains(dlg_->frameGeometry())) << "runs off the screen";
  EXPECT_LT(dlg_->ZoomFactor(), 1.0);
  EXPECT_GE(dlg_->width(), room.width() * 9 / 10) << "uses the screen";
  // Everything zoomed alike: no control left at its design place or running out of the window.
  const qreal f = dlg_->ZoomFactor();
  for (const auto& [w, r] : design) {
    if (!w->isVisible()) continue;
    const QRect now = w->geometry();
    EXPECT_LE(std::abs(now.width() - r.width() * f), 1.0) << w->objectName().toStdString();
    EXPECT_LE(std::abs(now.x() - r.x() * f), 1.0) << w->objectName().toStdString();
    if (w->parentWidget() == dlg_.get()) {
      EXPECT_TRUE(dlg_->rect().contains(now)) << w->objectName().toStdString();
    }
  }
  // Sharp: the pictures are drawn for the zoomed size at the screen's density, not shrunk.
  for (QWidget* w : {static_cast<QWidget*>(Control<BitButton>(1728)), static_cast<QWidget*>(Control<BitmapSlider>(4040))}) {
    const QPixmap shot = w->grab();
    EXPECT_EQ(shot.size(), w->size() * 2);
    EXPECT_GT(FinePixels(shot.toImage()), 0) << w->objectName().toStdString();
  }
  // And back at the design size every control is where its code put it.
  dlg_->resize(layout::WindowSize());
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(dlg_->ZoomFactor(), 1.0);
  for (const auto& [w, r] : design) EXPECT_EQ(w->geometry(), r) << w->objectName().toStdString();
}

TEST_F(FitTest, ZoomedControlsAnswerThePointerWhereTheyAreDrawn) {
  ShowAndActivate();
  dlg_->resize(layout::WindowSize() * 0.6);
  QApplication::processEvents();
  ASSERT_DOUBLE_EQ(dlg_->ZoomFactor(), 0.6);
  // The knob jumps to a click on the track: the bottom of the drawn track is the fader's minimum, the top
  // its maximum.
  BitmapSlider* fader = Control<BitmapSlider>(4041);
  QTest::mouseClick(fader, Qt::LeftButton, {}, QPoint(fader->width() / 2, fader->height() - 1));
  EXPECT_EQ(fader->GetPos(), 0);
  QTest::mouseClick(fader, Qt::LeftButton, {}, QPoint(fader->width() / 2, 0));
  EXPECT_EQ(fader->GetPos(), 420);  // the gain fader's range
  // A strip's select button, clicked where it is drawn, selects its strip.
  Click(4013);
  EXPECT_EQ(dlg_->selection().kind, ChannelSelection::kOutput);
  EXPECT_EQ(dlg_->selection().output, 3);
}

// Each open list is at least as wide as its widest entry: nothing shown cut or elided, in both languages.
TEST_F(FitTest, EveryDropDownShowsItsEntriesWhole) {
  ShowAndActivate();
  auto check = [](ComHeightBox* list) {
    ASSERT_NE(list, nullptr);
    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QFontMetrics fm(view->font());
    for (int i = 0; i < list->count(); ++i)
      EXPECT_LE(fm.horizontalAdvance(list->itemText(i)), view->viewport()->width() - 4)
          << list->objectName().toStdString() << ": " << list->itemText(i).toStdString();
    EXPECT_EQ(view->textElideMode(), Qt::ElideNone);
    list->hidePopup();
  };
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    SCOPED_TRACE(static_cast<int>(lang));
    if (dlg_->language() != lang) dlg_->ToggleLanguage();
    dlg_->SelectStrip(ChannelSelection::kInput, 0);
    for (ComHeightBox* list : dlg_->findChildren<ComHeightBox*>()) {
      if (!list->isVisible() || !list->isEnabled()) continue;
      check(list);
    }
    dlg_->SelectStrip(ChannelSelection::kOutput, 0);
    for (ComHeightBox* list : Control<QWidget>(131)->findChildren<ComHeightBox*>()) {
      if (!list->isVisible() || !list->isEnabled()) continue;
      check(list);
    }
  }
  SetUpDlg settings(app_->state(), app_->operations());
  settings.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
  int lists = 0;
  for (ComHeightBox* list : settings.findChildren<ComHeightBox*>()) {
    if (!list->isVisible() || !list->isEnabled()) continue;
    ++lists;
    check(list);
  }
  EXPECT_GT(lists, 3);
}

// Shrunk with the window, the lists still show their entries whole beside the drop-down arrow (narrowed a
// little at most), in both languages.
TEST_F(FitTest, ZoomedOutListsShowTheirEntryWhole) {
  ShowAndActivate();
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    if (dlg_->language() != lang) dlg_->ToggleLanguage();
    for (qreal f : {1.0, 0.75, 0.7, 0.6, 0.4}) {
      SCOPED_TRACE(testing::Message() << "language " << static_cast<int>(lang) << " factor " << f);
      const QSize design = layout::WindowSize();
      dlg_->resize(std::ceil(design.width() * f), std::ceil(design.height() * f));
      QApplication::processEvents();
      ASSERT_DOUBLE_EQ(dlg_->ZoomFactor(), f);
      int lists = 0;
      for (ComHeightBox* list : dlg_->findChildren<ComHeightBox*>()) {
        if (!list->isVisible() || list->window() != dlg_.get()) continue;
        ++lists;
        QStyleOptionComboBox opt;
        opt.initFrom(list);
        opt.currentText = list->currentText();
        const QRect field =
            list->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, list);
        const int need = QFontMetrics(list->font()).horizontalAdvance(list->currentText());
        EXPECT_LE(need * list->LabelScale(), field.width() - 2)
            << list->objectName().toStdString() << ": " << list->currentText().toStdString();
        EXPECT_GE(list->LabelScale(), 0.75) << "squeezed: " << list->objectName().toStdString();
      }
      EXPECT_GT(lists, 8);
    }
  }
}

// Every window the console opens fits the small screen whole, in both languages: no part of it, and no
// control in it, out of reach.
TEST_F(FitTest, EveryWindowFitsTheScreen) {
  dlg_->FitToScreen();
  ShowAndActivate();
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  std::vector<std::string> names = {"program", "settings", "lock:data", "report", "manual"};
  for (int topic = 0; topic < kSettingsHelpTopics; ++topic) names.push_back("help:" + std::to_string(topic));
  for (int s = static_cast<int>(LockStage::kNoPWLock); s < static_cast<int>(LockStage::kLockData); ++s)
    if (const LockStep* step = LockStepOf(static_cast<LockStage>(s))) names.push_back("lock:" + std::to_string(step->id));
  int windows = 0;
  int zoomed = 0;
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    if (dlg_->language() != lang) dlg_->ToggleLanguage();
    for (const std::string& name : names) {
      SCOPED_TRACE(testing::Message() << name << " language " << static_cast<int>(lang));
      std::set<QWidget*> seen;
      auto inspect = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w == dlg_.get() || !w->isVisible() || !seen.insert(w).second) continue;
          ++windows;
          const std::string what = w->metaObject()->className();
          EXPECT_TRUE(room.contains(w->frameGeometry())) << what << " runs off the screen";
          // This screen's windows have no frame: a usual title bar and border are counted in.
          const QSize outer = w->frameGeometry() != w->geometry() ? w->frameGeometry().size()
                                                                  : w->size().grownBy(QMargins(4, 32, 4, 4));
          EXPECT_TRUE(outer.width() <= room.width() && outer.height() <= room.height())
              << what << " with its frame is larger than the screen";
          if (zoom::Factor(w) < 1.0) ++zoomed;
          for (QObject* o : w->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            if (!c || c->isWindow() || !c->isVisibleTo(w)) continue;
            EXPECT_TRUE(w->rect().contains(c->geometry())) << what << ": control " << c->objectName().toStdString();
          }
        }
      };
      // Most windows run modally: looked at and closed as they come up, the steps of the lock chain too.
      QTimer poll;
      poll.setInterval(20);
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
          inspect();
          modal->close();
        }
      });
      poll.start();
      ASSERT_TRUE(OpenNamedWindow(*app_, *dlg_, name));
      inspect();
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w != dlg_.get() && w->isVisible()) w->close();
      EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 10000));
    }
  }
  EXPECT_GT(windows, 20);
  EXPECT_GT(zoomed, 2) << "the larger dialogs need zooming on this screen";
}

// The dynamics graphs keep clear of the fields beside them, so no axis label is covered.
TEST_F(FitTest, DynamicsGraphsAreClearOfTheirFields) {
  for (int graph_id : {2049, 1871}) {
    QWidget* graph = Control<QWidget>(graph_id);
    ASSERT_NE(graph, nullptr);
    int siblings = 0;
    for (QObject* o : graph->parentWidget()->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (!w || w == graph || w->isWindow()) continue;
      ++siblings;
      EXPECT_FALSE(w->geometry().intersects(graph->geometry()))
          << "graph " << graph_id << " under control " << w->objectName().toStdString();
    }
    EXPECT_GT(siblings, 10);
  }
}

// The NAME field shows a 16-character program name whole in a legible face.
TEST_F(FitTest, ASixteenCharacterProgramNameShowsWhole) {
  ShowAndActivate();
  ConnectAndRead();
  auto* name = Control<QLineEdit>(1865);
  for (const char* text : {"Conference Room1", "ABCDEFGHIJKLMNOP", "Main Hall Stage2"}) {
    SCOPED_TRACE(text);
    {
      std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
      auto& field = app_->state().records.program_name;
      field.fill(0);
      std::copy_n(text, std::strlen(text), field.begin());
    }
    dlg_->UpdateStatus(StatusMode::kConnected);
    const QString shown = name->text();
    EXPECT_EQ(shown, QString::fromLatin1(text).trimmed());
    EXPECT_GE(name->font().pixelSize(), 9) << "tiny face";
    EXPECT_LE(QFontMetrics(name->font()).horizontalAdvance(shown), name->contentsRect().width() - 4) << "cut";
  }
}

// A disabled skinned button without a disabled picture of its own shows its picture dimmed, caption included.
TEST_F(FitTest, DisabledButtonsShowTheirPictureDimmed) {
  ShowAndActivate();
  BitButton* button = Control<BitButton>(4881);
  // Over the console's backdrop, as the user sees it.
  const QImage enabled = dlg_->grab(button->geometry()).toImage();
  button->setEnabled(false);
  const QImage disabled = dlg_->grab(button->geometry()).toImage();
  EXPECT_NE(disabled, enabled);
  EXPECT_GT(Colours(disabled), 20) << "a blank box";
  // Dimmed: darker on average than the enabled picture.
  auto brightness = [](const QImage& img) {
    double sum = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) sum += qGray(img.pixel(x, y));
    return sum / (img.width() * img.height());
  };
  EXPECT_LT(brightness(disabled), brightness(enabled));
}

}  // namespace
}  // namespace zorvan::test
