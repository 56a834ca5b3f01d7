/*
 * Turns JSON text into an EngineConfig, layered over a base config that the caller supplies.
 * LoadConfigFile reads and parses the file, then hands the object to ParseConfig, which works
 * section by section on its own copy of the base and returns it only if every check passes. The
 * lists of symbols and accounts replace the base's as a whole, while path, streams and the
 * top-level options change member by member. The small readers share one contract: an absent
 * member is success and leaves the target alone, a bad one puts a message in *error and returns
 * false.
 */
#include "config/config_file.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>
#include <utility>

namespace sim {
namespace {

using Json = nlohmann::ordered_json;

// Whole part of the largest Decimal (INT64_MAX units), as a double a little below it.
constexpr double kLargestDecimal = 9.2e10;

// A decimal member given as a string or a number.
bool ReadDecimal(const Json& obj, const char* name, Decimal* out, std::string* error,
                 const std::string& where) {
  // Callers preset *out, so a default outlives an absent member. A member that is present but null
  // is not absent: it fits none of the branches below and is refused.
  if (!obj.contains(name)) return true;
  const Json& v = obj[name];
  std::optional<Decimal> d;
  if (v.is_string()) {
    d = Decimal::Parse(v.get<std::string>());
  } else if (v.is_number_integer()) {
    // Through the text, so a number too large for the units is refused
    // rather than overflowing them.
    d = Decimal::Parse(v.dump());
  } else if (v.is_number()) {
    // FromDouble gets only values that fit in a Decimal; a larger one leaves d empty and is
    // refused below. The value then goes through text, so Parse has the last word, as it has for
    // strings.
    const double x = v.get<double>();
    if (std::fabs(x) < kLargestDecimal) d = Decimal::Parse(Decimal::FromDouble(x).ToPlainString());
  }
  if (!d || d->IsNegative()) {
    *error =
        where + ": '" + name + "' must be a non-negative decimal with at most 8 fractional digits";
    return false;
  }
  *out = *d;
  return true;
}

// Whether a JSON number fits a whole-number member: converting one that does
// not is undefined (a float) or wraps (an integer).
template <class T>
bool FitsMember(const Json& v) {
  // Strings, bools and doubles pass straight through; for them get<T>() in ReadValue throws if the
  // JSON type does not match.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // Must come before the signed test, because nlohmann's is_number_integer() is true for
    // unsigned values too. Read as int64_t, 18446744073709551615 would become -1 and pass for a
    // signed member.
    if (v.is_number_unsigned()) return std::in_range<T>(v.get<uint64_t>());
    if (v.is_number_integer()) return std::in_range<T>(v.get<int64_t>());
    if (v.is_number_float()) {
      const double x = v.get<double>();
      // The upper bound is 2^digits, one past the maximum, since a double cannot hold INT64_MAX
      // exactly and would round it up to 2^63. For a 32-bit int the test is x < 2147483648, so
      // 2147483647.5 passes and is cut to 2147483647; fractions are dropped, not refused.
      return x >= static_cast<double>(std::numeric_limits<T>::min()) &&
             x < std::ldexp(1.0, std::numeric_limits<T>::digits);
    }
  }
  return true;
}

template <class T>
bool ReadValue(const Json& obj, const char* name, T* out, std::string* error,
               const std::string& where) {
  if (!obj.contains(name)) return true;
  try {
    if (!FitsMember<T>(obj[name])) {
      *error = where + ": '" + name + "' is out of range";
      return false;
    }
    *out = obj[name].get<T>();
    return true;
  } catch (const nlohmann::json::exception&) {
    *error = where + ": '" + name + "' has the wrong type";
    return false;
  }
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  // For an empty file this sets only buf's failbit, which is not looked at, so ReadFile gives an
  // empty text and true. A file that cannot be opened returns false above.
  buf << in.rdbuf();
  *text = buf.str();
  return true;
}

bool ParseSymbol(const Json& j, SymbolConfig* sym, std::string* error) {
  std::string where = "symbols";
  if (!j.is_object()) {
    *error = "symbols: every element must be an object";
    return false;
  }
  if (!ReadValue(j, "symbol", &sym->symbol, error, where)) return false;
  where = "symbol " + sym->symbol;
  if (!ReadValue(j, "base", &sym->base, error, where) ||
      !ReadValue(j, "quote", &sym->quote, error, where) ||
      !ReadValue(j, "status", &sym->status, error, where) ||
      !ReadValue(j, "baseAssetPrecision", &sym->baseAssetPrecision, error, where) ||
      !ReadValue(j, "quoteAssetPrecision", &sym->quoteAssetPrecision, error, where) ||
      !ReadValue(j, "maxNumOrders", &sym->maxNumOrders, error, where) ||
      !ReadValue(j, "spreadTicks", &sym->spreadTicks, error, where) ||
      !ReadValue(j, "avgPriceMins", &sym->avgPriceMins, error, where) ||
      !ReadValue(j, "cancelReplaceAllowed", &sym->cancelReplaceAllowed, error, where))
    return false;
  // The two arrays run in parallel: decimals[i] is the JSON name for targets[i], so an entry added
  // to one needs its partner at the same place in the other. The names need not match: "price"
  // fills initialPrice.
  const char* decimals[] = {"tickSize",        "minPrice",         "maxPrice",
                            "stepSize",        "minQty",           "maxQty",
                            "minNotional",     "maxNotional",      "price",
                            "depthLevelQty",   "bidMultiplierUp",  "bidMultiplierDown",
                            "askMultiplierUp", "askMultiplierDown"};
  Decimal* targets[] = {&sym->tickSize,        &sym->minPrice,         &sym->maxPrice,
                        &sym->stepSize,        &sym->minQty,           &sym->maxQty,
                        &sym->minNotional,     &sym->maxNotional,      &sym->initialPrice,
                        &sym->depthLevelQty,   &sym->bidMultiplierUp,  &sym->bidMultiplierDown,
                        &sym->askMultiplierUp, &sym->askMultiplierDown};
  for (size_t i = 0; i < std::size(decimals); ++i)
    if (!ReadDecimal(j, decimals[i], targets[i], error, where)) return false;
  // An empty book would look like a halted market.
  if (sym->depthLevelQty.IsZero()) sym->depthLevelQty = Decimal::FromInt(1);
  if (sym->symbol.empty() || sym->base.empty() || sym->quote.empty()) {
    *error = "symbols: each needs \"symbol\", \"base\" and \"quote\"";
    return false;
  }
  // SetPrice and FillOrder measure prices and amounts against these two steps without testing them
  // for zero, so a zero has to be stopped here. It also comes before the multiple-of-tickSize test
  // below.
  if (sym->tickSize.IsZero() || sym->stepSize.IsZero()) {
    *error = where + ": tickSize and stepSize must be above 0";
    return false;
  }
  if (sym->initialPrice.IsZero()) {
    *error = where + ": \"price\" (the starting price) must be above 0";
    return false;
  }
  // With a tickSize of 0.01, a price of 30000.01 passes and 30000.005 is refused.
  if (!sym->initialPrice.IsMultipleOf(sym->tickSize)) {
    *error = where + ": \"price\" must be a multiple of tickSize";
    return false;
  }
  if (sym->spreadTicks < 1) {
    *error = where + ": spreadTicks must be at least 1";
    return false;
  }
  if (sym->baseAssetPrecision < 0 || sym->baseAssetPrecision > 8 || sym->quoteAssetPrecision < 0 ||
      sym->quoteAssetPrecision > 8) {
    *error = where + ": precisions must be between 0 and 8";
    return false;
  }
  return true;
}

bool ParseAccount(const Json& j, AccountConfig* acct, std::string* error) {
  std::string where = "accounts";
  if (!j.is_object()) {
    *error = "accounts: every element must be an object";
    return false;
  }
  if (!ReadValue(j, "apiKey", &acct->apiKey, error, where)) return false;
  where = "account " + acct->apiKey;
  // uid arrives preset by ParseConfig and keeps that value unless the JSON names one.
  if (!ReadValue(j, "secret", &acct->secret, error, where) ||
      !ReadValue(j, "rsaPublicKey", &acct->rsaPublicKeyPem, error, where) ||
      !ReadValue(j, "payFeesInBnb", &acct->payFeesInBnb, error, where) ||
      !ReadValue(j, "canTrade", &acct->canTrade, error, where) ||
      !ReadValue(j, "uid", &acct->uid, error, where) ||
      !ReadDecimal(j, "makerRate", &acct->makerRate, error, where) ||
      !ReadDecimal(j, "takerRate", &acct->takerRate, error, where))
    return false;
  if (acct->apiKey.empty()) {
    *error = "accounts: each needs a non-empty \"apiKey\"";
    return false;
  }
  // Read after rsaPublicKey, so the file's content wins if both are given. A relative name is
  // resolved from the process's working directory, not from the config file's folder.
  if (j.contains("rsaPublicKeyFile")) {
    std::string file;
    if (!ReadValue(j, "rsaPublicKeyFile", &file, error, where)) return false;
    if (!ReadFile(file, &acct->rsaPublicKeyPem)) {
      *error = where + ": cannot read rsaPublicKeyFile " + file;
      return false;
    }
  }
  if (j.contains("balances")) {
    const Json& b = j["balances"];
    if (!b.is_object()) {
      *error = where + ": \"balances\" must be an object of asset: amount";
      return false;
    }
    for (auto it = b.begin(); it != b.end(); ++it) {
      Decimal amount;
      // Wrapping the pair in a one-member object lets ReadDecimal judge the amount and name the
      // asset in its message, as in "account K balances: 'USDT' must be ...".
      Json one;
      one[it.key()] = it.value();
      if (!ReadDecimal(one, it.key().c_str(), &amount, error, where + " balances")) return false;
      acct->balances[it.key()] = amount;
    }
  }
  return true;
}

}  // namespace

std::optional<EngineConfig> ParseConfig(const Json& j, const EngineConfig& base,
                                        std::string* error) {
  EngineConfig config = base;
  if (!j.is_object()) {
    *error = "config: the top level must be a JSON object";
    return std::nullopt;
  }
  if (j.contains("symbols")) {
    if (!j["symbols"].is_array() || j["symbols"].empty()) {
      *error = "config: \"symbols\" must be a non-empty array";
      return std::nullopt;
    }
    // Each listed symbol starts from a fresh SymbolConfig, so leaving out a member gives the
    // struct's default and not the value that base had for the same symbol.
    config.symbols.clear();
    for (const Json& one : j["symbols"]) {
      SymbolConfig sym;
      if (!ParseSymbol(one, &sym, error)) return std::nullopt;
      // Orders and requests refer to a symbol by name alone, so a second entry with the same name
      // could not be told apart.
      for (const auto& other : config.symbols)
        if (other.symbol == sym.symbol) {
          *error = "config: symbol " + sym.symbol + " appears twice";
          return std::nullopt;
        }
      config.symbols.push_back(sym);
    }
  }
  if (j.contains("accounts")) {
    // Unlike symbols, an empty array is accepted and leaves the config without accounts.
    if (!j["accounts"].is_array()) {
      *error = "config: \"accounts\" must be an array";
      return std::nullopt;
    }
    config.accounts.clear();
    int64_t uid = 1;
    for (const Json& one : j["accounts"]) {
      AccountConfig acct;
      // Numbers accounts by position, and the count goes on even if the JSON sets its own uid: of
      // three accounts where the second says 7, the uids are 1, 7 and 3.
      acct.uid = uid++;
      if (!ParseAccount(one, &acct, error)) return std::nullopt;
      config.accounts.push_back(acct);
    }
  }
  if (j.contains("path")) {
    const Json& p = j["path"];
    std::string where = "path";
    if (!p.is_object()) {
      *error = "config: \"path\" must be an object";
      return std::nullopt;
    }
    std::string kind;
    if (!ReadValue(p, "kind", &kind, error, where) ||
        !ReadValue(p, "seed", &config.path.seed, error, where) ||
        !ReadValue(p, "tickMs", &config.path.tickMs, error, where) ||
        !ReadValue(p, "speed", &config.path.speed, error, where) ||
        !ReadValue(p, "volatility", &config.path.volatility, error, where) ||
        !ReadValue(p, "stepVolume", &config.path.stepVolume, error, where) ||
        !ReadValue(p, "csvFile", &config.path.csvFile, error, where) ||
        !ReadValue(p, "symbol", &config.path.symbol, error, where) ||
        !ReadValue(p, "historyDays", &config.path.historyDays, error, where) ||
        !ReadValue(p, "startAt", &config.path.csvStartAt, error, where))
      return std::nullopt;
    // kind stays empty when the member is absent, and then the base's kind is kept even though
    // other path members may have changed.
    if (kind == "manual")
      config.path.kind = PathKind::kManual;
    else if (kind == "random")
      config.path.kind = PathKind::kRandom;
    else if (kind == "csv")
      config.path.kind = PathKind::kCsv;
    else if (!kind.empty()) {
      *error = "path: \"kind\" must be manual, random or csv";
      return std::nullopt;
    }
    // These tests see the merged result, so a value inherited from base has to meet them as well.
    if (config.path.tickMs <= 0 || !(config.path.speed > 0) || config.path.volatility < 0 ||
        config.path.stepVolume < 0) {
      *error = "path: tickMs and speed must be above 0, volatility and stepVolume not negative";
      return std::nullopt;
    }
    if (config.path.historyDays < 0 || config.path.historyDays > 36500) {
      *error = "path: historyDays must be between 0 and 36500";
      return std::nullopt;
    }
  }
  if (j.contains("streams")) {
    const Json& w = j["streams"];
    const std::string where = "streams";
    StreamLimits& l = config.streams;
    if (!w.is_object()) {
      *error = "config: \"streams\" must be an object";
      return std::nullopt;
    }
    if (!ReadValue(w, "pingIntervalMs", &l.pingIntervalMs, error, where) ||
        !ReadValue(w, "pongTimeoutMs", &l.pongTimeoutMs, error, where) ||
        !ReadValue(w, "maxLifetimeMs", &l.maxLifetimeMs, error, where) ||
        !ReadValue(w, "maxIncomingPerSecond", &l.maxIncomingPerSecond, error, where) ||
        !ReadValue(w, "maxStreamsPerConnection", &l.maxStreamsPerConnection, error, where) ||
        !ReadValue(w, "depthDiffLevels", &l.depthDiffLevels, error, where))
      return std::nullopt;
    if (l.pingIntervalMs <= 0 || l.pongTimeoutMs <= 0 || l.maxLifetimeMs <= 0 ||
        l.maxIncomingPerSecond <= 0 || l.maxStreamsPerConnection <= 0 || l.depthDiffLevels < 20 ||
        l.depthDiffLevels > 5000) {
      *error = "streams: every limit must be above 0, depthDiffLevels from 20 to 5000";
      return std::nullopt;
    }
  }
  if (!ReadDecimal(j, "bnbDiscount", &config.options.bnbDiscount, error, "config") ||
      !ReadValue(j, "findByOriginalClientId", &config.options.findByOriginalClientId, error,
                 "config") ||
      !ReadValue(j, "fillThrough", &config.options.fillThrough, error, "config"))
    return std::nullopt;
  // The discount is a fraction of one: 0.25 passes, 25 is refused. ReadDecimal has already turned
  // negatives away.
  if (config.options.bnbDiscount > Decimal::FromInt(1)) {
    *error = "config: bnbDiscount must be between 0 and 1";
    return std::nullopt;
  }
  return config;
}

std::optional<EngineConfig> LoadConfigFile(const std::string& path, const EngineConfig& base,
                                           std::string* error) {
  std::string text;
  if (!ReadFile(path, &text)) {
    *error = "cannot read config file " + path;
    return std::nullopt;
  }
  // The false turns exceptions off, so broken text comes back as a discarded value to be tested
  // instead of a throw.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *error = "config file " + path + " is not valid JSON";
    return std::nullopt;
  }
  return ParseConfig(j, base, error);
}

}  // namespace sim
