/*
 * Passes the caller's text through PrintableText on its way to the bot's console; line ends are
 * written separately, as they are.
 */
#include "grid/console_text.h"

#include "output/printable.h"

namespace vantrel {

void SetColor(Bot& bot, int code) {
  bot.console().SetTextColor(code);
}

void Say(Bot& bot, const std::string& text) {
  bot.console().Write(PrintableText(text));
  bot.console().Write("\n");
}

void SayPart(Bot& bot, const std::string& text) {
  bot.console().Write(PrintableText(text));
}

void SayEmpty(Bot& bot) {
  bot.console().Write("\n");
}

}  // namespace vantrel
