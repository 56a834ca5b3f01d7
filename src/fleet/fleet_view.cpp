/*
 * Collects the status files of bots from several folders and renders them as a text table or as
 * JSON. ReadFleet produces one entry per file, holding either a parsed status or an error text,
 * plus an entry for each folder that yields no files. Both renderers take those entries with the
 * caller's nowMs and get states from ShownState and host totals from MachineBudgets, so for the
 * same input they agree.
 */
#include "fleet/fleet_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/files.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

std::string ReadSmallFile(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw std::runtime_error("cannot read: " + ec.message());
  // Checked before reading, so an oversized file is never loaded into memory. Errors thrown here
  // become the entry's error text in ReadEntry.
  if (size > kMaxStatusFileBytes) throw std::runtime_error("too large for a status file");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || in.bad()) throw std::runtime_error("cannot read");
  return text.str();
}

// Failures stay inside the entry, so one bad file does not stop the others from being listed.
FleetEntry ReadEntry(const std::string& folder, const fs::path& path, const LockProber& probe) {
  FleetEntry entry{folder, path.string(), std::nullopt, "", LockProbe::kUnknown};
  try {
    entry.status = ParseStatus(ReadSmallFile(path));
    const BotStatus& s = *entry.status;
    // A bot keeps its lock in its own user's private folder, out of our
    // sight when that user is not us: then only the file's age tells.
    entry.lock = OwnedByThisUser(path.string()) ? probe(s.quote + s.base + s.direction)
                                                : LockProbe::kUnknown;
  } catch (const std::exception& e) {
    // The probe can throw after the status was parsed. Clearing it keeps the rule that an entry
    // with an error has no status, which the renderers use to choose between an error and a full
    // row.
    entry.status.reset();
    entry.error = e.what();
  }
  return entry;
}

// Shares and budgets as whole percent; "-" while the limit is not known.
std::string Percent(int part, int limit) {
  if (limit <= 0) return "-";
  // Rounds to the nearest percent, so 5980 of 6000 (99.67) already shows as "100%".
  return std::to_string(static_cast<int>(std::lround(100.0 * part / limit))) + "%";
}

// Up to 8 decimals, without trailing zeros.
std::string Compact(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.8f", value);
  std::string text = buffer;
  // Without a decimal point, as in "inf", there are no fraction zeros to strip. 0.5 goes from
  // "0.50000000" to "0.5", and 3 from "3.00000000" by way of "3." to "3".
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  // A tiny negative such as -0.000000001 prints as "-0.00000000" and is stripped to "-0".
  return text == "-0" ? "0" : text;
}

// Text that fills or exceeds its column still gets one space, so neighbouring cells never run
// together; the rest of that row just shifts right.
std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string PairText(const BotStatus& s) {
  return s.quote + "-" + s.base;
}

// Takes the words ShownState returns, so the two must be changed together. A stalled bot passes,
// since it may still be running.
bool MayRun(const std::string& shown) {
  return shown != "not running" && shown != "stopped";
}

}  // namespace

std::vector<FleetEntry> ReadFleet(const std::vector<std::string>& folders,
                                  const LockProber& probe) {
  std::vector<FleetEntry> entries;
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      entries.push_back({folder, "", std::nullopt, "no such folder", LockProbe::kUnknown});
      continue;
    }
    std::vector<fs::path> files;
    const fs::path statusFolder = fs::path(folder) / kStatusFolder;
    // With the error code, a missing or unreadable status folder ends the loop instead of
    // throwing, and the folder is then reported as having no status files.
    for (fs::directory_iterator it(statusFolder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (files.empty()) {
      entries.push_back({folder, "", std::nullopt, "no status files", LockProbe::kUnknown});
      continue;
    }
    // Directory order is unspecified; sorting keeps the rows in the same order from one call to
    // the next.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) entries.push_back(ReadEntry(folder, file, probe));
  }
  return entries;
}

// The order of the checks matters. A bot that reported its stop is shown as stopped whatever its
// lock says, and a free lock outranks any other reported state. Age decides only after that, which
// covers entries whose lock could not be probed.
std::string ShownState(const FleetEntry& entry, int64_t nowMs) {
  if (!entry.status) return "unreadable";
  const BotStatus& s = *entry.status;
  if (s.state == RunState::kStopped) return RunStateWord(s.state);
  if (entry.lock == LockProbe::kFree) return "not running";
  if (nowMs - s.writtenMs > kStalledAfterMs) return "stalled";
  return RunStateWord(s.state);
}

// Every bot on a host reports the same machine-wide total, so the figures are not added up: the
// most recently written one wins. With reports of 3000 and then 3100, the result is 3100, not
// 6100. Bots without a known limit, or not running, are left out. The map holds pointers into
// entries and orders the result by host.
std::vector<HostBudget> MachineBudgets(const std::vector<FleetEntry>& entries, int64_t nowMs) {
  std::map<std::string, const BotStatus*> freshest;
  for (const FleetEntry& e : entries) {
    if (!e.status || e.status->weightLimit <= 0 || !MayRun(ShownState(e, nowMs))) continue;
    // A reference to the map's own slot, which starts as null for a new host; assigning to it
    // updates the map.
    const BotStatus*& best = freshest[e.status->host];
    if (best == nullptr || e.status->writtenMs > best->writtenMs) best = &*e.status;
  }
  std::vector<HostBudget> budgets;
  budgets.reserve(freshest.size());
  for (const auto& [host, s] : freshest)
    budgets.push_back({host, s->machineWeight, s->weightLimit});
  return budgets;
}

// Shows the two largest units and cuts off the rest: 3725 s is "1h02m" and 90000 s is "1d01h". A
// time in the future, from clocks that differ, counts as "0s".
std::string AgeText(int64_t ms) {
  const int64_t s = std::max<int64_t>(ms, 0) / 1000;
  char buffer[48];
  if (s < 60) {
    std::snprintf(buffer, sizeof buffer, "%llds", static_cast<long long>(s));
  } else if (s < 3600) {
    std::snprintf(buffer, sizeof buffer, "%lldm%02llds", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  } else if (s < 86400) {
    std::snprintf(buffer, sizeof buffer, "%lldh%02lldm", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lldd%02lldh", static_cast<long long>(s / 86400),
                  static_cast<long long>(s % 86400 / 3600));
  }
  return buffer;
}

std::string FleetTable(const std::vector<FleetEntry>& entries, int64_t nowMs) {
  struct Column {
    const char* title;
    size_t width;
  };
  static const Column kColumns[] = {
      {"PAIR", 12},         {"DIR", 6},       {"STATE", 12},    {"WAVE", 8},
      {"ENTRIES", 8},       {"POSITION", 14}, {"TP PRICE", 14}, {"LAST PROFIT", 20},
      {"TOTAL PROFIT", 20}, {"CYCLE", 8},     {"SHARE", 6},
  };
  std::string out;
  for (const Column& c : kColumns) out += Pad(c.title, c.width);
  out.erase(out.find_last_not_of(' ') + 1);
  out += '\n';
  for (const FleetEntry& e : entries) {
    if (!e.status) {
      out += (e.file.empty() ? e.folder : e.file) + ": " + e.error + "\n";
      continue;
    }
    const BotStatus& s = *e.status;
    // Must match kColumns in order and number, because the loop below takes each cell's width by
    // index. The CYCLE cell is the time since the status was last written.
    const std::string cells[] = {
        PairText(s),
        s.direction,
        ShownState(e, nowMs),
        s.waveStartMs > 0 ? AgeText(nowMs - s.waveStartMs) : "-",
        std::to_string(s.openEntryOrders),
        Compact(s.position),
        s.takeProfitPrice > 0 ? Compact(s.takeProfitPrice) : "-",
        Compact(s.lastProfit) + " " + s.profitAsset,
        Compact(s.totalProfit) + " " + s.profitAsset,
        AgeText(nowMs - s.writtenMs),
        Percent(s.ownWeight, s.weightLimit),
    };
    std::string line;
    for (size_t i = 0; i < std::size(cells); ++i) line += Pad(cells[i], kColumns[i].width);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
    // Both tests are needed: a bot that last reported waiting but is now shown as stalled or not
    // running gets no note. cells[2] is the STATE column.
    if (s.state == RunState::kWaiting && cells[2] == "waiting") {
      out += "  " + PairText(s) + " " + s.direction + " waits: the account holds " +
             Compact(s.waitingAmount) + " " + s.waitingAsset +
             " outside the wave; no wave begins until it is sold or moved\n";
    }
  }
  const auto budgets = MachineBudgets(entries, nowMs);
  if (budgets.empty()) out += "Machine budget in use: not known\n";
  for (const HostBudget& b : budgets) {
    out += "Machine budget in use: " + b.host + " " + std::to_string(b.machineWeight) + "/" +
           std::to_string(b.weightLimit) + " weight a minute (" +
           Percent(b.machineWeight, b.weightLimit) + ")\n";
  }
  return out;
}

// Gives numbers unformatted, so an absent take-profit price is not turned into "-" as in the
// table. An entry without a status carries only folder, file and error.
std::string FleetJson(const std::vector<FleetEntry>& entries, int64_t nowMs) {
  using nlohmann::json;
  std::map<std::string, HostBudget> budgets;
  for (const HostBudget& b : MachineBudgets(entries, nowMs)) budgets[b.host] = b;
  json all = json::array();
  for (const FleetEntry& e : entries) {
    json item = {{"folder", e.folder}, {"file", e.file}};
    if (!e.status) {
      item["error"] = e.error;
      all.push_back(item);
      continue;
    }
    const BotStatus& s = *e.status;
    item["pair"] = PairText(s);
    item["quote"] = s.quote;
    item["base"] = s.base;
    item["direction"] = s.direction;
    item["state"] = ShownState(e, nowMs);
    item["reportedState"] = RunStateWord(s.state);
    item["pid"] = s.pid;
    item["host"] = s.host;
    // Null means no wave has started, which keeps it apart from a wave that is 0 seconds old.
    item["waveAgeSeconds"] =
        s.waveStartMs > 0 ? json(std::max<int64_t>(nowMs - s.waveStartMs, 0) / 1000) : json();
    item["openEntryOrders"] = s.openEntryOrders;
    item["position"] = s.position;
    item["takeProfitPrice"] = s.takeProfitPrice;
    item["lastProfit"] = s.lastProfit;
    item["totalProfit"] = s.totalProfit;
    item["profitAsset"] = s.profitAsset;
    item["secondsSinceWrite"] = std::max<int64_t>(nowMs - s.writtenMs, 0) / 1000;
    item["cycles"] = s.cycles;
    item["ownWeight"] = s.ownWeight;
    item["weightLimit"] = s.weightLimit;
    // The host has no budget when none of its bots that may run reported a limit; both machine
    // figures are then null rather than 0.
    const auto b = budgets.find(s.host);
    item["machineWeight"] = b == budgets.end() ? json() : json(b->second.machineWeight);
    item["machineWeightLimit"] = b == budgets.end() ? json() : json(b->second.weightLimit);
    if (s.state == RunState::kWaiting) {
      item["waitingAmount"] = s.waitingAmount;
      item["waitingAsset"] = s.waitingAsset;
    }
    all.push_back(item);
  }
  return all.dump(2) + "\n";
}

// False for an empty list as well as for one holding only errors.
bool AnyRead(const std::vector<FleetEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const FleetEntry& e) { return e.status.has_value(); });
}

}  // namespace vantrel
