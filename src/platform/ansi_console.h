// The real console: standard output with ANSI colour escapes, standard input
// for the final wait.
#pragma once

#include <cstdio>
#include <string>

#include "platform/services.h"

namespace vantrel {

// Escape sequence for a text colour code (code & 143: low four bits are the
// colour, bit 7 blinks) and for a background code (code & 7).
std::string AnsiTextColor(int code);
std::string AnsiBackground(int code);

// Escapes are written only to a terminal, and never when NO_COLOR is set to a
// non-empty value (no-color.org).
bool UseEscapes(bool isTerminal, const char* noColor);

// The title escape with control characters removed, so a title built from
// command-line words cannot smuggle its own escapes in.
std::string AnsiTitle(const std::string& title);

class AnsiConsole : public Console {
 public:
  // Decides once whether stdout gets escapes.
  AnsiConsole();
  explicit AnsiConsole(bool escapes) : escapes_(escapes) {}
  // Hands the terminal back in its own colours.
  ~AnsiConsole() override;
  AnsiConsole(const AnsiConsole&) = delete;
  AnsiConsole& operator=(const AnsiConsole&) = delete;

  void SetTextColor(int code) override;
  void SetBackground(int code) override;
  void Write(std::string_view text) override;
  void Flush() override;
  void SetTitle(const std::string& title) override;
  bool ReadLine(std::string& line) override;

 private:
  void Raw(std::string_view text);
  bool escapes_;
};

}  // namespace vantrel
