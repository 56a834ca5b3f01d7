// The one object that holds the shared state of the process. Its parts are
// grouped as the shared-state tables group them; each part is a base of Bot so
// every field reads under its own name (bot.PROFIT, bot.val_1_balans) while a
// test can still reset one group at a time. Everything starts zero, empty or
// false; the work loop sets what it needs at its start.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "state/parsed_replies.h"
#include "state/records.h"

namespace vantrel {

struct PairIdentity {
  std::string val_1;     // quote asset (USDT)
  std::string val_2;     // base asset (BTC)
  std::string strategy;  // "LONG" or "SHORT"
};

struct Collections {
  std::vector<OrderData> val1_orderDataArray;  // open BUY-side orders
  std::vector<OrderData> val2_orderDataArray;  // open SELL-side orders
  std::vector<std::string> val_1_orders;       // clientOrderIds of open BUY-side orders
  std::vector<std::string> val_2_orders;       // clientOrderIds of open SELL-side orders
  std::vector<TemplateGrid> TemplateGridArray;
  std::vector<std::string> price_percent_list;  // priceChangePercent samples, oldest first
};

struct MarketValues {
  double bidPrice = 0;
  double askPrice = 0;
  double priceChangePercent = 0;
  double volume = 0;
  double quoteVolume = 0;
  double tickSize = 0, minPrice = 0, maxPrice = 0;
  double stepSize = 0, minQty = 0;
  double minNotional = 0;
  int tickSize_precision = 0, stepSize_precision = 0, minNotional_precision = 0;
  double takerCommission = 0, makerCommission = 0;
  double val_1_balans = 0, val_2_balans = 0;
};

struct WaveState {
  int64_t TimeFirstOrder = 0;
  double price = 0;
  double amount = 0;
  double next_amount = 0;
  double price_reload = 0;
  double tempPlus = 0;
  double stoplimit = 0;
  double totalinorder = 0;
  double lastSellPrice = 0;
  double lastBuyPrice = 0;  // not persisted
  double last_profit = 0;
  double total_profit = 0;
  // The TimeFirstOrder of the wave last_profit was booked for: a resumed bot
  // must not book that wave a second time.
  int64_t last_profit_wave = 0;
  DateTime startTime = 0;
  int stop_on = 0;
  int val_1_orders_count = 0;
  int val_2_orders_count = 0;
  GridFill full_grid = GridFill::kUnchecked;
  double totalAmount = 0;
  bool deposit_exhausted = false;
  bool deposit_limit_reached = false;
  bool min_price_reached = false;
  bool max_price_reached = false;  // SHORT twin of min_price_reached
  bool low_balance_notified = false;
  // The wave's take-profit filled while entries that filled after it left a
  // remainder: the wave buys no further level, only the remainder is sold.
  bool take_profit_filled = false;
  // Said once per run: a stop-loss due on a position below the smallest order.
  bool stopLossTooSmallSaid = false;
  // Said once per run: an auto-sale due with less base than the smallest order.
  bool autoSellNothingSaid = false;
  double rsi_value = 0;
};

struct DriverState {
  double placedProfit = 0;
  double estimated_profit = 0;
  double stoplossPrice = 0;
  bool newTradesFound = false;
  int autoPauseOn = 0;
  DateTime autoPauseUntil = 0;
  bool statisticsSent = false;
  bool noDepoNoticeSent = false;
  DateTime botWorkingTime = 0;  // a span, in days
  DateTime systemTime = 0;
  DateTime stopTimeDifference = 0;  // a span, in days
  bool botTimerExpired = false;
};

struct TransportState {
  std::string apiCluster;
  std::string apiDomain;
  int apiClusterNo = 0;
  int apiErrorCount = 0;
  int HTTP_PAUSE = 0;
  int cycleWeight = 0;
  double weightPerMinute = 0;
  DateTime cycleStartTime = 0;
  double timeDelta = 0;  // days: server UTC minus machine UTC
  bool testnet = false;
  bool PRICE_CHECK_ON = false;
  int ntpServerIndex = 0;  // next time server to ask
};

struct ProcessState {
  int timeZoneHours = 0;
  std::string version;
  int instanceMutex = -1;  // descriptor of the held single-instance lock
  std::string LogFileName;
  std::string pendingLogName;  // name CreateLog was given, for a log switched on later
  int alertStartHour = 0;
  int alertStopHour = 0;
  bool logFailureReported = false;  // until the log can be written again
};

struct Keys {
  std::string SECRET;
  std::string LIC;  // the API key as stored in API.ini (encoded)
};

// The bot settings file; every field is named by its INI key.
struct Settings {
  int OPEN_ORDERS = 0;
  double OPEN_GRID = 0;
  double FIRST_STEP = 0;
  double ORDERS_STEP = 0;
  double PLUS_STEP = 0;
  double RELOAD_ORDERS = 0;
  double DEPOSIT_ORDER = 0;
  double MARTINGALE = 0;
  double MARTINGALE_POWER = 0;
  double DEPOSIT_LIMIT = 0;
  double STOPLOSS = 0;
  int ON_RSI = 0;
  double PROFIT = 0;
  int CLEAR_TOTAL_PROFIT = 0;
  int STOP = 0;
  int PAUSE = 0;
  int ON_SAVE = 0;
  int ON_LOAD = 0;
  int AUTO_STOP = 0;
  int AUTO_SELL = 0;
  double auto_sell_price = 0;
  int STOP_BY_TIME = 0;
  int STOP_PRICE = 0;
  int STOP_PRICE_PERCENT = 0;
  int STOP_VOLUME = 0;
  int STOP_DAY = 0;
  int STOP_HOUR = 0;
  int STOP_MIN = 0;
  double stop_price_low = 0;
  double stop_price_high = 0;
  double stop_price_percent_low = 0;
  double stop_price_percent_high = 0;
  std::string STOP_VOLUME_VAL;
  double stop_market_volume_val = 0;
  int AUTO_PAUSE = 0;
  int PAUSE_PRICE_PERCENT = 0;
  int pause_price_percent_time = 0;
  double pause_price_percent_low = 0;
  double pause_price_percent_high = 0;
  int PAUSE_PRICE_PERCENT_DELTA = 0;
  int price_percent_cycles_count = 0;
  double price_percent_delta = 0;
  double grid_deposit_order = 0;
  double grid_starting_bids = 0;
  double grid_first_step = 0;
  double grid_orders_step = 0;
  double grid_plus_step = 0;
  double grid_power = 0;
  double grid_martingale = 0;
  int grid_precision = 0;
  double grid_offset = 0;
  int template_grid = 0;
};

// alerts.ini; every field is named by its key.
struct AlertSwitches {
  std::string KEY_TELEGRAM;
  std::string CHAT_TELEGRAM;
  int CheckBoxNoDepo = 0;
  int CheckBoxStopBot = 0;
  int CheckBoxStatistics = 0;
  int CheckBoxSendErrors = 0;
  int ExtentedErrors = 0;
  int ExtentedErrorsTG = 0;
  int ExtentedInfo = 0;
  int Log = 0;
  int alertTime = 0;
  int alertTimeStart = 0;
  int alertTimeStop = 0;
  int alertTimeZone = 0;
  int CheckBoxAutoPause = 0;
  int CheckBoxSendErrorsSilent = 0;
  int CheckBoxLowDepositSilent = 0;
  int CheckBoxStopBotSilent = 0;
  int CheckBoxSendStatisticsSilent = 0;
  int CheckBoxAutoPauseSilent = 0;
  int CheckBoxShowBotWorkingTime = 0;
  int CheckBoxShowBotSystemTime = 0;
  int CheckBoxShowBotWorkingTimeTG = 0;
  int CheckBoxShowCurrentPriceTG = 0;
  int CheckBoxShowOrderPriceTG = 0;
  int CheckBoxShowBalance = 0;
  int CheckBoxOpenOrders = 0;
  int CheckBoxDepositLimit = 0;
  int CheckBoxTotalInOrders = 0;
};

// color_scheme.ini; every field is named by its key. The defaults are set by
// LoadColorScheme, not here.
struct ColorScheme {
  int bot_time_text = 0, bot_time_value = 0, bot_time_background = 0;
  int system_time_text = 0, system_time_value = 0, system_time_background = 0;
  int estimated_profit_text = 0, estimated_profit_value = 0, estimated_profit_background = 0;
  int market_price_text = 0, market_price_value = 0, market_price_background = 0;
  int reload_price_text = 0, reload_price_value = 0, reload_price_background = 0;
  int exit_price_text = 0, exit_price_value = 0, exit_price_background = 0;
  int stop_price_low_text = 0, stop_price_low_value = 0, stop_price_low_background = 0;
  int stop_price_high_text = 0, stop_price_high_value = 0, stop_price_high_background = 0;
  int price_change_text = 0;
  int price_change_low_value = 0, price_change_low_background = 0;
  int price_change_curr_value = 0, price_change_curr_background = 0;
  int price_change_high_value = 0, price_change_high_background = 0;
  int stop_volume_text = 0;
  int stop_volume_curr_value = 0, stop_volume_curr_background = 0;
  int stop_volume_min_value = 0, stop_volume_min_background = 0;
  int balance_text = 0;
  int balance_val_1_value = 0, balance_val_1_background = 0;
  int balance_val_2_value = 0, balance_val_2_background = 0;
  int profit_text = 0, profit_value = 0, profit_background = 0;
  int order_text = 0, order_value = 0, order_background = 0;
  int limit_text = 0, limit_value = 0, limit_background = 0;
  int limit_warning = 0, limit_warning_background = 0;
  int totalinorder_text = 0, totalinorder_value = 0, totalinorder_background = 0;
  int totalinorder_warning = 0, totalinorder_warning_background = 0;
  int check_order_show_ID = 0;
  int check_order_text = 0, check_order_background = 0;
  int show_border = 0;
  int spaces = 0;
};

// The machine's shared request budget as this bot last saw it; the bot's
// status file carries it so the fleet view can show every bot's share.
struct BudgetShare {
  int ownWeight = 0;      // this bot's request weight in the current minute
  int machineWeight = 0;  // every bot's on this machine and exchange host, same minute
  int weightLimit = 0;    // the exchange's weight limit per minute; 0 until known
};

// The bot's own status file: its cycle count and whether a failed write has
// been reported (once, until a write succeeds again).
// A loop that cannot begin a wave: the account holds what a wave would hold
// (LONG the base asset, SHORT the quote) and no trade of the wave explains it.
struct AccountWait {
  bool historyEmpty = false;  // the last trade-history read found no trade of the wave
  int64_t sinceMs = -1;       // machine UTC when first seen; -1 while not waiting
  bool told = false;          // said on the console, in the log and the notice
  double amount = 0;          // what the account holds of that asset
};

struct StatusReport {
  bool enabled = true;  // off where nobody watches, e.g. a backtest in virtual time
  int64_t cycles = 0;
  bool failureReported = false;
};

class RequestBudget;
class IniFile;

// The outside world, injected. The Bot does not own these.
struct Services {
  Clock* clock = nullptr;
  Sleeper* sleeper = nullptr;
  Console* console = nullptr;
  HttpClient* http = nullptr;
  NtpClient* ntp = nullptr;
  // The machine's shared request budget; none: the bot paces by HTTP_PAUSE
  // alone (the unit tests, the backtest on its virtual clock).
  RequestBudget* budget = nullptr;
};

struct Bot : PairIdentity,
             Collections,
             MarketValues,
             WaveState,
             DriverState,
             TransportState,
             ProcessState,
             Keys,
             Settings,
             AlertSwitches {
  explicit Bot(Services s) : services(s) {}

  ColorScheme colors;
  Services services;
  BudgetShare budgetShare;
  StatusReport statusReport;
  AccountWait accountWait;
  // UrgentRequests scopes alive: the take-profit's and stop-loss's requests.
  int urgentRequests = 0;
  // Exchange time until which entry orders, trims and reloads were said to wait.
  int64_t routineOrdersHeldUntilMs = 0;
  // The RELOAD_ORDERS value last checked for a reload on any tick.
  std::optional<double> reloadChecked;
  ParsedReplies replies;
  // The settings and alert files as last read; an unchanged file is not
  // parsed again.
  std::shared_ptr<IniFile> settingsFile;
  std::shared_ptr<IniFile> alertsFile;

  Clock& clock() const { return *services.clock; }
  Sleeper& sleeper() const { return *services.sleeper; }
  Console& console() const { return *services.console; }
  HttpClient& http() const { return *services.http; }
  NtpClient& ntp() const { return *services.ntp; }

  std::string Symbol() const { return val_2 + val_1; }
};

// First index in the side's array (BUY: val1_orderDataArray, anything else:
// val2_orderDataArray) whose clientOrderId or orderId equals id; -1 when none
// matches or id is empty.
int FindOrderIndex(const Bot& bot, const std::string& id, const std::string& side);

// First index in that order's trades whose id equals tradeId, or -1.
// orderIndex must be valid for the side's array.
int FindTradeIndex(const Bot& bot, int orderIndex, const std::string& tradeId,
                   const std::string& side);

}  // namespace vantrel
