// Telegram notices: one sendMessage request per notice, answer ignored.
#pragma once

#include <string>

#include "state/bot.h"

namespace vantrel {

// The Bot API base address: VANTREL_TELEGRAM_URL when set, else the public one.
std::string TelegramBaseUrl();

// Sends text (already percent-encoded where the sender wanted it) to
// CHAT_TELEGRAM; silent when silent == 1. Never fails towards the caller: a
// transport failure prints "Telegramm send error : " and the notice is lost.
void SendTelegram(Bot& bot, const std::string& text, int silent);

// "Bot " + val_1 + "-" + val_2 + " " + strategy: how the notices name the bot.
std::string NoticeHeader(const Bot& bot);

// Sets alertStartHour and alertStopHour from alertTimeStart/Stop/Zone.
void CalcAlertWindow(Bot& bot);

// Whether the local hour lies in the statistics window (bounds included).
bool InAlertWindow(const Bot& bot);

}  // namespace vantrel
