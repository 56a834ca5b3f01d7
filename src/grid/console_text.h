// Plain console lines in the colour in force, as the order operations write
// them (the coloured label/value pairs go through WriteInColor instead).
#pragma once

#include <string>

#include "state/bot.h"

namespace vantrel {

inline const std::string kDashLine(54, '-');

void SetColor(Bot& bot, int code);
void Say(Bot& bot, const std::string& text);      // text and a line end
void SayPart(Bot& bot, const std::string& text);  // no line end
void SayEmpty(Bot& bot);

}  // namespace vantrel
