#include "platform/ansi_console.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace vantrel {

namespace {

// Console codes order their bits blue, green, red; ANSI orders red, green, blue.
int AnsiIndex(int code) {
  return ((code & 1) << 2) | (code & 2) | ((code & 4) >> 2);
}

}  // namespace

std::string AnsiTextColor(int code) {
  code &= 143;
  const int base = (code & 8) ? 90 : 30;
  const std::string blink = (code & 128) ? ";5" : ";25";
  return "\x1b[" + std::to_string(base + AnsiIndex(code)) + blink + "m";
}

std::string AnsiBackground(int code) {
  return "\x1b[" + std::to_string(40 + AnsiIndex(code & 7)) + "m";
}

bool UseEscapes(bool isTerminal, const char* noColor) {
  return isTerminal && (noColor == nullptr || *noColor == '\0');
}

std::string AnsiTitle(const std::string& title) {
  std::string clean;
  for (unsigned char c : title) {
    if (c >= 0x20 && c != 0x7f) clean += static_cast<char>(c);
  }
  return "\x1b]0;" + clean + "\x07";
}

AnsiConsole::AnsiConsole()
    : escapes_(UseEscapes(isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"))) {}

AnsiConsole::~AnsiConsole() {
  if (escapes_) Raw("\x1b[0m");
  std::fflush(stdout);
}

void AnsiConsole::Raw(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void AnsiConsole::SetTextColor(int code) {
  if (escapes_) Raw(AnsiTextColor(code));
}

void AnsiConsole::SetBackground(int code) {
  if (escapes_) Raw(AnsiBackground(code));
}

void AnsiConsole::Write(std::string_view text) {
  Raw(text);
  // Whole lines reach a pipe at once, so a reader (or a service log) sees
  // every finished line even while the bot blocks.
  if (text.find('\n') != std::string_view::npos) std::fflush(stdout);
}

void AnsiConsole::Flush() {
  std::fflush(stdout);
}

void AnsiConsole::SetTitle(const std::string& title) {
  if (!escapes_) return;
  Raw(AnsiTitle(title));
  std::fflush(stdout);
}

bool AnsiConsole::ReadLine(std::string& line) {
  std::fflush(stdout);
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace vantrel
