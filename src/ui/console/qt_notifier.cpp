#include "ui/console/qt_notifier.h"

namespace zorvan {

QtNotifier::QtNotifier(QObject* parent) : QObject(parent) {}

// Always queued, also from the UI thread itself: the core may call us while it holds the image lock,
// and the handlers take that lock again.
void QtNotifier::Post(Note n, int wparam, int lparam) {
  const int code = static_cast<int>(n);
  QMetaObject::invokeMethod(
      this, [this, code, wparam, lparam] { emit note(code, wparam, lparam); }, Qt::QueuedConnection);
}

void QtNotifier::BulkStarted(int packets) {
  QMetaObject::invokeMethod(this, [this, packets] { emit bulkStarted(packets); }, Qt::QueuedConnection);
}

void QtNotifier::Progress(ProgressTarget target, int value) {
  const int t = static_cast<int>(target);
  QMetaObject::invokeMethod(this, [this, t, value] { emit progress(t, value); }, Qt::QueuedConnection);
}

}  // namespace zorvan
