// The real console on Windows: the console's own text and background
// attributes and window title; plain text when output is not a console (a
// pipe, a file, a service's log).
#pragma once

#include <string>

#include "platform/services.h"

namespace vantrel {

// The console attribute for a text code and a background code, with the
// masks (text code & 143: colour and the blink bit, background code & 7).
unsigned short ConsoleAttribute(int textCode, int backgroundCode);

class WinConsole : public Console {
 public:
  WinConsole();
  ~WinConsole() override;
  WinConsole(const WinConsole&) = delete;
  WinConsole& operator=(const WinConsole&) = delete;

  void SetTextColor(int code) override;
  void SetBackground(int code) override;
  void Write(std::string_view text) override;
  void Flush() override;
  void SetTitle(const std::string& title) override;
  bool ReadLine(std::string& line) override;

 private:
  void Apply();
  void* output_ = nullptr;  // HANDLE of the console; null when output is not one
  unsigned short original_ = 0;
  unsigned int originalCodePage_ = 0;
  int text_ = 7;
  int background_ = 0;
};

}  // namespace vantrel
