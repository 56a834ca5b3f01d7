/*
 * Clears the terminal's ECHO flag on construction and puts the saved settings back on destruction,
 * but only when the change succeeded, so piped input is left alone.
 */
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace vantrel {

struct EchoOff::Saved {
  termios settings{};
};

EchoOff::EchoOff() : saved_(std::make_unique<Saved>()) {
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_->settings) == 0) {
    termios quiet = saved_->settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
}

EchoOff::~EchoOff() {
  if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
}

}  // namespace vantrel
