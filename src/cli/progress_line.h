// A count of steps on standard error ("transfer 48/480"). On a terminal the one line is redrawn in place;
// into a file or a pipe a new line goes out per tenth of the job (per step for ten steps or fewer), so a
// log holds readable lines rather than one endless one.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

namespace zorvan {

class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

  // A new job of `total` steps; none shows nothing.
  void Start(const std::string& what, int total);
  // `done` of the steps are done (1 .. total).
  void Step(int done);
  // Ends a redrawn line that a job left open, before other text follows on the terminal.
  void Break();

 private:
  void EndOpenLine();  // under mu_

  std::mutex mu_;  // steps come from the engine's thread, messages from the caller's
  std::ostream& err_;
  const bool terminal_;
  std::string what_;
  int total_ = 0;
  int shown_ = 0;         // in a log: the steps (or tenths, for longer jobs) already written
  bool open_ = false;     // on a terminal: a line without its newline yet
};

}  // namespace zorvan
