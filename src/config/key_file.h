// API.ini: the secret and the API key (stored encoded with a fixed pad).
#pragma once

#include <string>

#include "state/bot.h"

namespace vantrel {

// Reads SECRET and LIC from section API of API.ini into the Bot. A missing
// file or key leaves them empty; any failure prints " ! ERROR > ... LoadKey".
// Warns when the file is readable by group or others.
void LoadKey(Bot& bot);

// The API key sent with every signed request, decoded anew from LIC.
std::string DecodeApiKey(const Bot& bot);

// LIC <-> key: Base64 of the key XOR the pad; decoding skips characters
// outside the Base64 alphabet and drops a final group of fewer than four.
std::string DecodeLic(const std::string& lic);
std::string EncodeLic(const std::string& apiKey);

// Stores SECRET and LIC = EncodeLic(apiKey) in section API of the file at
// path, keeping its other sections; the file ends up with mode 0600. Throws
// on failure without naming the key or the secret.
void WriteKeyFile(const std::string& path, const std::string& apiKey, const std::string& secret);

}  // namespace vantrel
