#include <windows.h>

#include "platform/terminal.h"

namespace vantrel {

struct EchoOff::Saved {
  HANDLE input = nullptr;
  DWORD mode = 0;
};

EchoOff::EchoOff() : saved_(std::make_unique<Saved>()) {
  saved_->input = GetStdHandle(STD_INPUT_HANDLE);
  // GetConsoleMode fails on a pipe or a file: nothing is typed there.
  if (saved_->input != INVALID_HANDLE_VALUE && saved_->input != nullptr &&
      GetConsoleMode(saved_->input, &saved_->mode)) {
    active_ = SetConsoleMode(saved_->input, saved_->mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
}

EchoOff::~EchoOff() {
  if (active_) SetConsoleMode(saved_->input, saved_->mode);
}

}  // namespace vantrel
