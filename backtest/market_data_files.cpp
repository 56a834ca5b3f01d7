/*
 * Turns candle CSVs, plain or inside a zip archive, into candles with checked prices and ascending
 * open times. Bytes come from a file stream or a mapped archive that is inflated in pieces, are
 * cut into lines, and go through one row checker that keeps the state of its file. A scan comes
 * first: it checks, sorts and totals the files and yields the list that the streaming source reads
 * again with the same row checks. The source relies on that order, as it does not compare files
 * with one another. Times are milliseconds since 1970 in UTC.
 */
#include "backtest/market_data_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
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
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at the very end of its year.
  y -= m <= 2;
  // An era is 400 years, after which the calendar repeats. The shift by 399 makes the division
  // round down for negative years: -1 gives era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March, which is 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in an era, 719468 the days from 0000-03-01 to 1970-01-01. For
  // 1970-01-01: era 4, year 369 of it, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; without these corrections the last days of a
  // leap year would land in the next one.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March: 0 is March, 10 and 11 are January and February, which belong to the
  // next civil year, hence the added 1 below. Day 59 gives doe 135139, yoe 370, doy 0 and so
  // 1970-03-01.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table; ParseDateMs tests the month before it calls this.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The empty text is refused on its own, because all_of is true for it.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only, no sign, no overflow.
std::optional<int64_t> ParseCount(std::string_view s) {
  // from_chars would accept a leading minus for a signed type, so the digits are checked first.
  // What is left to fail below is a number beyond 64 bits.
  if (!AllDigits(s)) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A fixed-width unsigned number at text[at, at + width).
bool Digits(std::string_view text, size_t at, size_t width, unsigned* out) {
  // Nothing is written to *out on failure. Callers ask for widths of 2 and 4, far below what could
  // overflow the value.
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
// The fields are views into the row and live only as long as it does. "a,,b" gives three fields
// with an empty one in the middle, and an empty row gives one empty field.
size_t SplitRow(std::string_view row, std::string_view* fields) {
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t comma = row.find(',', start);
    std::string_view field =
        row.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Fields beyond the twelfth are counted but not stored, which keeps a long row from writing
    // past the caller's array.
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
  // The size of the number alone decides its unit. A microsecond time that is not a whole
  // millisecond is refused on request, since the division would silently move the candle.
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

// Only s is lowered, and only its ASCII letters, so the suffix must be given in lower case.
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Checks one file's rows a line at a time (ParseCandleText's rules).
class RowReader {
 public:
  explicit RowReader(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

  // kNothing stands for a blank line or a header, which callers skip; after kError they stop using
  // the reader.
  enum class Taken { kNothing, kCandle, kError };
  // One line, without its end; *candle is set when it held a candle.
  Taken Take(std::string_view line, sim::PathCandle* candle, std::string* error);
  // After the last line: false, with *error, when the file held no candle.
  bool Finish(FileCandles* info, std::string* error);

 private:
  std::string name_;
  // Filled row by row, but the last row and the usual span are entered only by Finish, so it is
  // incomplete until then. It covers the whole file, whatever date range the caller keeps.
  FileCandles info_;
  // Spans of the close time (kline rows): a few distinct values are counted,
  // the most common wins.
  std::vector<std::pair<int64_t, int64_t>> spans_;
  size_t columns_ = 0;  // of the file's first data row: 12 kline, 5 or 6 sim
  // Set by the first line that is not empty. Only that line may be a header; a later one that does
  // not start with a digit is an error.
  bool seenLine_ = false;
  // This and previousLine_ have a meaning only once a row has been accepted, which info_.rows
  // tells.
  int64_t previousOpen_ = 0;
  int previousLine_ = 0;
  int lineNumber_ = 0;
};

RowReader::Taken RowReader::Take(std::string_view line, sim::PathCandle* candle,
                                 std::string* error) {
  // Blank lines and the header count too, so the numbers in messages match those of a text editor.
  ++lineNumber_;
  if (lineNumber_ == 1 && line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF")
    line.remove_prefix(3);  // BOM
  // Lines are split at \n alone, so files with \r\n ends still carry the \r here; it would
  // otherwise stick to the last field.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return Taken::kNothing;
  auto bad = [&](const std::string& why) {
    *error = LineRef(name_, lineNumber_) + ": " + why;
    return Taken::kError;
  };
  std::string_view fields[kMaxFields];
  size_t count = SplitRow(line, fields);
  if (!seenLine_) {
    seenLine_ = true;
    // A header: a first field not starting with a digit (a broken time
    // that starts like one is reported below, not skipped).
    if (fields[0].empty() || fields[0][0] < '0' || fields[0][0] > '9') return Taken::kNothing;
  }
  // The first data row fixes the layout. Twelve columns must stay twelve, while rows of 5 and 6
  // may mix within a file, the fifth being the close and the sixth an optional volume.
  if (columns_ == 0) {
    if (count != 12 && count != 5 && count != 6)
      return bad(std::to_string(count) +
                 " columns; expected 12 (the exchange's kline files) or 5 to 6 "
                 "(openTime,open,high,low,close[,volume])");
    columns_ = count;
  } else if (count != columns_ && !(columns_ != 12 && (count == 5 || count == 6))) {
    return bad(std::to_string(count) + " columns where the file's first row has " +
               std::to_string(columns_));
  }
  auto open = ParseTime(fields[0], true);
  if (!open) return bad("bad open time \"" + std::string(fields[0]) + "\"");
  sim::PathCandle c;
  c.openTime = open->ms;
  // In the order of the columns: prices[i] is read from field i + 1, as field 0 holds the open
  // time.
  sim::Decimal* prices[] = {&c.open, &c.high, &c.low, &c.close};
  static constexpr const char* kNames[] = {"open", "high", "low", "close"};
  for (size_t i = 0; i < 4; ++i) {
    auto d = sim::Decimal::Parse(fields[i + 1]);
    if (!d || d->IsZero() || d->IsNegative())
      return bad(std::string(kNames[i]) + " price \"" + std::string(fields[i + 1]) +
                 "\" is not a positive decimal");
    *prices[i] = *d;
  }
  // A high below the low would fail one of the next two tests anyway; testing it first gives the
  // clearer message. After all three, open and close lie within low and high.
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
    // Both times must be in one unit, or the difference taken below would mean nothing.
    if ((*close >= kMicrosecondTimesFrom) != open->micro)
      return bad("close time and open time are in different units (ms and us)");
    // Back to the file's own unit, so the comparison with the close time loses no digits. This is
    // exact because the open time was required to be a whole millisecond.
    int64_t rawOpen = open->micro ? c.openTime * 1000 : c.openTime;
    if (*close < rawOpen) return bad("close time is before open time");
    // The close time is the last unit inside the candle, hence the added 1. A one-minute candle
    // closes 59999 ms after its open, giving 60000; in microseconds, 59999999 / 1000 + 1 gives
    // 60000 as well.
    int64_t span = (*close - rawOpen) / (open->micro ? 1000 : 1) + 1;
    // A short list is searched in order. After 16 distinct spans new ones are no longer counted,
    // so irregular close times cannot make the list grow with the file.
    auto it =
        std::find_if(spans_.begin(), spans_.end(), [&](const auto& s) { return s.first == span; });
    if (it != spans_.end())
      ++it->second;
    else if (spans_.size() < 16)
      spans_.emplace_back(span, 1);
  }
  // Equal times are refused as well as falling ones. The test covers rows outside the caller's
  // date range too, and *candle is written only after it has passed.
  if (info_.rows > 0 && c.openTime <= previousOpen_)
    return bad("open time " + FormatTimeMs(c.openTime) + " is not after the one on line " +
               std::to_string(previousLine_) + " (" + FormatTimeMs(previousOpen_) +
               "); rows must ascend");
  if (info_.rows == 0) {
    info_.firstOpenMs = c.openTime;
    info_.firstLine = lineNumber_;
  }
  ++info_.rows;
  previousOpen_ = c.openTime;
  previousLine_ = lineNumber_;
  *candle = c;
  return Taken::kCandle;
}

bool RowReader::Finish(FileCandles* info, std::string* error) {
  if (info_.rows == 0) {
    *error = name_ + ": holds no candles";
    return false;
  }
  info_.lastOpenMs = previousOpen_;
  info_.lastLine = previousLine_;
  // The comparison is strict, so of two equally common spans the one seen first wins.
  for (const auto& [span, rows] : spans_) {
    if (rows > info_.spanRows) {
      info_.spanMs = span;
      info_.spanRows = rows;
    }
  }
  *info = info_;
  return true;
}

// The range includes its start and excludes its end, and a missing limit is open: from 0 to 60000
// takes a candle at 0 and leaves out one at 60000. Adjoining ranges thus share no candle.
bool InRange(int64_t openMs, std::optional<int64_t> fromMs, std::optional<int64_t> toMs) {
  return (!fromMs || openMs >= *fromMs) && (!toMs || openMs < *toMs);
}

}  // namespace

bool ParseCandleText(std::string_view text, const std::string& name, std::optional<int64_t> fromMs,
                     std::optional<int64_t> toMs, std::vector<sim::PathCandle>* candles,
                     FileCandles* info, std::string* error) {
  *info = FileCandles{};
  // Rows outside the range are still checked and counted in *info; they are only not added to
  // *candles. Candles are appended to what the caller already has, and those added before an error
  // stay there.
  RowReader rows(name);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // The last line may lack its end. pos then steps one past the text, which ends the loop.
    if (eol == std::string_view::npos) eol = text.size();
    sim::PathCandle c;
    const auto taken = rows.Take(text.substr(pos, eol - pos), &c, error);
    pos = eol + 1;
    if (taken == RowReader::Taken::kError) return false;
    if (taken == RowReader::Taken::kCandle && InRange(c.openTime, fromMs, toMs))
      candles->push_back(c);
  }
  return rows.Finish(info, error);
}

namespace {

// The .csv member of a zip archive: where its data lies and what it holds.
struct ZipMember {
  std::string name;
  uint32_t flags = 0, method = 0, crc = 0, compressed = 0, size = 0, local = 0;
  // A view, not a copy: the archive's bytes must stay in place for as long as the member is read.
  std::string_view packed;  // its data within the archive
};

// Works backwards as the format requires: from the end record to the central directory, and from
// the chosen entry to its local header and data. Offsets and lengths come from the file, so they
// are checked against its size before they are followed. *found is written only on success.
bool LocateZipCsv(std::string_view zip, const std::string& name, ZipMember* found,
                  std::string* error) {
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
  // The end record has 22 bytes and may be followed by a comment of up to 65535, so nothing
  // earlier needs to be searched.
  size_t lowest = zip.size() > kEndSize + 0xFFFF ? zip.size() - kEndSize - 0xFFFF : 0;
  for (size_t at = zip.size() - kEndSize + 1; at-- > lowest;) {
    // The signature alone could also occur inside the comment. The comment length stored at byte
    // 20 must lead exactly to the end of the archive as well.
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
  // These all-ones values tell that the real numbers are in zip64 records. The signature tested
  // last belongs to the zip64 locator, which takes the 20 bytes before the end record.
  if (entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF ||
      (end >= 20 && Le32(zip, end - 20) == 0x07064b50))
    return fail("zip64 archives are not supported (unzip it and give the .csv)");
  if (Le16(zip, end + 4) != 0 || Le16(zip, end + 6) != 0 || Le16(zip, end + 8) != entries)
    return fail("multi-part zip archives are not supported");
  // Added in 64 bits, since the sum of two 32-bit values could wrap and pass the test.
  if (static_cast<uint64_t>(cdOffset) + cdSize > end)
    return fail("truncated zip archive (central directory out of range)");
  // The .csv member.
  using Member = ZipMember;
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
    // The fixed part is followed by name, extra field and comment of varying length, so the next
    // entry is found only by adding all three.
    size_t next = at + kCentralSize + nameLength + extraLength + commentLength;
    if (next > end) return fail("damaged zip archive (bad central directory entry)");
    m.name = std::string(zip.substr(at + kCentralSize, nameLength));
    at = next;
    if (m.name.empty() || m.name.back() == '/') continue;  // a folder
    ++files;
    if (!EndsWithNoCase(m.name, ".csv")) {
      // Only the first such member is kept, since it is used only when it is the archive's sole
      // file.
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
  // The local header has its own name and extra lengths, which may differ from those in the
  // central directory, so the start of the data must be worked out from these. The sum is taken in
  // 64 bits to keep it from wrapping.
  uint64_t data = static_cast<uint64_t>(m.local) + kLocalSize + Le16(zip, m.local + 26) +
                  Le16(zip, m.local + 28);
  if (data + m.compressed > zip.size())
    return fail("truncated zip archive (" + m.name + "'s data is cut off)");
  *found = m;
  found->packed = zip.substr(static_cast<size_t>(data), m.compressed);
  return true;
}

// A located member's bytes a piece at a time, inflated as they are asked
// for; its size and CRC are checked when it ends.
class MemberReader {
 public:
  MemberReader(const ZipMember& member, std::string name)
      : member_(member), name_(std::move(name)) {}
  ~MemberReader() {
    // Only an initialised stream may be ended; inflating_ is set right after inflateInit2 has
    // succeeded.
    if (inflating_) inflateEnd(&z_);
  }
  // A copy would share zlib's internal state, and both destructors would free it.
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  // Appends the next piece (at most `most` bytes) to *out; *done at the end.
  bool Read(std::string* out, size_t most, bool* done, std::string* error);
  // How much of the packed data was read so far.
  size_t Consumed() const {
    // Stored data comes out byte for byte, so the output count is also the input count. For
    // deflate the distance zlib's input pointer has moved is used, and 0 before the first read.
    if (member_.method == 0) return static_cast<size_t>(produced_);
    return inflating_ ? static_cast<size_t>(reinterpret_cast<const char*>(z_.next_in) -
                                            member_.packed.data())
                      : 0;
  }

 private:
  bool Fail(const std::string& why, std::string* error) {
    *error = name_ + ": " + why;
    return false;
  }
  bool Check(const char* data, size_t length, std::string* error);

  ZipMember member_;
  std::string name_;
  // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's own
  // allocation, and the input pointer.
  z_stream z_{};
  bool inflating_ = false, ended_ = false;
  uint64_t produced_ = 0;
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

bool MemberReader::Check(const char* data, size_t length, std::string* error) {
  const ZipMember& m = member_;
  // Tested before the piece is accepted, so a stream that inflates beyond its stated size stops at
  // the piece that crosses it instead of running on.
  if (produced_ + length > m.size)
    return Fail(m.name + ": size larger than the archive says (" + std::to_string(m.size) + ")",
                error);
  produced_ += length;
  // crc32 takes a uInt length: in pieces.
  for (size_t done = 0; done < length;) {
    const size_t piece = std::min<size_t>(length - done, 1u << 30);
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data + done), static_cast<uInt>(piece));
    done += piece;
  }
  return true;
}

// Callers receive pieces before the whole is known to be sound: size and CRC are compared only at
// the end, so the data counts as complete once *done is true. The last piece can be appended by a
// call that then fails.
bool MemberReader::Read(std::string* out, size_t most, bool* done, std::string* error) {
  const ZipMember& m = member_;
  *done = false;
  if (!ended_) {
    if (m.method == 0) {
      if (m.compressed != m.size) return Fail(m.name + ": stored sizes disagree", error);
      // substr shortens the last piece by itself. An empty member gives an empty piece and ends at
      // once.
      const std::string_view piece = m.packed.substr(static_cast<size_t>(produced_), most);
      if (!Check(piece.data(), piece.size(), error)) return false;
      out->append(piece);
      ended_ = produced_ == m.size;
      if (!ended_) return true;
    } else {
      if (!inflating_) {
        // Negative window bits select raw deflate: zip members carry no zlib header or checksum,
        // and with a positive value inflate would refuse them.
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return Fail("cannot start inflating", error);
        inflating_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.packed.data()));
        // All the packed data is handed over once; only the output is limited per call. The size
        // fits, as it came from a 32-bit field.
        z_.avail_in = static_cast<uInt>(m.packed.size());
      }
      const size_t at = out->size();
      // Room is made for a full piece and cut back to what inflate wrote. The output pointer is
      // set anew on each call because growing the string can move its bytes.
      out->resize(at + most);
      z_.next_out = reinterpret_cast<Bytef*>(out->data() + at);
      z_.avail_out = static_cast<uInt>(most);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const size_t length = most - z_.avail_out;
      out->resize(at + length);
      if (rc != Z_OK && rc != Z_STREAM_END)
        return Fail(m.name + ": damaged compressed data (" +
                        (rc == Z_BUF_ERROR ? std::string("cut off") : std::string("invalid")) + ")",
                    error);
      if (!Check(out->data() + at, length, error)) return false;
      // Input used up, nothing produced and no end mark seen: the stream stops too early.
      if (rc == Z_OK && length == 0 && z_.avail_in == 0)
        return Fail(m.name + ": damaged compressed data (cut off)", error);
      ended_ = rc == Z_STREAM_END;
      if (!ended_) return true;
    }
  }
  // Too much data was already refused in Check, so this finds a member that came out too short.
  if (produced_ != m.size)
    return Fail(m.name + ": size " + std::to_string(produced_) + " where the archive says " +
                    std::to_string(m.size),
                error);
  if (crc_ != m.crc) return Fail(m.name + ": CRC mismatch (the archive is damaged)", error);
  *done = true;
  return true;
}

}  // namespace

bool ExtractZipCsv(std::string_view zip, const std::string& name, std::string* text,
                   std::string* memberName, std::string* error) {
  ZipMember member;
  if (!LocateZipCsv(zip, name, &member, error)) return false;
  // Deflate expands at most about 1032:1, so a forged size cannot make this
  // reserve more than the data could fill.
  const uint64_t reach = static_cast<uint64_t>(member.compressed) * 1032 + 64;
  text->clear();
  // 1000 packed bytes reserve at most 1000 * 1032 + 64 = 1032064 bytes, even if the archive states
  // 4 GB.
  text->reserve(static_cast<size_t>(std::min<uint64_t>(member.size, reach)));
  // After a failure *text may hold the pieces read so far; *memberName is set only on success.
  MemberReader reader(member, name);
  for (bool done = false; !done;)
    if (!reader.Read(text, 65536, &done, error)) return false;
  *memberName = member.name;
  return true;
}

namespace {

// A file mapped read-only. A zip's packed bytes are read through once: the
// pages behind the read are let go, so a large archive never counts whole
// against the process's memory.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool Open(const fs::path& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    bool ok = fd >= 0 && fstat(fd, &info) == 0;
    // mmap refuses a length of 0, so an empty file opens successfully with an empty view, and the
    // zip check then reports it.
    if (ok && info.st_size > 0) {
      size_ = static_cast<size_t>(info.st_size);
      void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      ok = data != MAP_FAILED;
      data_ = ok ? static_cast<char*>(data) : nullptr;
      if (!ok) size_ = 0;
    }
    // The mapping stays valid after its descriptor is closed.
    if (fd >= 0) close(fd);
    if (!ok) *error = path.string() + ": cannot read the file";
    return ok;
  }
  std::string_view View() const { return {data_, size_}; }
  // Lets go of the pages before `offset`, some megabytes at a time.
  void Release(size_t offset) {
    static const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounded down to a whole page: madvise needs an aligned start, and the page holding `offset`
    // is still being read.
    const size_t end = std::min(offset, size_) / kPage * kPage;
    // Waits until at least 8 MiB can go at once, which spares a system call per piece.
    if (end < released_ + (size_t{8} << 20)) return;
    // The pages come from a read-only file mapping, so touching one again would load it from the
    // file, not lose data.
    madvise(data_ + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0, released_ = 0;
};

// A data file's lines a piece at a time: a CSV read from disk, or a zip's
// .csv member inflated as it goes.
class FileLines {
 public:
  bool Open(const fs::path& path, std::string* error) {
    name_ = path.string();
    in_.open(path, std::ios::binary);
    if (!in_) {
      *error = name_ + ": cannot read the file";
      return false;
    }
    char magic[4] = {};
    in_.read(magic, 4);
    // Either the name or the first four bytes mark a zip, so an archive without the ending is
    // recognised, and a damaged one with it gets a zip error rather than being read as text.
    // gcount guards files shorter than four bytes.
    const bool zipped = EndsWithNoCase(name_, ".zip") ||
                        (in_.gcount() == 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0);
    // Reading a file of fewer than four bytes sets the fail state, under which seekg would do
    // nothing.
    in_.clear();
    in_.seekg(0);
    if (!zipped) return true;
    in_.close();
    if (!mapped_.Open(path, error)) return false;
    ZipMember member;
    if (!LocateZipCsv(mapped_.View(), name_, &member, error)) return false;
    packedAt_ = static_cast<size_t>(member.packed.data() - mapped_.View().data());
    // The reader's member points into mapped_, which is declared before zip_ and so destroyed
    // after it. The reader gets the plain file name, since its messages add the member where
    // needed; the longer name set next is for row errors.
    zip_ = std::make_unique<MemberReader>(member, name_);
    name_ += " (" + member.name + ")";
    return true;
  }
  // The file's name in errors (a zip's with its member).
  const std::string& Name() const { return name_; }

  // The next line without its end; false at the end, or on an error with
  // *error set.
  bool Next(std::string_view* line, std::string* error) {
    // The line handed out is a view into buffer_ and is valid only until the next call, which may
    // move or erase those bytes.
    for (;;) {
      const size_t eol = buffer_.find('\n', pos_);
      if (eol != std::string::npos) {
        *line = std::string_view(buffer_).substr(pos_, eol - pos_);
        pos_ = eol + 1;
        return true;
      }
      if (ended_) {
        // What remains after the last \n is a line of its own; a file that ends with \n has
        // nothing left and ends here.
        if (pos_ >= buffer_.size()) return false;
        *line = std::string_view(buffer_).substr(pos_);
        pos_ = buffer_.size();
        return true;
      }
      // Drops the lines already handed out and keeps the unfinished one in front, so a line cut by
      // a piece's edge is completed by the next. The buffer thus holds about one piece plus one
      // line.
      buffer_.erase(0, pos_);
      pos_ = 0;
      if (!Fill(error)) return false;
    }
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;

  bool Fill(std::string* error) {
    if (zip_) {
      if (!zip_->Read(&buffer_, kPiece, &ended_, error)) return false;
      // Released only after the read, up to what zlib has consumed; the packed data starts
      // packedAt_ bytes into the file, so that is added.
      mapped_.Release(packedAt_ + zip_->Consumed());
      return true;
    }
    const size_t at = buffer_.size();
    buffer_.resize(at + kPiece);
    in_.read(buffer_.data() + at, static_cast<std::streamsize>(kPiece));
    buffer_.resize(at + static_cast<size_t>(in_.gcount()));
    if (in_.bad()) {
      *error = name_ + ": cannot read the file";
      return false;
    }
    // Set when fewer bytes came than were asked for. A file of exactly 1 MiB needs a second, empty
    // read to get here.
    ended_ = in_.eof();
    return true;
  }

  std::string name_;
  std::ifstream in_;
  MappedFile mapped_;
  size_t packedAt_ = 0;  // where the member's packed data starts in the file
  std::unique_ptr<MemberReader> zip_;
  std::string buffer_;
  size_t pos_ = 0;
  bool ended_ = false;
};

// What a scan learned of one file.
struct ScannedFile {
  std::string path, name;
  FileCandles info;
  // Candles inside the date range, while info counts all rows of the file. firstKept and lastKept
  // mean something only when this is above 0.
  int64_t kept = 0;
  sim::PathCandle firstKept, lastKept;
  std::map<int64_t, int64_t> steps;  // between kept candles: step -> how often
};

bool ScanFile(const fs::path& path, std::optional<int64_t> fromMs, std::optional<int64_t> toMs,
              ScannedFile* out, std::string* error) {
  FileLines lines;
  if (!lines.Open(path, error)) return false;
  out->path = path.string();
  out->name = lines.Name();
  RowReader rows(lines.Name());
  std::string_view line;
  // Next returns false both at the end and on an error, and only *error tells them apart
  // afterwards. It must therefore be empty on entry, which ScanCandles sees to before each file.
  while (lines.Next(&line, error)) {
    sim::PathCandle c;
    const auto taken = rows.Take(line, &c, error);
    if (taken == RowReader::Taken::kError) return false;
    if (taken != RowReader::Taken::kCandle || !InRange(c.openTime, fromMs, toMs)) continue;
    if (out->kept == 0) out->firstKept = c;
    // Candles at 0, 60000 and 180000 give one step of 60000 and one of 120000. Counting steps by
    // length keeps this small however long the file is.
    if (out->kept > 0) ++out->steps[c.openTime - out->lastKept.openTime];
    out->lastKept = c;
    ++out->kept;
  }
  if (!error->empty()) return false;
  return rows.Finish(&out->info, error);
}

// The files of the paths, folders expanded (their files by name, for a
// steady order).
bool ListFiles(const std::vector<std::string>& paths, std::vector<fs::path>* files,
               std::string* error) {
  for (const std::string& path : paths) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      *error = path + ": no such file or folder";
      return false;
    }
    // A file named directly is taken whatever its ending; the .csv and .zip filter applies only to
    // folder contents.
    if (!fs::is_directory(status)) {
      files->emplace_back(path);
      continue;
    }
    std::vector<fs::path> found;
    // Goes through this folder only, not those below it. Errors arrive in ec instead of as
    // exceptions and are tested after the loop.
    for (fs::directory_iterator it(path, ec), last; !ec && it != last; it.increment(ec)) {
      std::error_code fileEc;
      if (!it->is_regular_file(fileEc)) continue;
      std::string file = it->path().filename().string();
      if (EndsWithNoCase(file, ".csv") || EndsWithNoCase(file, ".zip")) found.push_back(it->path());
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
    files->insert(files->end(), found.begin(), found.end());
  }
  if (files->empty()) {
    *error = "no market data files given";
    return false;
  }
  return true;
}

// The interval and the gaps, from the kept candles' steps (all files, in
// time order) and the files' close-time spans.
void Measure(const std::vector<ScannedFile>& scanned, const std::map<int64_t, int64_t>& steps,
             DataSummary* summary) {
  std::map<int64_t, int64_t> spans;
  for (const ScannedFile& s : scanned)
    if (s.info.spanRows > 0) spans[s.info.spanMs] += s.info.spanRows;
  // Files without close times give no spans, so the distances between candles are used instead.
  if (spans.empty()) spans = steps;
  int64_t best = 0;
  for (const auto& [span, count] : spans) {
    // The map runs in ascending order and the test is strict, so of equally common lengths the
    // shortest becomes the interval.
    if (count > best) {
      best = count;
      summary->intervalMs = span;
    }
  }
  // A single candle without a close time leaves both maps empty and no interval to measure gaps
  // against.
  if (summary->intervalMs <= 0) return;
  for (const auto& [step, count] : steps) {
    // With an interval of 60000, a step of 180000 seen twice adds 2 gaps of 120000 each. Gaps
    // counts the holes, not the candles missing in them; steps shorter than the interval are no
    // gaps.
    const int64_t missing = step - summary->intervalMs;
    if (missing <= 0) continue;
    summary->gaps += count;
    summary->longestGapMs = std::max(summary->longestGapMs, missing);
  }
}

}  // namespace

bool ScanCandles(const std::vector<std::string>& paths, std::optional<int64_t> fromMs,
                 std::optional<int64_t> toMs, CandleFiles* files, DataSummary* summary,
                 std::string* error) {
  *summary = DataSummary{};
  *files = CandleFiles{};
  if (fromMs && toMs && *fromMs >= *toMs) {
    *error = "the start " + FormatTimeMs(*fromMs) + " is not before the end " + FormatTimeMs(*toMs);
    return false;
  }
  std::vector<fs::path> paths_;
  if (!ListFiles(paths, &paths_, error)) return false;
  std::vector<ScannedFile> scanned(paths_.size());
  for (size_t i = 0; i < paths_.size(); ++i) {
    // ScanFile takes any text in here for a failure, so nothing may be left over from before.
    error->clear();
    if (!ScanFile(paths_[i], fromMs, toMs, &scanned[i], error)) return false;
  }
  // Time order, then no overlap between neighbours.
  std::stable_sort(scanned.begin(), scanned.end(), [](const ScannedFile& a, const ScannedFile& b) {
    return a.info.firstOpenMs < b.info.firstOpenMs;
  });
  for (size_t i = 1; i < scanned.size(); ++i) {
    const ScannedFile& before = scanned[i - 1];
    const ScannedFile& after = scanned[i];
    // Comparing neighbours is enough, since the files are sorted by their first time and each
    // ascends within itself. Whole files are compared, including rows outside the range, and an
    // equal time counts as overlap, so the same file given twice is refused.
    if (after.info.firstOpenMs <= before.info.lastOpenMs) {
      *error = LineRef(after.name, after.info.firstLine) + ": open time " +
               FormatTimeMs(after.info.firstOpenMs) + " overlaps " + before.name + " (up to line " +
               std::to_string(before.info.lastLine) + ", " + FormatTimeMs(before.info.lastOpenMs) +
               ")";
      return false;
    }
  }
  std::map<int64_t, int64_t> steps;
  const ScannedFile* previous = nullptr;  // the last file with candles kept
  for (const ScannedFile& s : scanned) {
    if (s.kept == 0) continue;
    for (const auto& [step, count] : s.steps) steps[step] += count;
    if (previous) {
      // The step across the boundary between two files, so that a hole between them is counted
      // like one inside a file.
      ++steps[s.firstKept.openTime - previous->lastKept.openTime];
    } else {
      summary->firstOpenMs = s.firstKept.openTime;
      summary->firstOpen = s.firstKept.open;
    }
    summary->rows += s.kept;
    summary->lastOpenMs = s.lastKept.openTime;
    summary->lastClose = s.lastKept.close;
    previous = &s;
  }
  // The message gives the span of the files as a whole; front and back exist because ListFiles
  // refuses an empty list.
  if (summary->rows == 0) {
    *error = "no candles";
    if (fromMs || toMs)
      *error += " in [" + (fromMs ? FormatTimeMs(*fromMs) : std::string("start")) + ", " +
                (toMs ? FormatTimeMs(*toMs) : std::string("end")) + ")";
    *error += " in the data (it spans " + FormatTimeMs(scanned.front().info.firstOpenMs) + " to " +
              FormatTimeMs(scanned.back().info.lastOpenMs) + ")";
    *summary = DataSummary{};
    return false;
  }
  summary->files = static_cast<int>(scanned.size());
  Measure(scanned, steps, summary);
  // In time order, which CandleFileSource depends on. Files with nothing in the range stay in the
  // list; the source reads through them without returning a candle.
  for (const ScannedFile& s : scanned) files->files.push_back(s.path);
  files->fromMs = fromMs;
  files->toMs = toMs;
  return true;
}

// The state of the one file being read. rows is made after lines has been opened, as it needs the
// name that Open works out.
class CandleFileSource::Reader {
 public:
  FileLines lines;
  std::unique_ptr<RowReader> rows;
};

CandleFileSource::CandleFileSource(CandleFiles files) : files_(std::move(files)) {}
CandleFileSource::~CandleFileSource() = default;

// Clears the error as well, so a source that failed can be tried again. The next call of Next
// opens the first file anew.
void CandleFileSource::Rewind() {
  file_ = 0;
  reader_.reset();
  error_.clear();
}

// False means the end or an error, and the caller must look at Error() to know which. After an
// error it keeps returning false until Rewind. *candle may be overwritten by rows outside the
// range, so it has no meaning after false.
bool CandleFileSource::Next(sim::PathCandle* candle) {
  while (error_.empty() && file_ < files_.files.size()) {
    if (!reader_) {
      reader_ = std::make_unique<Reader>();
      if (!reader_->lines.Open(files_.files[file_], &error_)) break;
      reader_->rows = std::make_unique<RowReader>(reader_->lines.Name());
    }
    std::string_view line;
    while (reader_->lines.Next(&line, &error_)) {
      const auto taken = reader_->rows->Take(line, candle, &error_);
      if (taken == RowReader::Taken::kError) return false;
      if (taken == RowReader::Taken::kCandle &&
          InRange(candle->openTime, files_.fromMs, files_.toMs))
        return true;
    }
    if (!error_.empty()) break;
    // End of one file without an error: the next round opens the following one with a fresh row
    // checker, as header, columns and line numbers start over.
    reader_.reset();
    ++file_;
  }
  return false;
}

bool LoadCandles(const std::vector<std::string>& paths, std::optional<int64_t> fromMs,
                 std::optional<int64_t> toMs, std::vector<sim::PathCandle>* candles,
                 DataSummary* summary, std::string* error) {
  CandleFiles files;
  if (!ScanCandles(paths, fromMs, toMs, &files, summary, error)) return false;
  const size_t start = candles->size();
  CandleFileSource source(std::move(files));
  sim::PathCandle c;
  while (source.Next(&c)) candles->push_back(c);
  // The count is compared with the scan's, which also finds a file that changed between the two
  // reads yet still parses.
  if (!source.Error().empty() || static_cast<int64_t>(candles->size() - start) != summary->rows) {
    *error = source.Error().empty() ? "the market data changed while it was read" : source.Error();
    candles->resize(start);  // nothing half-read stays behind
    *summary = DataSummary{};
    return false;
  }
  return true;
}

std::optional<int64_t> ParseDateMs(std::string_view text) {
  // Digits alone are milliseconds, not a year: "2024" means 2024 ms after the start of 1970.
  if (AllDigits(text)) return ParseCount(text);
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Lengths of the date alone, with HH:MM, and with HH:MM:SS. This test must come before the
  // single characters are indexed below.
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
  // The month is tested before DaysInMonth is called, which would otherwise read outside its
  // table. A leap second, :60, is refused.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  int64_t days = DaysFromCivil(year, month, day);
  // 1970-01-02T01:00 gives day 1 and ((1 * 24 + 1) * 60 + 0) * 60000 = 90000000. days is 64 bits
  // wide, so the products are too.
  return ((days * 24 + hour) * 60 + minute) * 60000 + static_cast<int64_t>(second) * 1000;
}

std::string FormatTimeMs(int64_t ms) {
  // Rounds down for times before 1970 as well, so that the time within the day is not negative: -1
  // gives day -1 and 86399999 ms, printed as 1969-12-31T23:59:59.999Z.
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
  // The fraction appears only when it is not zero, so whole seconds stay short. The buffer can be
  // used again because its text was copied into out.
  if (millis != 0) {
    std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(millis));
    out += buffer;
  }
  return out + "Z";
}

}  // namespace backtest
