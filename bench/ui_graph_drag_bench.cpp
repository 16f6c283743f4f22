// One drag step of the response graph: from the mouse move to the control repainted offscreen into a
// picture, while the console is connected to the simulated device and its link polls the meters. Input
// (8 bands, high-pass, low-pass) and output (9 bands and the crossover) channels, every filter active.
// Reports the median, the 99th percentile and the worst step (wall clock: on a shared machine the worst
// step mostly measures the scheduler).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/app/console_windows.h"
#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/editors/response_graph.h"

namespace {

using namespace zorvan;

struct Harness {
  std::unique_ptr<ConsoleApp> app;
  std::unique_ptr<CZorvanDlg> console;
  std::unique_ptr<ConsoleWindows> windows;
  CFStatic* graph = nullptr;
  bool ready = false;
};

std::unique_ptr<Harness> harness;

Harness& TheHarness() {
  if (harness) return *harness;
  harness = std::make_unique<Harness>();
  Harness& h = *harness;
  AppOptions options;
  options.demo = true;
  h.app = std::make_unique<ConsoleApp>(options);
  h.console = std::make_unique<CZorvanDlg>(*h.app);
  h.windows = AttachWindows(*h.app, *h.console);
  h.graph = h.console->findChild<CFStatic*>("1731");
  h.console->show();
  bool read = false;
  QObject::connect(h.console.get(), &CZorvanDlg::programRead, [&read] { read = true; });
  if (h.app->demo_address().empty() || !h.console->ConnectTo({Transport::kNetwork, h.app->demo_address(), 0}))
    return h;
  QElapsedTimer t;
  t.start();
  while (!read && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  while (h.app->state().busy.load() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  h.ready = read;
  return h;
}

void ReleaseHarness() {
  if (!harness) return;
  harness->windows.reset();
  harness->console.reset();
  harness->app.reset();
  harness.reset();
}

// Every band a peaking band with gain, spread over the range; crossover at 80 Hz and 12 kHz.
void MakeActive(ConsoleApp& app, Region region, int ch) {
  ConsoleState& s = app.state();
  std::scoped_lock<std::recursive_mutex> lock(s.image_lock);
  const bool in = region == Region::kInput;
  const int bands = in ? in_field::kEqBands : out_field::kEqBands;
  const int eq = in ? in_field::kEq : out_field::kEq;
  const int xover = in ? in_field::kCrossover : out_field::kCrossover;
  for (int b = 0; b < bands; ++b) {
    const int at = eq + kBlockSize * b;
    s.image.SetI16(region, ch, at + eq_field::kFreq, 60 * (1 << (b % 9)) / 2 + 40);
    s.image.SetI16(region, ch, at + eq_field::kGain, b % 2 ? 450 : 350);
    s.image.SetI16(region, ch, at + eq_field::kBandwidth, 50 + 10 * b);
    s.image.SetU8(region, ch, at + eq_field::kType, kPeaking);
  }
  s.image.SetI16(region, ch, xover + xover_field::kLoFreq, 80);
  s.image.SetU8(region, ch, xover + xover_field::kLoSlope, 3);
  s.image.SetI16(region, ch, xover + xover_field::kHiFreq, 12000);
  s.image.SetU8(region, ch, xover + xover_field::kHiSlope, 3);
  app.models().Rebuild(region, ch);
}

void Send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// filter: which element of the channel's filters is dragged.
void DragSteps(benchmark::State& state, Region region, int filter) {
  Harness& h = TheHarness();
  if (!h.ready || !h.graph) {
    state.SkipWithError("the simulated device did not connect");
    return;
  }
  const int ch = 2;
  h.console->SelectStrip(region == Region::kInput ? ChannelSelection::kInput : ChannelSelection::kOutput, ch);
  MakeActive(*h.app, region, ch);
  h.graph->Redraw(-1);
  CFilter& f = h.app->models().Model(region, ch).At(filter);
  const QPoint start(f.Handle().Centre().x, f.Handle().Centre().y);
  Send(h.graph, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
  Send(h.graph, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);

  QImage frame(h.graph->size(), QImage::Format_RGB32);
  std::vector<double> us;
  us.reserve(static_cast<size_t>(state.max_iterations));
  int meter_updates = 0;
  const QMetaObject::Connection counting =
      QObject::connect(h.console.get(), &CZorvanDlg::metersUpdated, [&meter_updates] { ++meter_updates; });
  int step = 0;
  for (auto _ : state) {
    // Back and forth over about two octaves and 12 dB.
    const int k = step++ % 40;
    const int d = k < 20 ? k : 40 - k;
    const QPoint to = start + QPoint(7 * d - 70, 3 * d - 30);
    const auto t0 = std::chrono::steady_clock::now();
    Send(h.graph, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    h.graph->render(&frame);
    const auto t1 = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(dt);
    us.push_back(dt * 1e6);
    // The console's own work in between: meter replies, link notifications.
    QCoreApplication::processEvents();
  }
  Send(h.graph, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
  state.counters["p99_us"] = us.empty() ? 0 : us[us.size() * 99 / 100];
  state.counters["worst_us"] = us.empty() ? 0 : us.back();
  state.counters["meter_updates"] = meter_updates;
  QObject::disconnect(counting);
}

void BM_InputBandDrag(benchmark::State& state) { DragSteps(state, Region::kInput, 3); }
void BM_OutputBandDrag(benchmark::State& state) { DragSteps(state, Region::kOutput, 4); }
void BM_OutputCrossoverDrag(benchmark::State& state) { DragSteps(state, Region::kOutput, 9); }

BENCHMARK(BM_InputBandDrag)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutputBandDrag)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutputCrossoverDrag)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ReleaseHarness();
  return 0;
}
