// Text from outside (exchange answers, error texts, ids) may carry terminal
// escapes; every line passes here before it reaches the console, the log or
// a Telegram notice.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// text without control characters: C0 codes other than tab and line feed
// (a carriage return only as part of CR LF), DEL, and the C1 codes in their
// UTF-8 form (U+0080..U+009F). Everything else, UTF-8 included, is kept.
std::string PrintableText(std::string_view text);

}  // namespace vantrel
