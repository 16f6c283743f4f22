/*
 * Every public call takes mu_. Start closes any open terminal line and resets the count. Step
 * either redraws one line with a carriage return or, off a terminal, writes a line only when the
 * mark moves forward.
 */
#include "cli/progress_line.h"

namespace zorvan {

void ProgressLine::Start(const std::string& what, int total) {
  std::scoped_lock lock(mu_);
  EndOpenLine();
  what_ = what;
  total_ = total;
  shown_ = 0;
}

void ProgressLine::Step(int done) {
  std::scoped_lock lock(mu_);
  if (total_ <= 0 || done < 1 || done > total_) return;
  const bool last = done == total_;
  if (terminal_) {
    err_ << "\r" << what_ << " " << done << "/" << total_;
    open_ = !last;
    if (last) err_ << "\n";
  } else {
    // For ten steps or fewer the mark is the step itself; for longer jobs it is the tenth reached.
    // With 480 steps, 95*10/480 is 1 like step 48, so only 48, 96 and so on print.
    const int mark = total_ <= 10 ? done : done * 10 / total_;
    if (mark <= shown_) return;
    shown_ = mark;
    err_ << what_ << " " << done << "/" << total_ << "\n";
  }
  err_ << std::flush;
}

void ProgressLine::Break() {
  std::scoped_lock lock(mu_);
  EndOpenLine();
}

void ProgressLine::EndOpenLine() {
  if (!open_) return;
  open_ = false;
  err_ << "\n" << std::flush;
}

}  // namespace zorvan
