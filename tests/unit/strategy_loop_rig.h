// A work loop of either direction run on the grid tests' fake exchange, one
// cycle at a time under a script, in a fresh working folder.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "grid_fake_exchange.h"
#include "strategy/long_work_loop.h"
#include "strategy/short_work_loop.h"

namespace vantrel::testing {

enum class Direction { kLong, kShort };

// Three 10 USDT entry orders, the first 1 % from the price and 1 % apart,
// reload at 2 %, take-profit 1 %. LONG: bid 100, a deposit of 100 USDT.
// SHORT: ask 100, a deposit of 1 BTC.
inline std::string LoopSettingsText(Direction direction,
                                    const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> trading = {
      {"OPEN_ORDERS", "3"},   {"FIRST_STEP", "1"},     {"ORDERS_STEP", "1"}, {"PLUS_STEP", "0"},
      {"RELOAD_ORDERS", "2"}, {"DEPOSIT_ORDER", "10"}, {"MARTINGALE", "0"},  {"HTTP_PAUSE", "0"},
      {"STOPLOSS", "0"},      {"PROFIT", "1"}};
  if (direction == Direction::kLong) {
    trading["OPEN_GRID"] = "0";
    trading["DEPOSIT_LIMIT"] = "100";
  } else {
    trading["DEPOSIT_LIMIT"] = "1";
  }
  std::map<std::string, std::map<std::string, std::string>> s = {
      {"SETTINGS", std::move(trading)},
      {"BOT", {{"ON_RSI", "0"}, {"STOP", "0"}, {"PAUSE", "0"}}},
      {"SAVE", {{"ON_SAVE", "1"}, {"ON_LOAD", "0"}}},
  };
  return IniText(std::move(s), extra);
}

struct LoopRig {
  TempDir dir;
  TestRig rig;
  FakeExchange ex{rig};
  Bot& bot = rig.bot;
  Direction direction;
  int cycles = 0;
  // Called before each cycle with its number (1, 2, ...); false ends the loop.
  std::function<bool(int)> script = [](int) { return false; };

  // SHORT starts holding the deposit in BTC and nothing in USDT.
  explicit LoopRig(Direction d, const std::map<std::string, std::string>& settings = {},
                   const std::string& alerts = "")
      : direction(d) {
    if (direction == Direction::kShort) {
      bot.strategy = "SHORT";
      ex.usdt = 0;
      ex.btc = 1;
      ex.ask = 100;
      ex.bid = 99.99;
    }
    WriteSettings(settings);
    WriteFile("alerts.ini", alerts);
  }
  void WriteSettings(const std::map<std::string, std::string>& settings) {
    WriteFile(direction == Direction::kLong ? "SETTINGS/USDT_BTC_LONG.ini"
                                            : "SETTINGS/USDT_BTC_SHORT.ini",
              LoopSettingsText(direction, settings));
  }
  void Run() {
    LoopHooks hooks;
    hooks.endBeforeCycle = [this] { return !script(++cycles); };
    if (direction == Direction::kLong) {
      RunLongWorkLoop(bot, hooks);
    } else {
      RunShortWorkLoop(bot, hooks);
    }
  }
  // A killed bot comes back on the same files with a new Bot.
  void Restart() {
    Bot fresh(bot.services);
    fresh.val_1 = "USDT";
    fresh.val_2 = "BTC";
    fresh.strategy = bot.strategy;
    fresh.SECRET = bot.SECRET;
    bot = fresh;
    cycles = 0;
    rig.console.Clear();
  }
  bool Said(const std::string& text) const { return testing::Said(rig, text); }
  int Notices(const std::string& encodedText) const { return testing::Notices(rig, encodedText); }
};

}  // namespace vantrel::testing
