// A console window on its own application object, talking to a simulated device on a free loopback port
// with short link time-outs. Message boxes are collected instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "graph_placeholder.h"
#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/widgets/bitmap_slider.h"

namespace zorvan::test {

// Follows the busy flag like the real window, without disabling the console, so the console's own click
// filter is what keeps clicks out.
class FakeTransferWindow : public TransferWindow {
 public:
  void ShowTransfer() override { shown = true; }
  void HideTransfer() override { shown = false; }
  bool IsShown() const override { return shown; }
  bool shown = false;
};

inline LinkSettings FastLinks() {
  LinkSettings s;
  s.net.echo = [](const sockaddr_in&) { return EchoResult{EchoStatus::kReply, 0, 0}; };
  s.net.receive_timeout = std::chrono::milliseconds(300);
  s.net.event_wait = std::chrono::milliseconds(300);
  s.net.settle_pause = std::chrono::milliseconds(1);
  s.net.connect_timeout = std::chrono::milliseconds(1000);
  s.net.attempts = 2;
  s.usb.settle_pause = std::chrono::milliseconds(1);
  return s;
}

// Drags a vertical fader's knob by `dy` pixels (negative: up).
inline void DragFader(BitmapSlider* fader, int dy) {
  const QPoint start(fader->width() / 2 + 4, fader->KnobCentre());
  QTest::mousePress(fader, Qt::LeftButton, {}, start);
  for (int step = 1; step <= 4; ++step) {
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, dy * step / 4)),
                     fader->mapToGlobal(QPointF(start + QPoint(0, dy * step / 4))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(fader, &move);
  }
  QTest::mouseRelease(fader, Qt::LeftButton, {}, start + QPoint(0, dy));
}

// Waits for `pred`, at most `ms`, letting the event loop run.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 30000) {
  return QTest::qWaitFor(pred, ms);
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { StartDevice({}); }

  void StartDevice(DeviceServerOptions options) {
    server_ = std::make_unique<DeviceServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Init(&error)) << error;
    ASSERT_TRUE(server_->StartTcp("127.0.0.1", 0, false, &error)) << error;
    address_ = "127.0.0.1:" + std::to_string(server_->tcp_port());
    AppOptions app_options;
    app_options.links = FastLinks();
    app_options.timings.idle_wait = std::chrono::milliseconds(100);
    app_options.timings.reply_wait = std::chrono::milliseconds(3000);
    app_options.edition = options.edition;
    dlg_.reset();
    app_ = std::make_unique<ConsoleApp>(app_options);
    dlg_ = std::make_unique<CZorvanDlg>(*app_);
    dlg_->SetMessageSink([this](QWidget*, const QString& title, const QString& text) {
      titles_.push_back(title);
      messages_.push_back(text);
    });
    dlg_->SetTransferWindow(&transfer_);
    // Tests that attach the real graph replace this stand-in.
    dlg_->SetGraph(new GraphPlaceholder(app_->state(), dlg_.get()));
    dlg_->SetConnectChooser([this](QWidget*) {
      return std::optional<ConnectChoice>(ConnectChoice{Transport::kNetwork, address_, 0});
    });
    QObject::connect(dlg_.get(), &CZorvanDlg::programRead, [this] { ++program_reads_; });
    QObject::connect(dlg_.get(), &CZorvanDlg::metersUpdated, [this] { ++meter_updates_; });
  }

  void TearDown() override {
    dlg_.reset();
    app_.reset();
    if (server_) server_->Stop();
  }

  template <typename T = QWidget>
  T* Control(int id) {
    T* w = dlg_->findChild<T*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }

  void Click(int id) {
    QWidget* w = Control(id);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }

  // Connects through the connect button and waits for the program read and the end of its transfer.
  void ConnectAndRead() {
    const int reads = program_reads_;
    Click(1728);
    ASSERT_TRUE(WaitFor([&] { return program_reads_ > reads; })) << "no program read";
    ASSERT_TRUE(WaitFor([&] { return !app_->state().busy.load(); }));
    transfer_.shown = false;
  }

  void ShowAndActivate() {
    dlg_->show();
    QApplication::setActiveWindow(dlg_.get());
    dlg_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
  }

  int16_t ImageI16(Region r, int ch, int off) {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    return app_->state().image.I16(r, ch, off);
  }
  uint8_t ImageU8(Region r, int ch, int off) {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    return app_->state().image.U8(r, ch, off);
  }
  ParameterImage DeviceImage() { return server_->primary().Memory().running; }

  std::unique_ptr<DeviceServer> server_;
  std::string address_;
  std::unique_ptr<ConsoleApp> app_;
  std::unique_ptr<CZorvanDlg> dlg_;
  FakeTransferWindow transfer_;
  std::vector<QString> titles_;
  std::vector<QString> messages_;
  int program_reads_ = 0;
  int meter_updates_ = 0;
};

// Pixels that differ from the top-left pixel of their 2x2 block: none for a 1x drawing blown up 2x.
inline int FinePixels(const QImage& image) {
  const QImage img = image.convertToFormat(QImage::Format_ARGB32);
  int fine = 0;
  for (int y = 0; y + 1 < img.height(); y += 2)
    for (int x = 0; x + 1 < img.width(); x += 2) {
      const QRgb c = img.pixel(x, y);
      fine += (img.pixel(x + 1, y) != c) + (img.pixel(x, y + 1) != c) + (img.pixel(x + 1, y + 1) != c);
    }
  return fine;
}

}  // namespace zorvan::test
