/*
 * Turns a bot's status into indented JSON text and back. ParseStatus reads through small typed
 * helpers that all fetch with Member, so a missing member, a wrong type or a number out of range
 * ends in a runtime_error naming it. State words come from one table used in both directions, and
 * nothing is kept between calls.
 */
#include "fleet/status_record.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vantrel {

namespace {

using nlohmann::json;

struct StateName {
  RunState state;
  const char* word;
};
// Both look-ups walk this table, so a new RunState needs a row here: a word without one makes
// ParseStatus refuse the whole file.
constexpr StateName kStateNames[] = {
    {RunState::kTrading, "trading"},        {RunState::kPaused, "paused"},
    {RunState::kAutoPaused, "auto-paused"}, {RunState::kStopping, "stopping"},
    {RunState::kStopped, "stopped"},        {RunState::kWaiting, "waiting"},
};

// Uses find because operator[] on a const json has no defined result for an absent key. The
// reference points into doc and must not outlive it.
const json& Member(const json& doc, const char* name) {
  const auto it = doc.find(name);
  if (it == doc.end()) throw std::runtime_error(std::string("no \"") + name + "\"");
  return *it;
}

std::string Text(const json& doc, const char* name) {
  const json& v = Member(doc, name);
  if (!v.is_string()) throw std::runtime_error(std::string("\"") + name + "\" is not a text");
  return v.get<std::string>();
}

int64_t Whole(const json& doc, const char* name) {
  const json& v = Member(doc, name);
  if (!v.is_number_integer()) {
    throw std::runtime_error(std::string("\"") + name + "\" is not a whole number");
  }
  return v.get<int64_t>();
}

int64_t Ranged(const json& doc, const char* name, int64_t high) {
  const int64_t v = Whole(doc, name);
  // Both ends are allowed. The test below zero also catches unsigned values too big for int64_t:
  // 9223372036854775808 comes out of Whole as a negative number.
  if (v < 0 || v > high) throw std::runtime_error(std::string("\"") + name + "\" is out of range");
  return v;
}

int SmallWhole(const json& doc, const char* name) {
  // The bound lies below the largest 32-bit int, 2,147,483,647, so the cast cannot change the
  // value.
  return static_cast<int>(Ranged(doc, name, 1'000'000'000));
}

// Times are milliseconds since 1970; a bound keeps the age arithmetic sound.
constexpr int64_t kLatestMs = 100'000'000'000'000;  // about the year 5138

double Number(const json& doc, const char* name) {
  const json& v = Member(doc, name);
  if (!v.is_number()) throw std::runtime_error(std::string("\"") + name + "\" is not a number");
  return v.get<double>();
}

// The pair names a lock file, so nothing that could leave its folder.
bool AssetName(const std::string& name) {
  return !name.empty() && name.size() <= 20 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

const char* RunStateWord(RunState state) {
  for (const auto& n : kStateNames) {
    if (n.state == state) return n.word;
  }
  return "";
}

RunState RunStateFromWord(std::string_view word) {
  for (const auto& n : kStateNames) {
    if (word == n.word) return n.state;
  }
  throw std::invalid_argument("unknown state \"" + std::string(word) + "\"");
}

std::string StatusFilePath(const std::string& quote, const std::string& base,
                           const std::string& direction) {
  return std::string(kStatusFolder) + "/" + quote + "_" + base + "_" + direction + ".json";
}

std::string StatusText(const BotStatus& s) {
  // The json object sorts its keys, so the file lists members by name and not in this order.
  json doc = {
      {"version", s.version},
      {"quote", s.quote},
      {"base", s.base},
      {"direction", s.direction},
      {"pid", s.pid},
      {"host", s.host},
      {"state", RunStateWord(s.state)},
      {"waveStartMs", s.waveStartMs},
      {"openEntryOrders", s.openEntryOrders},
      {"position", s.position},
      {"takeProfitPrice", s.takeProfitPrice},
      {"lastProfit", s.lastProfit},
      {"totalProfit", s.totalProfit},
      {"profitAsset", s.profitAsset},
      {"writtenMs", s.writtenMs},
      {"cycles", s.cycles},
      {"budget",
       {{"ownWeight", s.ownWeight},
        {"machineWeight", s.machineWeight},
        {"weightLimit", s.weightLimit}}},
  };
  // The asset name decides: while it is empty the amount is left out as well, and ParseStatus then
  // keeps the defaults for both.
  if (!s.waitingAsset.empty())
    doc["waiting"] = {{"amount", s.waitingAmount}, {"asset", s.waitingAsset}};
  return doc.dump(2) + "\n";
}

BotStatus ParseStatus(std::string_view text) {
  // The false turns parse exceptions off: broken text comes back as a discarded value, which the
  // next line turns into a runtime_error.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) throw std::runtime_error("not JSON");
  if (!doc.is_object()) throw std::runtime_error("not a JSON object");
  BotStatus s;
  // Checked before the other members, so a newer format is reported as such and not as some
  // missing member, and while still 64 bits wide, so a huge number cannot narrow into a known
  // version.
  const int64_t version = Whole(doc, "version");
  if (version < 1 || version > kStatusFormatVersion) {
    throw std::runtime_error("format version " + std::to_string(version) + " is not known");
  }
  s.version = static_cast<int>(version);
  s.quote = Text(doc, "quote");
  s.base = Text(doc, "base");
  s.direction = Text(doc, "direction");
  if (!AssetName(s.quote) || !AssetName(s.base) ||
      (s.direction != "LONG" && s.direction != "SHORT")) {
    throw std::runtime_error("no pair and direction");
  }
  s.pid = Ranged(doc, "pid", std::numeric_limits<int32_t>::max());
  s.host = Text(doc, "host");
  // invalid_argument is a logic_error, which a handler for runtime_error would miss, so it is
  // thrown again as the promised type. An error from Text is a runtime_error already and passes
  // straight through.
  try {
    s.state = RunStateFromWord(Text(doc, "state"));
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(e.what());
  }
  s.waveStartMs = Ranged(doc, "waveStartMs", kLatestMs);
  s.openEntryOrders = SmallWhole(doc, "openEntryOrders");
  s.position = Number(doc, "position");
  s.takeProfitPrice = Number(doc, "takeProfitPrice");
  s.lastProfit = Number(doc, "lastProfit");
  s.totalProfit = Number(doc, "totalProfit");
  s.profitAsset = Text(doc, "profitAsset");
  s.writtenMs = Ranged(doc, "writtenMs", kLatestMs);
  s.cycles = Ranged(doc, "cycles", std::numeric_limits<int64_t>::max());
  const json& budget = Member(doc, "budget");
  if (!budget.is_object()) throw std::runtime_error("\"budget\" is not an object");
  s.ownWeight = SmallWhole(budget, "ownWeight");
  s.machineWeight = SmallWhole(budget, "machineWeight");
  s.weightLimit = SmallWhole(budget, "weightLimit");
  // Optional as a whole, but once present it must carry both a number and a valid asset name.
  if (doc.contains("waiting")) {
    const json& waiting = Member(doc, "waiting");
    if (!waiting.is_object()) throw std::runtime_error("\"waiting\" is not an object");
    s.waitingAmount = Number(waiting, "amount");
    s.waitingAsset = Text(waiting, "asset");
    if (!AssetName(s.waitingAsset)) throw std::runtime_error("\"waiting\" names no asset");
  }
  return s;
}

}  // namespace vantrel
