// A notifier that keeps the notes in a queue for a caller without an event loop (the command-line tool,
// tests): it waits for the note it needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/protocol/notifier.h"

namespace zorvan {

struct NoteRecord {
  Note note;
  int wparam;
  int lparam;
};

class NoteQueue : public Notifier {
 public:
  void Post(Note note, int wparam, int lparam) override {
    std::scoped_lock lock(mu_);
    notes_.push_back({note, wparam, lparam});
    cv_.notify_all();
  }
  void BulkStarted(int packets) override {
    std::scoped_lock lock(mu_);
    bulk_sizes_.push_back(packets);
    if (on_bulk) on_bulk(packets);
  }
  void Progress(ProgressTarget target, int value) override {
    std::scoped_lock lock(mu_);
    progress_.push_back(value);
    if (on_progress) on_progress(target, value);
  }

  // Waits (bounded) for the first note of one of the kinds and removes it.
  std::optional<NoteRecord> WaitFor(std::initializer_list<Note> kinds,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    std::optional<NoteRecord> found;
    cv_.wait_for(lock, timeout, [&] {
      for (auto it = notes_.begin(); it != notes_.end(); ++it)
        for (Note k : kinds)
          if (it->note == k) {
            found = *it;
            notes_.erase(it);
            return true;
          }
      return false;
    });
    return found;
  }
  std::optional<NoteRecord> WaitFor(Note note, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return WaitFor({note}, timeout);
  }
  std::vector<int> progress() {
    std::scoped_lock lock(mu_);
    return progress_;
  }
  std::vector<int> bulk_sizes() {
    std::scoped_lock lock(mu_);
    return bulk_sizes_;
  }
  void Clear() {
    std::scoped_lock lock(mu_);
    notes_.clear();
  }

  // Called on the posting thread, under the queue's lock: keep them short.
  std::function<void(int)> on_bulk;
  std::function<void(ProgressTarget, int)> on_progress;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<NoteRecord> notes_;
  std::vector<int> progress_;
  std::vector<int> bulk_sizes_;
};

}  // namespace zorvan
