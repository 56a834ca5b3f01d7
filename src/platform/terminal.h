// Typing secrets: keeps what is typed at the keyboard off the screen.
#pragma once

#include <memory>

namespace vantrel {

// Turns echo of standard input off while it lives, when standard input is an
// interactive terminal; active() tells whether it did (and so whether to prompt).
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool active() const { return active_; }

 private:
  struct Saved;  // the terminal's settings, restored at the end
  std::unique_ptr<Saved> saved_;
  bool active_ = false;
};

}  // namespace vantrel
