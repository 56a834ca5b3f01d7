// vantrel-keytool: writes API.ini for the bot from the API key and the secret
// given on standard input, so the operator never has to encode the key by hand.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "config/key_file.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace {

constexpr const char* kUsage =
    "Usage: vantrel-keytool [--help]\n"
    "\n"
    "Writes API.ini in the current folder for the vantrel bot.\n"
    "Standard input: the exchange API key on the first line, the secret on the\n"
    "second line (leave the second line empty to sign with Private_key.pem).\n"
    "The file is created with mode 0600; its other sections are kept.\n"
    "\n"
    "Example: printf '%s\\n%s\\n' \"$API_KEY\" \"$API_SECRET\" | vantrel-keytool\n";

bool ReadLine(std::string& line, const char* prompt, bool interactive) {
  if (interactive) std::cerr << prompt << std::flush;
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Blanks picked up by copy and paste: the INI reader would drop them from
  // the secret anyway, and keys and secrets never contain any.
  const auto first = line.find_first_not_of(" \t");
  line = first == std::string::npos ? ""
                                    : line.substr(first, line.find_last_not_of(" \t") - first + 1);
  if (interactive) std::cerr << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << "vantrel-keytool: unknown argument \"" << arg << "\"\n\n" << kUsage;
    return 2;
  }

  std::string apiKey;
  std::string secret;
  bool gotKey = false;
  bool gotSecret = false;
  {
    vantrel::EchoOff echo;
    gotKey = ReadLine(apiKey, "API key: ", echo.active());
    gotSecret = gotKey && ReadLine(secret, "Secret: ", echo.active());
  }
  if (!gotKey || apiKey.empty()) {
    std::cerr << "vantrel-keytool: no API key on the first line of standard input; "
                 "API.ini was not written\n";
    return 2;
  }
  if (!gotSecret) {
    std::cerr << "vantrel-keytool: no second line (the secret) on standard input; "
                 "API.ini was not written\n";
    return 2;
  }

  try {
    vantrel::WriteKeyFile("API.ini", apiKey, secret);
  } catch (const std::exception& e) {
    std::cerr << "vantrel-keytool: " << e.what() << "\n";
    return 1;
  }
  std::cout << "API.ini written" << vantrel::PrivateFileNote()
            << (secret.empty() ? "; empty secret: requests will be signed with Private_key.pem"
                               : "")
            << "\n";
  return 0;
}
