#pragma once
// The process's logger writing into a message-mode pipe of the test, standard output and error
// both (so their order shows): each write of the logger is one message. It installs the
// logger, which a process has once: one capture per test program.
#include <string>
#include <vector>

#include "base/handles.h"

class LogCapture {
 public:
  LogCapture();
  explicit operator bool() const { return static_cast<bool>(pipe_); }
  // The writes not read before, in order, each line without its time of day.
  std::vector<std::string> writes();

 private:
  unique_handle pipe_;
};
