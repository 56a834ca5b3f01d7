/*
 * Copies a text byte by byte without its control characters, looking one byte ahead where a single
 * byte does not decide.
 */
#include "output/printable.h"

namespace vantrel {

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      // A lone carriage return would move the cursor back and let later text overwrite the line.
      if (i + 1 < text.size() && text[i + 1] == '\n') out += '\r';
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
    // U+0080..U+009F: CSI, OSC and the other 8-bit controls some terminals obey.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // C2 85 is dropped as a pair; C2 A9 is an ordinary character and stays.
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace vantrel
