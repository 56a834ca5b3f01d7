/*
 * Sends notices through the Telegram bot API and decides whether the present hour lies in the
 * alert window. CalcAlertWindow has to run after the configured hours or the zone change, since
 * InAlertWindow reads only the hours it stored.
 */
#include "output/telegram.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "output/output.h"
#include "output/printable.h"
#include "state/numbers.h"

namespace vantrel {

std::string TelegramBaseUrl() {
  const char* url = std::getenv("VANTREL_TELEGRAM_URL");
  std::string base = (url && *url) ? url : "https://api.telegram.org";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string NoticeHeader(const Bot& bot) {
  return "Bot " + bot.val_1 + "-" + bot.val_2 + " " + bot.strategy;
}

void SendTelegram(Bot& bot, const std::string& text, int silent) {
  try {
    HttpRequest request;
    request.method = "GET";
    request.url = TelegramBaseUrl() + "/bot" + bot.KEY_TELEGRAM +
                  "/sendMessage?chat_id=" + bot.CHAT_TELEGRAM +
                  "&disable_notification=" + (silent == 1 ? "true" : "false") +
                  "&parse_mode=html&text=" + UrlEncode(PrintableText(text));
    request.timeoutMs = 5000;
    request.connectTimeoutMs = 5000;
    request.keepAlive = false;
    const HttpResponse response = bot.http().Send(request);
    if (response.transportFailed) throw std::runtime_error(response.error);
  } catch (const std::exception& e) {
    // Written straight to the console, since LogError could send a notice of its own and end up
    // here again.
    bot.console().Write(PrintableText(std::string("Telegramm send error : ") + e.what()) + "\n");
  }
}

namespace {
// Computed wide: the hours and the zone come from a file and may be anything.
int WrapHour(int64_t h, int whenTwentyFour) {
  if (h == 24) return whenTwentyFour;
  // One correction is enough in this range: -3 becomes 21 and 26 becomes 2.
  if (h >= -24 && h < 48) return static_cast<int>(h < 0 ? h + 24 : h < 24 ? h : h - 24);
  return static_cast<int>((h % 24 + 24) % 24);
}
}  // namespace

void CalcAlertWindow(Bot& bot) {
  bot.alertStartHour = WrapHour(int64_t{bot.alertTimeStart} - bot.alertTimeZone, 0);
  // A stop at 24 stays 24, so a window of 20 to 24 ends at midnight; as 0 it would also let hour 0
  // in.
  bot.alertStopHour = WrapHour(int64_t{bot.alertTimeStop} - bot.alertTimeZone, 24);
}

bool InAlertWindow(const Bot& bot) {
  const int h = DecodeDateTime(NowLocal(bot.clock())).hour;
  // Equal hours mean the whole day.
  if (bot.alertStartHour == bot.alertStopHour) return true;
  if (bot.alertStartHour < bot.alertStopHour)
    return bot.alertStartHour <= h && h <= bot.alertStopHour;
  // The window runs over midnight: with 22 to 6, hours 23 and 3 are inside and 12 is not.
  return h >= bot.alertStartHour || h <= bot.alertStopHour;
}

}  // namespace vantrel
