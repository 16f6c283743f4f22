// The console's side of the notifications: worker threads call Post and friends, which only queue a call
// to this object's thread (the UI thread); the signals are emitted there. No worker ever touches a widget.
#pragma once

#include <QObject>

#include "ui/console/core_headers.h"

namespace zorvan {

class QtNotifier : public QObject, public Notifier {
  Q_OBJECT

 public:
  explicit QtNotifier(QObject* parent = nullptr);

  void Post(Note note, int wparam, int lparam) override;
  void BulkStarted(int packets) override;
  void Progress(ProgressTarget target, int value) override;

 signals:
  void note(int note, int wparam, int lparam);
  void bulkStarted(int packets);
  void progress(int target, int value);
};

}  // namespace zorvan
