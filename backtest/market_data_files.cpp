#include "backtest/market_data_files.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

namespace backtest {
namespace {

namespace fs = std::filesystem;

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only, no sign, no overflow.
std::optional<int64_t> ParseCount(std::string_view s) {
  if (!AllDigits(s)) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A fixed-width unsigned number at text[at, at + width).
bool Digits(std::string_view text, size_t at, size_t width, unsigned* out) {
  if (at + width > text.size()) return false;
  unsigned value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *out = value;
  return true;
}

std::string LineRef(const std::string& name, int line) {
  return name + " line " + std::to_string(line);
}

// Splits a row into at most kMaxFields fields; returns the field count (more
// than kMaxFields means "too many").
constexpr size_t kMaxFields = 12;
size_t SplitRow(std::string_view row, std::string_view* fields) {
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t comma = row.find(',', start);
    std::string_view field =
        row.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (count < kMaxFields) fields[count] = field;
    ++count;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return count;
}

// The ms open time of a row's raw time value (ms or us, see the header).
struct RowTime {
  int64_t ms = 0;
  bool micro = false;
};

std::optional<RowTime> ParseTime(std::string_view field, bool requireWholeMs) {
  auto raw = ParseCount(field);
  if (!raw) return std::nullopt;
  RowTime t;
  t.micro = *raw >= kMicrosecondTimesFrom;
  if (t.micro) {
    if (requireWholeMs && *raw % 1000 != 0) return std::nullopt;
    t.ms = *raw / 1000;
  } else {
    t.ms = *raw;
  }
  return t;
}

// Little-endian readers over a byte view; callers check the bounds.
uint32_t Le16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
uint32_t Le32(std::string_view b, size_t at) {
  return Le16(b, at) | Le16(b, at + 2) << 16;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool ReadWholeFile(const fs::path& path, std::string* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path.string() + ": cannot read the file";
    return false;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) {
    *error = path.string() + ": cannot read the file";
    return false;
  }
  in.seekg(0, std::ios::beg);
  out->resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(out->data(), size)) {
    *error = path.string() + ": cannot read the file";
    return false;
  }
  return true;
}

// One data file read: where its kept candles sit in the output and what it held.
struct Segment {
  std::string name;
  size_t begin = 0, end = 0;  // its kept candles in the output vector
  FileCandles info;
};

}  // namespace

bool ParseCandleText(std::string_view text, const std::string& name, std::optional<int64_t> fromMs,
                     std::optional<int64_t> toMs, std::vector<sim::PathCandle>* candles,
                     FileCandles* info, std::string* error) {
  *info = FileCandles{};
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // BOM
  // Spans of the close time (kline rows): a few distinct values are counted,
  // the most common wins.
  std::vector<std::pair<int64_t, int64_t>> spans;
  size_t columns = 0;  // of the file's first data row: 12 kline, 5 or 6 sim
  bool seenLine = false;
  int64_t previousOpen = 0;
  int previousLine = 0;
  int lineNumber = 0;
  size_t pos = 0;
  std::string_view fields[kMaxFields];
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto bad = [&](const std::string& why) {
      *error = LineRef(name, lineNumber) + ": " + why;
      return false;
    };
    size_t count = SplitRow(line, fields);
    if (!seenLine) {
      seenLine = true;
      // A header: a first field not starting with a digit (a broken time
      // that starts like one is reported below, not skipped).
      if (fields[0].empty() || fields[0][0] < '0' || fields[0][0] > '9') continue;
    }
    if (columns == 0) {
      if (count != 12 && count != 5 && count != 6)
        return bad(std::to_string(count) +
                   " columns; expected 12 (the exchange's kline files) or 5 to 6 "
                   "(openTime,open,high,low,close[,volume])");
      columns = count;
    } else if (count != columns && !(columns != 12 && (count == 5 || count == 6))) {
      return bad(std::to_string(count) + " columns where the file's first row has " +
                 std::to_string(columns));
    }
    auto open = ParseTime(fields[0], true);
    if (!open) return bad("bad open time \"" + std::string(fields[0]) + "\"");
    sim::PathCandle c;
    c.openTime = open->ms;
    sim::Decimal* prices[] = {&c.open, &c.high, &c.low, &c.close};
    static constexpr const char* kNames[] = {"open", "high", "low", "close"};
    for (size_t i = 0; i < 4; ++i) {
      auto d = sim::Decimal::Parse(fields[i + 1]);
      if (!d || d->IsZero() || d->IsNegative())
        return bad(std::string(kNames[i]) + " price \"" + std::string(fields[i + 1]) +
                   "\" is not a positive decimal");
      *prices[i] = *d;
    }
    if (c.high < c.low) return bad("high is below low");
    if (c.high < c.open || c.high < c.close) return bad("high is below open or close");
    if (c.low > c.open || c.low > c.close) return bad("low is above open or close");
    if (count >= 6) {
      auto v = sim::Decimal::Parse(fields[5]);
      if (!v || v->IsNegative())
        return bad("volume \"" + std::string(fields[5]) + "\" is not a decimal >= 0");
      c.volume = *v;
    }
    if (count == 12) {
      auto close = ParseCount(fields[6]);
      if (!close) return bad("bad close time \"" + std::string(fields[6]) + "\"");
      if ((*close >= kMicrosecondTimesFrom) != open->micro)
        return bad("close time and open time are in different units (ms and us)");
      int64_t rawOpen = open->micro ? c.openTime * 1000 : c.openTime;
      if (*close < rawOpen) return bad("close time is before open time");
      int64_t span = (*close - rawOpen) / (open->micro ? 1000 : 1) + 1;
      auto it =
          std::find_if(spans.begin(), spans.end(), [&](const auto& s) { return s.first == span; });
      if (it != spans.end())
        ++it->second;
      else if (spans.size() < 16)
        spans.emplace_back(span, 1);
    }
    if (info->rows > 0 && c.openTime <= previousOpen)
      return bad("open time " + FormatTimeMs(c.openTime) + " is not after the one on line " +
                 std::to_string(previousLine) + " (" + FormatTimeMs(previousOpen) +
                 "); rows must ascend");
    if (info->rows == 0) {
      info->firstOpenMs = c.openTime;
      info->firstLine = lineNumber;
    }
    ++info->rows;
    previousOpen = c.openTime;
    previousLine = lineNumber;
    if ((!fromMs || c.openTime >= *fromMs) && (!toMs || c.openTime < *toMs)) candles->push_back(c);
  }
  if (info->rows == 0) {
    *error = name + ": holds no candles";
    return false;
  }
  info->lastOpenMs = previousOpen;
  info->lastLine = previousLine;
  for (const auto& [span, rows] : spans) {
    if (rows > info->spanRows) {
      info->spanMs = span;
      info->spanRows = rows;
    }
  }
  return true;
}

bool ExtractZipCsv(std::string_view zip, const std::string& name, std::string* text,
                   std::string* memberName, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = name + ": " + why;
    return false;
  };
  constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
  constexpr size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;
  if (zip.size() < 4 || Le32(zip, 0) != kLocalSig) return fail("not a zip archive (bad signature)");
  if (zip.size() < kEndSize) return fail("truncated zip archive");
  // The end record: the last one, within its comment's reach of the end.
  size_t end = std::string_view::npos;
  size_t lowest = zip.size() > kEndSize + 0xFFFF ? zip.size() - kEndSize - 0xFFFF : 0;
  for (size_t at = zip.size() - kEndSize + 1; at-- > lowest;) {
    if (Le32(zip, at) == kEndSig && at + kEndSize + Le16(zip, at + 20) == zip.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos)
    return fail("truncated zip archive (no end of central directory)");
  uint32_t entries = Le16(zip, end + 10);
  uint32_t cdSize = Le32(zip, end + 12);
  uint32_t cdOffset = Le32(zip, end + 16);
  if (entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF ||
      (end >= 20 && Le32(zip, end - 20) == 0x07064b50))
    return fail("zip64 archives are not supported (unzip it and give the .csv)");
  if (Le16(zip, end + 4) != 0 || Le16(zip, end + 6) != 0 || Le16(zip, end + 8) != entries)
    return fail("multi-part zip archives are not supported");
  if (static_cast<uint64_t>(cdOffset) + cdSize > end)
    return fail("truncated zip archive (central directory out of range)");
  // The .csv member.
  struct Member {
    std::string name;
    uint32_t flags = 0, method = 0, crc = 0, compressed = 0, size = 0, local = 0;
  };
  std::optional<Member> csv, other;
  uint32_t files = 0;
  size_t at = cdOffset;
  for (uint32_t i = 0; i < entries; ++i) {
    if (at + kCentralSize > end || Le32(zip, at) != kCentralSig)
      return fail("damaged zip archive (bad central directory entry)");
    Member m;
    m.flags = Le16(zip, at + 8);
    m.method = Le16(zip, at + 10);
    m.crc = Le32(zip, at + 16);
    m.compressed = Le32(zip, at + 20);
    m.size = Le32(zip, at + 24);
    size_t nameLength = Le16(zip, at + 28);
    size_t extraLength = Le16(zip, at + 30);
    size_t commentLength = Le16(zip, at + 32);
    m.local = Le32(zip, at + 42);
    size_t next = at + kCentralSize + nameLength + extraLength + commentLength;
    if (next > end) return fail("damaged zip archive (bad central directory entry)");
    m.name = std::string(zip.substr(at + kCentralSize, nameLength));
    at = next;
    if (m.name.empty() || m.name.back() == '/') continue;  // a folder
    ++files;
    if (!EndsWithNoCase(m.name, ".csv")) {
      if (!other) other = std::move(m);
      continue;
    }
    if (csv) return fail("holds more than one .csv file (" + csv->name + ", " + m.name + ")");
    csv = std::move(m);
  }
  // A single member not named .csv (zipped from a pipe, say) is taken as the CSV.
  if (!csv && files == 1) csv = std::move(other);
  if (!csv) return fail("holds no .csv file");
  const Member& m = *csv;
  if (m.compressed == 0xFFFFFFFF || m.size == 0xFFFFFFFF || m.local == 0xFFFFFFFF)
    return fail("zip64 archives are not supported (unzip it and give the .csv)");
  if (m.flags & 1) return fail(m.name + " is encrypted");
  if (m.method != 0 && m.method != 8)
    return fail(m.name + ": compression method " + std::to_string(m.method) +
                " is not supported (only stored and deflate)");
  if (static_cast<uint64_t>(m.local) + kLocalSize > zip.size() || Le32(zip, m.local) != kLocalSig)
    return fail("damaged zip archive (bad local header of " + m.name + ")");
  uint64_t data = static_cast<uint64_t>(m.local) + kLocalSize + Le16(zip, m.local + 26) +
                  Le16(zip, m.local + 28);
  if (data + m.compressed > zip.size())
    return fail("truncated zip archive (" + m.name + "'s data is cut off)");
  std::string_view packed = zip.substr(static_cast<size_t>(data), m.compressed);
  text->clear();
  if (m.method == 0) {
    if (m.compressed != m.size) return fail(m.name + ": stored sizes disagree");
    text->assign(packed);
  } else {
    // Deflate expands at most about 1032:1, so a forged size cannot make this
    // reserve more than the data could fill.
    uint64_t reach = static_cast<uint64_t>(m.compressed) * 1032 + 64;
    text->reserve(static_cast<size_t>(std::min<uint64_t>(m.size, reach)));
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("cannot start inflating");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    char chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      rc = inflate(&z, Z_NO_FLUSH);
      size_t produced = sizeof chunk - z.avail_out;
      if (text->size() + produced > m.size) {
        rc = Z_DATA_ERROR;
        break;
      }
      text->append(chunk, produced);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
      return fail(m.name + ": damaged compressed data (" +
                  (rc == Z_BUF_ERROR ? std::string("cut off") : std::string("invalid")) + ")");
  }
  if (text->size() != m.size)
    return fail(m.name + ": size " + std::to_string(text->size()) + " where the archive says " +
                std::to_string(m.size));
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes a uInt length: in pieces for a member beyond 4 GB (not reached: no zip64).
  for (size_t done = 0; done < text->size();) {
    size_t piece = std::min<size_t>(text->size() - done, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text->data() + done), static_cast<uInt>(piece));
    done += piece;
  }
  if (crc != m.crc) return fail(m.name + ": CRC mismatch (the archive is damaged)");
  *memberName = m.name;
  return true;
}

namespace {

bool LoadAll(const std::vector<std::string>& paths, std::optional<int64_t> fromMs,
             std::optional<int64_t> toMs, std::vector<sim::PathCandle>* candles,
             DataSummary* summary, std::string* error) {
  if (fromMs && toMs && *fromMs >= *toMs) {
    *error = "the start " + FormatTimeMs(*fromMs) + " is not before the end " + FormatTimeMs(*toMs);
    return false;
  }
  // The files, folders expanded (their files by name, for a steady order).
  std::vector<fs::path> files;
  for (const std::string& path : paths) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      *error = path + ": no such file or folder";
      return false;
    }
    if (fs::is_directory(status)) {
      std::vector<fs::path> found;
      for (fs::directory_iterator it(path, ec), last; !ec && it != last; it.increment(ec)) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        std::string file = it->path().filename().string();
        if (EndsWithNoCase(file, ".csv") || EndsWithNoCase(file, ".zip"))
          found.push_back(it->path());
      }
      if (ec) {
        *error = path + ": cannot list the folder (" + ec.message() + ")";
        return false;
      }
      if (found.empty()) {
        *error = path + ": folder holds no .csv or .zip files";
        return false;
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.emplace_back(path);
    }
  }
  if (files.empty()) {
    *error = "no market data files given";
    return false;
  }

  // Every file read straight into the output; the segments say which rows
  // came from which file.
  const size_t start = candles->size();
  std::vector<Segment> segments;
  std::string bytes, text;
  for (const fs::path& file : files) {
    if (!ReadWholeFile(file, &bytes, error)) return false;
    Segment segment;
    segment.name = file.string();
    std::string_view content = bytes;
    bool zipped = EndsWithNoCase(segment.name, ".zip") ||
                  (bytes.size() >= 4 && bytes.compare(0, 4, "PK\x03\x04") == 0);
    if (zipped) {
      std::string member;
      if (!ExtractZipCsv(bytes, segment.name, &text, &member, error)) return false;
      segment.name += " (" + member + ")";
      content = text;
    }
    segment.begin = candles->size();
    if (!ParseCandleText(content, segment.name, fromMs, toMs, candles, &segment.info, error))
      return false;
    segment.end = candles->size();
    segments.push_back(std::move(segment));
  }
  bytes = std::string();
  text = std::string();

  // Time order, then no overlap between neighbours.
  std::vector<size_t> order(segments.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return segments[a].info.firstOpenMs < segments[b].info.firstOpenMs;
  });
  for (size_t i = 1; i < order.size(); ++i) {
    const Segment& before = segments[order[i - 1]];
    const Segment& after = segments[order[i]];
    if (after.info.firstOpenMs <= before.info.lastOpenMs) {
      *error = LineRef(after.name, after.info.firstLine) + ": open time " +
               FormatTimeMs(after.info.firstOpenMs) + " overlaps " + before.name + " (up to line " +
               std::to_string(before.info.lastLine) + ", " + FormatTimeMs(before.info.lastOpenMs) +
               ")";
      return false;
    }
  }
  if (!std::is_sorted(order.begin(), order.end())) {
    std::vector<sim::PathCandle> sorted;
    sorted.reserve(candles->size() - start);
    for (size_t index : order) {
      const Segment& s = segments[index];
      sorted.insert(sorted.end(), candles->begin() + static_cast<std::ptrdiff_t>(s.begin),
                    candles->begin() + static_cast<std::ptrdiff_t>(s.end));
    }
    std::copy(sorted.begin(), sorted.end(), candles->begin() + static_cast<std::ptrdiff_t>(start));
  }

  const size_t kept = candles->size() - start;
  if (kept == 0) {
    *error = "no candles";
    if (fromMs || toMs)
      *error += " in [" + (fromMs ? FormatTimeMs(*fromMs) : std::string("start")) + ", " +
                (toMs ? FormatTimeMs(*toMs) : std::string("end")) + ")";
    *error += " in the data (it spans " + FormatTimeMs(segments[order.front()].info.firstOpenMs) +
              " to " + FormatTimeMs(segments[order.back()].info.lastOpenMs) + ")";
    return false;
  }

  summary->files = static_cast<int>(segments.size());
  summary->rows = static_cast<int64_t>(kept);
  summary->firstOpenMs = (*candles)[start].openTime;
  summary->lastOpenMs = candles->back().openTime;
  // The interval: the close times' span where the files have them.
  std::map<int64_t, int64_t> spans;
  for (const Segment& s : segments)
    if (s.info.spanRows > 0) spans[s.info.spanMs] += s.info.spanRows;
  if (spans.empty()) {
    std::map<int64_t, int64_t> steps;
    for (size_t i = start + 1; i < candles->size(); ++i)
      ++steps[(*candles)[i].openTime - (*candles)[i - 1].openTime];
    spans = std::move(steps);
  }
  int64_t best = 0;
  for (const auto& [span, count] : spans) {
    if (count > best) {
      best = count;
      summary->intervalMs = span;
    }
  }
  if (summary->intervalMs > 0) {
    for (size_t i = start + 1; i < candles->size(); ++i) {
      int64_t missing = (*candles)[i].openTime - (*candles)[i - 1].openTime - summary->intervalMs;
      if (missing > 0) {
        ++summary->gaps;
        summary->longestGapMs = std::max(summary->longestGapMs, missing);
      }
    }
  }
  return true;
}

}  // namespace

bool LoadCandles(const std::vector<std::string>& paths, std::optional<int64_t> fromMs,
                 std::optional<int64_t> toMs, std::vector<sim::PathCandle>* candles,
                 DataSummary* summary, std::string* error) {
  *summary = DataSummary{};
  const size_t start = candles->size();
  if (LoadAll(paths, fromMs, toMs, candles, summary, error)) return true;
  candles->resize(start);  // nothing half-read stays behind
  *summary = DataSummary{};
  return false;
}

std::optional<int64_t> ParseDateMs(std::string_view text) {
  if (AllDigits(text)) return ParseCount(text);
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
  if (!Digits(text, 0, 4, &year) || text[4] != '-' || !Digits(text, 5, 2, &month) ||
      text[7] != '-' || !Digits(text, 8, 2, &day))
    return std::nullopt;
  if (text.size() >= 16) {
    if ((text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !Digits(text, 11, 2, &hour) ||
        text[13] != ':' || !Digits(text, 14, 2, &minute))
      return std::nullopt;
    if (text.size() == 19 && (text[16] != ':' || !Digits(text, 17, 2, &second)))
      return std::nullopt;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  int64_t days = DaysFromCivil(year, month, day);
  return ((days * 24 + hour) * 60 + minute) * 60000 + static_cast<int64_t>(second) * 1000;
}

std::string FormatTimeMs(int64_t ms) {
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t inDay = ms - days * 86400000;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  char buffer[64];
  int64_t millis = inDay % 1000;
  int64_t secs = inDay / 1000;
  int n =
      std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                    static_cast<long long>(year), month, day, static_cast<long long>(secs / 3600),
                    static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  std::string out(buffer, static_cast<size_t>(std::max(n, 0)));
  if (millis != 0) {
    std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(millis));
    out += buffer;
  }
  return out + "Z";
}

}  // namespace backtest
