/*
 * Moves the API secret and key between API.ini and the Bot, and converts the key to and from its
 * stored form. LoadKey copies LIC into the Bot still encoded, and DecodeApiKey decodes it each
 * time it is called. Encoding XORs the key with a fixed 22-byte pad and then writes it as Base64,
 * so that the result fits on one INI line; decoding runs the two steps in reverse order.
 * WriteKeyFile does the encoding itself, so its caller passes the plain key.
 */
#include "config/key_file.h"

#include <array>
#include <cstdint>
#include <exception>

#include "config/ini_file.h"
#include "output/output.h"
#include "platform/files.h"

namespace vantrel {

namespace {

constexpr const char* kKeyFile = "API.ini";

// The pad is kept scrambled so it does not sit in the binary as plain text.
constexpr std::array<uint8_t, 22> kScrambledPad = {0xB2, 0x0B, 0x73, 0xA3, 0x93, 0x2B, 0x63, 0x69,
                                                   0x3B, 0x93, 0x4B, 0x23, 0x69, 0x83, 0x0B, 0x23,
                                                   0x69, 0x91, 0x81, 0x91, 0xB1, 0x09};

std::array<uint8_t, 22> Pad() {
  std::array<uint8_t, 22> pad{};
  for (size_t i = 0; i < pad.size(); ++i) {
    const uint8_t b = kScrambledPad[i];
    // Rotates the byte left by 5 bits; the cast drops what the shift pushes above bit 7. For
    // example 0x01 becomes 0x20, and 0x08 wraps round to 0x01.
    pad[i] = static_cast<uint8_t>((b << 5) | (b >> 3));
  }
  return pad;
}

// XOR undoes itself, so encoding and decoding share this function. The pad repeats every 22 bytes,
// and the length stays the same.
std::string XorWithPad(std::string text) {
  const auto pad = Pad();
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>(static_cast<uint8_t>(text[i]) ^ pad[i % pad.size()]);
  }
  return text;
}

constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SymbolValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Padding needs a value of its own: it fills a place in its group, while -1 is skipped and fills
  // none.
  if (c == '=') return -2;  // padding
  return -1;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  int group[4];
  int count = 0;
  for (char c : text) {
    const int v = SymbolValue(c);
    if (v == -1) continue;
    group[count++] = v;
    if (count < 4) continue;
    count = 0;
    // Symbols before the first "=" carry data: 4 give 3 bytes, 3 give 2, 2 give 1.
    int data = 0;
    while (data < 4 && group[data] >= 0) ++data;
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = (bits << 6) | static_cast<uint32_t>(i < data ? group[i] : 0);
    // "TWE=" has data = 3 and gives the 2 bytes "Ma". A group that starts with "=" has data = 0,
    // so bytes is -1 and the loop below adds nothing.
    const int bytes = data == 4 ? 3 : data - 1;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((bits >> (16 - 8 * i)) & 0xFF);
  }
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
    // turn negative and overwrite its neighbours' bits.
    const uint32_t bits = (static_cast<uint8_t>(bytes[i]) << 16) |
                          (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                          static_cast<uint8_t>(bytes[i + 2]);
    for (int k = 0; k < 4; ++k) out += kAlphabet[(bits >> (18 - 6 * k)) & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, filled up with zero bits and "=": the single byte "M" gives
    // "TQ==".
    uint32_t bits = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) bits |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(bits >> 18) & 63];
    out += kAlphabet[(bits >> 12) & 63];
    out += rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string DecodeLic(const std::string& lic) {
  return XorWithPad(Base64Decode(lic));
}

std::string EncodeLic(const std::string& apiKey) {
  return Base64Encode(XorWithPad(apiKey));
}

std::string DecodeApiKey(const Bot& bot) {
  return DecodeLic(bot.LIC);
}

void LoadKey(Bot& bot) {
  try {
    LogInfo(bot, "Loading Keys ...");
    IniFile ini;
    ini.Load(kKeyFile);
    std::string secret = ini.Get("API", "SECRET").value_or("");
    std::string lic = ini.Get("API", "LIC").value_or("");
    // Assigned only after the file was read, so a failed Load leaves the Bot's earlier pair in
    // place.
    bot.SECRET = std::move(secret);
    bot.LIC = std::move(lic);
    if (ReadableByOthers(kKeyFile)) {
      WriteLine(bot, kYellow,
                " ! WARNING > API.ini can be read by other users of this machine; "
                "restrict it with: chmod 600 API.ini");
    }
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " LoadKey", false);
  }
}

void WriteKeyFile(const std::string& path, const std::string& apiKey, const std::string& secret) {
  IniFile ini;
  ini.Load(path);
  ini.Set("API", "SECRET", secret);
  ini.Set("API", "LIC", EncodeLic(apiKey));
  ini.SaveAtomic(path, 0600);
}

}  // namespace vantrel
