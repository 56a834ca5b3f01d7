#include "platform/win/win_console.h"

#include <windows.h>

#include <cstdio>
#include <iostream>

#include "platform/win/win_text.h"

namespace vantrel {

unsigned short ConsoleAttribute(int textCode, int backgroundCode) {
  // The blink bit (128) is the attribute's high bit, which a Windows console
  // shows as a bright background rather than blinking.
  return static_cast<unsigned short>((textCode & 143) | ((backgroundCode & 7) << 4));
}

WinConsole::WinConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Only a real console has a screen buffer; a pipe or a file gets plain text.
  if (out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleScreenBufferInfo(out, &info)) {
    output_ = out;
    original_ = info.wAttributes;
    // Text goes out as UTF-8, as it is written on Linux; the window gets its
    // own code page back at the end.
    originalCodePage_ = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
  }
}

WinConsole::~WinConsole() {
  std::fflush(stdout);
  if (!output_) return;
  SetConsoleTextAttribute(static_cast<HANDLE>(output_), original_);
  if (originalCodePage_ != 0) SetConsoleOutputCP(originalCodePage_);
}

void WinConsole::Apply() {
  if (!output_) return;
  std::fflush(stdout);  // text written so far keeps the colour it was written in
  SetConsoleTextAttribute(static_cast<HANDLE>(output_), ConsoleAttribute(text_, background_));
}

void WinConsole::SetTextColor(int code) {
  text_ = code;
  Apply();
}

void WinConsole::SetBackground(int code) {
  background_ = code;
  Apply();
}

void WinConsole::Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Whole lines reach a pipe at once, so a reader (or a service log) sees
  // every finished line even while the bot blocks.
  if (text.find('\n') != std::string_view::npos) std::fflush(stdout);
}

void WinConsole::Flush() {
  std::fflush(stdout);
}

void WinConsole::SetTitle(const std::string& title) {
  if (!output_) return;
  std::wstring clean;
  for (wchar_t c : Widen(title)) {
    if (c >= 0x20 && c != 0x7f) clean += c;
  }
  SetConsoleTitleW(clean.c_str());
}

bool WinConsole::ReadLine(std::string& line) {
  std::fflush(stdout);
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace vantrel
