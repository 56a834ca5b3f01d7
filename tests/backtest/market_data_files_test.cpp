/*
 * Checks the candle loader and the date parser against data made on the spot. Kline and Klines
 * write CSV rows, MakeZip packs such text into an archive byte by byte, and the fixture stores the
 * results in a temporary folder of its own. Load then fills candles_, summary_ and error_, which
 * the tests compare with values worked out from the same start times. Accepted input comes first
 * (mixed time units, file order, gaps, archives, ranges), then a table of refused input, a load of
 * many rows, and the date parser alone.
 */
#include "backtest/market_data_files.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace backtest {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMinute = 60000;
// Both are whole-minute UTC times in ms: kDec31 is 1735689420000 and kJan1 is 1735689600000.
const int64_t kDec31 = *ParseDateMs("2024-12-31T23:57");  // three minutes before 2025
const int64_t kJan1 = *ParseDateMs("2025-01-01");

// One row of the exchange's kline dump; `micro` writes both times in us.
std::string Kline(int64_t openMs, int64_t intervalMs, bool micro,
                  const std::string& close = "101.5") {
  int64_t scale = micro ? 1000 : 1;
  // The close is the last unit before the next open: a minute from kJan1 closes at 1735689659999
  // in ms, or 1735689659999999 in us.
  int64_t closeTime = (openMs + intervalMs) * scale - 1;
  return std::to_string(openMs * scale) + ",100.00000000,102.00000000,99.50000000," + close +
         ",12.34500000," + std::to_string(closeTime) +
         ",1250.12345678,42,6.10000000,617.00000000,0\n";
}

// Each row opens one interval after the row before, so the text has no gaps; tests make a gap by
// joining separate calls.
std::string Klines(int64_t firstMs, int count, int64_t intervalMs = kMinute, bool micro = false) {
  std::string text;
  for (int i = 0; i < count; ++i) text += Kline(firstMs + i * intervalMs, intervalMs, micro);
  return text;
}

// Zip fields are little-endian. Put32 writes its low half first, so 0x04034b50 comes out as the
// bytes 50 4b 03 04, "PK" and then 3 and 4.
void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A one-member zip archive as the data dumps are: method 8 (deflate) or 0 (stored).
std::string MakeZip(const std::string& member, const std::string& content, int method) {
  std::string packed;
  if (method == 8) {
    z_stream z{};
    // Negative window bits give a raw deflate stream; a zip member carries no zlib header or
    // trailer.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    // deflateBound is the worst-case size, so a single deflate call with Z_FINISH can reach
    // Z_STREAM_END. The buffer is cut to the bytes really written afterwards.
    packed.resize(deflateBound(&z, content.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
  } else {
    packed = content;
  }
  // The checksum covers the uncompressed content, for both methods.
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  // The run of fields that the local header and the central directory entry have in common, in the
  // same order. The central entry puts one more 16-bit field before it, which moves the method
  // from offset 8 to offset 10.
  auto common = [&](std::string* out) {
    Put16(out, 20);  // version needed
    Put16(out, 0);   // flags
    Put16(out, static_cast<uint32_t>(method));
    Put16(out, 0);     // time
    Put16(out, 0x21);  // date
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(packed.size()));
    Put32(out, static_cast<uint32_t>(content.size()));
    Put16(out, static_cast<uint32_t>(member.size()));
    Put16(out, 0);  // extra
  };
  std::string zip;
  Put32(&zip, 0x04034b50);
  common(&zip);
  zip += member;
  zip += packed;
  // The directory starts right after the member's data; the end record has to give this offset and
  // the directory's size.
  size_t central = zip.size();
  Put32(&zip, 0x02014b50);
  Put16(&zip, 20);  // version made by
  common(&zip);
  Put16(&zip, 0);  // comment
  Put16(&zip, 0);  // disk
  Put16(&zip, 0);  // internal attributes
  Put32(&zip, 0);  // external attributes
  // Zero because the one member starts at the first byte of the archive.
  Put32(&zip, 0);  // local header offset
  zip += member;
  size_t centralSize = zip.size() - central;
  // End record: two disk numbers, the entry count for this disk and in total, the directory's size
  // and offset, and an empty comment.
  Put32(&zip, 0x06054b50);
  Put16(&zip, 0);
  Put16(&zip, 0);
  Put16(&zip, 1);
  Put16(&zip, 1);
  Put32(&zip, static_cast<uint32_t>(centralSize));
  Put32(&zip, static_cast<uint32_t>(central));
  Put16(&zip, 0);
  return zip;
}

class MarketDataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folder. Leftovers of an earlier process with the same id are removed before use.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("vantrel_md_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    // Lets a name carry a subfolder, such as "path/prices.csv".
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  bool Load(const std::vector<std::string>& paths, std::optional<int64_t> from = std::nullopt,
            std::optional<int64_t> to = std::nullopt) {
    // Emptied here so that what a test sees afterwards comes from this call and not from an
    // earlier Load in the same test.
    candles_.clear();
    error_.clear();
    return LoadCandles(paths, from, to, &candles_, &summary_, &error_);
  }

  std::vector<int64_t> OpenTimes() const {
    std::vector<int64_t> times;
    times.reserve(candles_.size());
    for (const auto& c : candles_) times.push_back(c.openTime);
    return times;
  }

  fs::path dir_;
  std::vector<sim::PathCandle> candles_;
  DataSummary summary_;
  std::string error_;
};

TEST_F(MarketDataFilesTest, MillisecondRowsOf2024ContinueIntoMicrosecondRowsOf2025) {
  // The premise of the test: the December file's third row ends exactly where January starts, so
  // zero gaps is the right answer below.
  ASSERT_EQ(kJan1, kDec31 + 3 * kMinute);
  Write("BTCUSDT-1m-2024-12.csv", Klines(kDec31, 3));
  Write("BTCUSDT-1m-2025-01.csv", Klines(kJan1, 3, kMinute, /*micro=*/true));
  ASSERT_TRUE(Load({dir_.string()})) << error_;
  std::vector<int64_t> expected(6);
  for (int i = 0; i < 6; ++i) expected[static_cast<size_t>(i)] = kDec31 + i * kMinute;
  EXPECT_EQ(OpenTimes(), expected);
  EXPECT_EQ(summary_.files, 2);
  EXPECT_EQ(summary_.rows, 6);
  EXPECT_EQ(summary_.intervalMs, kMinute);
  EXPECT_EQ(summary_.gaps, 0);
  EXPECT_EQ(summary_.firstOpenMs, kDec31);
  EXPECT_EQ(summary_.lastOpenMs, kJan1 + 2 * kMinute);
  // Index 3 is the first row from the microsecond file, so its prices and volume are checked as
  // well as its time.
  EXPECT_EQ(candles_[3].close, *sim::Decimal::Parse("101.5"));
  EXPECT_EQ(candles_[3].volume, *sim::Decimal::Parse("12.345"));

  // The boundary itself, per row: below 1e14 is ms, from 1e14 on us.
  std::vector<sim::PathCandle> rows;
  FileCandles info;
  std::string error;
  // Each row gets a parse call of its own. The second one is far earlier in time once converted,
  // and would be refused as out of order if both stood in one text. The calls append, hence two
  // rows afterwards.
  for (const char* row : {"99999999999999,1,1,1,1\n", "100000000000000,1,1,1,1\n"})
    ASSERT_TRUE(ParseCandleText(row, "edge.csv", std::nullopt, std::nullopt, &rows, &info, &error))
        << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].openTime, 99999999999999);  // year 5138 in ms
  EXPECT_EQ(rows[1].openTime, 100000000000);    // 1973-03-03 in us
  // Also within one file; a us row at the ms row's time is an overlap.
  rows.clear();
  // The first row is 23:59 on 31 December in ms, the second is midnight in us, one minute later.
  ASSERT_TRUE(ParseCandleText("1735689540000,1,1,1,1\n1735689600000000,1,1,1,1\n", "mixed.csv",
                              std::nullopt, std::nullopt, &rows, &info, &error))
      << error;
  EXPECT_EQ(rows[1].openTime, kJan1);
  EXPECT_FALSE(ParseCandleText("1735689600000,1,1,1,1\n1735689600000000,1,1,1,1\n", "same.csv",
                               std::nullopt, std::nullopt, &rows, &info, &error));
  EXPECT_NE(error.find("same.csv line 2: open time 2025-01-01T00:00:00Z is not after"),
            std::string::npos)
      << error;
}

TEST_F(MarketDataFilesTest, FilesAreReadInTimeOrderWhateverTheirNamesAndOrder) {
  // "a" holds the latest minutes, "c" the earliest.
  std::string a = Write("a.csv", Klines(kJan1 + 20 * kMinute, 5));
  std::string b = Write("b.csv", Klines(kJan1 + 10 * kMinute, 10));
  std::string c = Write("c.csv", Klines(kJan1, 10));
  // The files are given latest first, then mixed, then as their folder. All three must yield c's
  // minutes 0 to 9, b's 10 to 19 and a's 20 to 24: 25 rows without a gap.
  for (const auto& paths : std::vector<std::vector<std::string>>{{a, b, c}, {b, c, a}, {dir_}}) {
    ASSERT_TRUE(Load(paths)) << error_;
    ASSERT_EQ(candles_.size(), 25u);
    for (size_t i = 0; i < candles_.size(); ++i)
      EXPECT_EQ(candles_[i].openTime, kJan1 + static_cast<int64_t>(i) * kMinute);
    EXPECT_EQ(summary_.files, 3);
    EXPECT_EQ(summary_.gaps, 0);
  }
}

TEST_F(MarketDataFilesTest, GapsAreCountedWithTheLongestLength) {
  // 1s klines: seconds 0..4, then 10..11 (5 s missing), then 14 (2 s missing).
  std::string text =
      Klines(kJan1, 5, 1000) + Klines(kJan1 + 10000, 2, 1000) + Klines(kJan1 + 14000, 1, 1000);
  Write("BTCUSDT-1s-2025-01-01.csv", text);
  ASSERT_TRUE(Load({dir_.string()})) << error_;
  EXPECT_EQ(summary_.rows, 8);
  EXPECT_EQ(summary_.intervalMs, 1000);
  EXPECT_EQ(summary_.gaps, 2);
  // A gap runs from the open time that was due to the one that came: second 5 was due after second
  // 4, second 10 came, so 5000 ms.
  EXPECT_EQ(summary_.longestGapMs, 5000);

  // The sim's format has no close time: the most common step is the interval.
  Write("path/prices.csv",
        "openTime,open,high,low,close,volume\n"
        "1767225600000,30000.00,30033.71,29970.34,30021.65,4.2792\n"
        "1767225660000,30021.65,30041.76,30006.24,30035.35,3.3656\n"
        "1767225720000,30035.35,30041.76,30006.24,30035.35\n"
        "1767226020000,30035.35,30041.76,30006.24,30035.35,0\n");
  ASSERT_TRUE(Load({Path("path")})) << error_;
  EXPECT_EQ(summary_.rows, 4);
  EXPECT_EQ(summary_.intervalMs, kMinute);
  EXPECT_EQ(summary_.gaps, 1);
  // The steps are 60000, 60000 and 300000 ms. The most common one is the interval, and the last
  // step exceeds it by 240000 ms, or four minutes.
  EXPECT_EQ(summary_.longestGapMs, 4 * kMinute);
  // The third row stops after the close price; a missing volume reads as zero and is no error.
  EXPECT_EQ(candles_[2].volume, sim::Decimal());
}

TEST_F(MarketDataFilesTest, AZipReadsTheSameCandlesAsItsCsv) {
  // The header line ends in CRLF and the rows in LF, so both line ends occur in one text.
  std::string csv =
      "open_time,open,high,low,close,volume,close_time,quote_volume,count,"
      "taker_buy_volume,taker_buy_quote_volume,ignore\r\n" +
      Klines(kJan1, 300, kMinute, true);
  std::string plain = Write("plain/BTCUSDT-1m-2025-01.csv", csv);
  std::string deflated =
      Write("deflated/BTCUSDT-1m-2025-01.zip", MakeZip("BTCUSDT-1m-2025-01.csv", csv, 8));
  std::string stored =
      Write("stored/BTCUSDT-1m-2025-01.zip", MakeZip("BTCUSDT-1m-2025-01.csv", csv, 0));
  ASSERT_LT(fs::file_size(deflated), csv.size() / 4);  // really compressed
  ASSERT_TRUE(Load({plain})) << error_;
  // Copied because the next Load empties candles_.
  std::vector<sim::PathCandle> expected = candles_;
  ASSERT_EQ(expected.size(), 300u);
  // Zipped from a pipe: the only member, whatever its name.
  std::string piped = Write("piped.zip", MakeZip("-", csv, 8));
  // Two archives named directly, one found through its folder, and one whose member has no .csv
  // name.
  for (const std::string& zip : {deflated, stored, Path("deflated"), piped}) {
    ASSERT_TRUE(Load({zip})) << zip << ": " << error_;
    ASSERT_EQ(candles_.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(candles_[i].openTime, expected[i].openTime);
      EXPECT_EQ(candles_[i].open, expected[i].open);
      EXPECT_EQ(candles_[i].high, expected[i].high);
      EXPECT_EQ(candles_[i].low, expected[i].low);
      EXPECT_EQ(candles_[i].close, expected[i].close);
      EXPECT_EQ(candles_[i].volume, expected[i].volume);
    }
  }
}

TEST_F(MarketDataFilesTest, FromAndToKeepOpenTimesInTheHalfOpenRange) {
  Write("a.csv", Klines(kJan1, 10));
  ASSERT_TRUE(Load({dir_.string()}, kJan1 + 2 * kMinute, kJan1 + 5 * kMinute)) << error_;
  // The start bound is included and the end bound is not: from minute 2 to minute 5 leaves minutes
  // 2, 3 and 4.
  EXPECT_EQ(OpenTimes(),
            (std::vector<int64_t>{kJan1 + 2 * kMinute, kJan1 + 3 * kMinute, kJan1 + 4 * kMinute}));
  EXPECT_EQ(summary_.rows, 3);
  EXPECT_EQ(summary_.firstOpenMs, kJan1 + 2 * kMinute);
  EXPECT_EQ(summary_.lastOpenMs, kJan1 + 4 * kMinute);
  // A bound between open times, and only one bound.
  ASSERT_TRUE(Load({dir_.string()}, kJan1 + 8 * kMinute + 1, std::nullopt)) << error_;
  // The bound lies 1 ms past minute 8, which drops that row and leaves minute 9 alone.
  EXPECT_EQ(OpenTimes(), (std::vector<int64_t>{kJan1 + 9 * kMinute}));
  EXPECT_EQ(summary_.intervalMs, kMinute);  // from the close time, one candle is enough
  // One millisecond past the first open time is enough to keep that row; a bound of kJan1 itself
  // would exclude it.
  ASSERT_TRUE(Load({dir_.string()}, std::nullopt, kJan1 + 1)) << error_;
  EXPECT_EQ(OpenTimes(), (std::vector<int64_t>{kJan1}));
  // Nothing in range.
  EXPECT_FALSE(Load({dir_.string()}, kJan1 + 10 * kMinute, std::nullopt));
  // The message prints the bound that was given and the word "end" for the open side.
  EXPECT_NE(error_.find("no candles in [2025-01-01T00:10:00Z, end)"), std::string::npos) << error_;
  EXPECT_TRUE(candles_.empty());
  // Rows outside the range are checked all the same.
  Write("b.csv", Klines(kJan1 + 10 * kMinute, 2) + "1735690800000,1,2,3\n");
  // The range covers a.csv's first minute alone, yet the short row in b.csv, twenty minutes in,
  // still fails the load.
  EXPECT_FALSE(Load({dir_.string()}, kJan1, kJan1 + kMinute));
  EXPECT_NE(error_.find("b.csv line 3: 4 columns"), std::string::npos) << error_;
  EXPECT_TRUE(candles_.empty());
}

TEST_F(MarketDataFilesTest, UnusableDataIsRefusedNamingTheFileAndLine) {
  const std::string good = Klines(kJan1, 3);
  std::string zip = MakeZip("x.csv", good, 0);
  std::string badCrc = zip;
  // Works because method 0 leaves the text readable inside the archive.
  badCrc[badCrc.find("100.0")] = '2';  // stored data changed under its CRC
  std::string bzip2 = zip;             // method 12 in the central directory
  // Offset 10 skips the signature (4 bytes), the version made by, the version needed and the flags
  // (2 each). The local header still says method 0, so the expected error shows that the
  // directory's value is the one used.
  bzip2[bzip2.find("PK\x01\x02") + 10] = 12;
  // Cutting this archive to half its length loses the end record, which sits in its last bytes.
  std::string deflated = MakeZip("x.csv", Klines(kJan1, 200), 8);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<std::string> paths;                          // relative; empty: the folder
    std::vector<std::string> expect;                         // pieces of the error
  };
  const std::vector<Case> cases = {
      {"non-numeric price",
       {{"bad.csv", good + "1735689780000,abc,1,1,1,0,1735689839999,0,0,0,0,0\n"}},
       {},
       {"bad.csv line 4: ", "open price \"abc\""}},
      {"column count",
       {{"bad.csv", Kline(kJan1, kMinute, false) + "1735689660000,1,1,1\n"}},
       {},
       {"bad.csv line 2: 4 columns"}},
      {"high below low",
       {{"bad.csv", "1735689600000,5,4,6,5\n"}},
       {},
       {"bad.csv line 1: high is below low"}},
      {"zero price", {{"bad.csv", "t,o,h,l,c\n1735689600000,0,1,1,1\n"}}, {}, {"bad.csv line 2"}},
      {"bad open time",
       {{"bad.csv", "1735689600000,1,1,1,1\n\n1735689660000x,1,1,1,1\n"}},
       {},
       {"bad.csv line 3: bad open time"}},
      {"broken first row",
       {{"bad.csv", "1735689600000x,1,1,1,1\n1735689660000,1,1,1,1\n"}},
       {},
       {"bad.csv line 1: bad open time"}},
      {"us open time not whole ms",
       {{"bad.csv", "1735689600000001,1,1,1,1\n"}},
       {},
       {"bad.csv line 1: bad open time"}},
      {"close before open",
       {{"bad.csv", "1735689600000,1,1,1,1,1,1735689599999,0,0,0,0,0\n"}},
       {},
       {"bad.csv line 1: close time is before open time"}},
      {"rows descend",
       {{"bad.csv", Klines(kJan1, 2) + Kline(kJan1, kMinute, false)}},
       {},
       {"bad.csv line 3: ", "not after the one on line 2"}},
      {"overlap across files",
       {{"a.csv", Klines(kJan1, 10)}, {"b.csv", Klines(kJan1 + 9 * kMinute, 2, kMinute, true)}},
       {},
       {"b.csv line 1: open time 2025-01-01T00:09:00Z overlaps ", "a.csv (up to line 10"}},
      {"same file twice", {{"a.csv", good}}, {"a.csv", "a.csv"}, {"a.csv line 1: ", "overlaps"}},
      {"corrupt CRC", {{"x.zip", badCrc}}, {}, {"x.zip: x.csv: CRC mismatch"}},
      {"truncated zip",
       {{"x.zip", deflated.substr(0, deflated.size() / 2)}},
       {},
       {"x.zip: truncated zip archive"}},
      {"unsupported method",
       {{"x.zip", bzip2}},
       {},
       {"x.zip: x.csv: compression method 12 is not supported"}},
      {"not a zip", {{"x.zip", good}}, {}, {"x.zip: not a zip archive"}},
      {"bad row inside a zip",
       {{"x.zip", MakeZip("x.csv", good + "1,2\n", 8)}},
       {},
       {"x.zip (x.csv) line 4: 2 columns"}},
      {"empty file", {{"empty.csv", ""}}, {}, {"empty.csv: holds no candles"}},
      {"header only", {{"h.csv", "openTime,open,high,low,close\n"}}, {}, {"h.csv: holds no"}},
      {"empty folder", {}, {}, {"folder holds no .csv or .zip files"}},
      {"folder without data files",
       {{"x.zip.CHECKSUM", "abc  x.zip\n"}},
       {},
       {"folder holds no .csv or .zip files"}},
      {"missing file", {}, {"nope.csv"}, {"nope.csv: no such file or folder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path folder = dir_ / "case";
    // Most cases load the whole folder, so a file left by the case before would change the result.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : c.files) Write("case/" + name, bytes);
    std::vector<std::string> paths;
    for (const auto& p : c.paths) paths.push_back((folder / p).string());
    if (paths.empty()) paths.push_back(folder.string());
    candles_ = {sim::PathCandle{}};  // what was there before stays, alone
    error_.clear();
    // Called directly because Load would empty candles_ first. The one candle put there must still
    // be alone afterwards: a failed load neither adds nor removes candles.
    EXPECT_FALSE(LoadCandles(paths, std::nullopt, std::nullopt, &candles_, &summary_, &error_));
    EXPECT_EQ(candles_.size(), 1u);
    EXPECT_EQ(summary_.rows, 0);
    for (const std::string& piece : c.expect)
      EXPECT_NE(error_.find(piece), std::string::npos)
          << "error: " << error_ << "\nwant: " << piece;
    // Applies to cases that load the folder and whose first file is a CSV. Joining an empty name
    // adds the trailing separator, so the error must hold the folder as the start of a longer
    // path.
    if (!c.files.empty() && c.paths.empty() &&
        c.files.front().first.find(".csv") != std::string::npos) {
      EXPECT_NE(error_.find((folder / "").string()), std::string::npos) << error_;  // the full path
    }
  }
}

TEST_F(MarketDataFilesTest, MonthsOfMinuteCandlesLoad) {
  // Two 30-day months of 1m candles, the second zipped and named to sort
  // first, 90 minutes apart. Each is read a piece at a time (1 MiB of text,
  // 64 KiB inflated), so rows run across the pieces' ends. (A year, 525,600
  // rows, half of them zipped, loads in about 0.5 s in a Release build; this
  // sanitizer build is some 20 times slower, so the test keeps to two months.)
  const int64_t start = *ParseDateMs("2024-01-01");
  // 30 days of 1440 minutes.
  const int perFile = 43200;
  const int64_t gap = 90 * kMinute;
  std::vector<sim::PathCandle> expected;
  for (int month = 0; month < 2; ++month) {
    // The second month starts 43,200 minutes plus the 90-minute gap after the first.
    std::string csv = Klines(start + int64_t{month} * (perFile * kMinute + gap), perFile);
    std::string name = "BTCUSDT-1m-2024-0" + std::to_string(month + 1) + ".csv";
    Write("months/" + std::string(month ? "a-" : "b-") + name + (month ? ".zip" : ""),
          month ? MakeZip(name, csv, 8) : csv);
    FileCandles info;
    // The reference: each month parsed from one string in memory, with expected growing from call
    // to call. The load below reads the same rows from files in pieces and has to agree with it.
    ASSERT_TRUE(ParseCandleText(csv, name, std::nullopt, std::nullopt, &expected, &info, &error_));
  }
  ASSERT_TRUE(Load({Path("months")})) << error_;
  EXPECT_EQ(summary_.rows, 2 * perFile);
  EXPECT_EQ(summary_.files, 2);
  EXPECT_EQ(summary_.gaps, 1);
  EXPECT_EQ(summary_.longestGapMs, gap);
  EXPECT_EQ(summary_.intervalMs, kMinute);
  // From the first row to the last there are 86,399 one-minute steps, and the gap comes on top.
  EXPECT_EQ(summary_.lastOpenMs, start + (2 * perFile - 1) * kMinute + gap);
  ASSERT_EQ(candles_.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // ASSERT stops at the first difference; a shift by one row would otherwise print a failure for
    // tens of thousands of rows.
    ASSERT_EQ(candles_[i].openTime, expected[i].openTime) << i;
    ASSERT_EQ(candles_[i].close, expected[i].close) << i;
    ASSERT_EQ(candles_[i].volume, expected[i].volume) << i;
  }
  EXPECT_EQ(summary_.firstOpen, expected.front().open);
  EXPECT_EQ(summary_.lastClose, expected.back().close);
}

TEST(ParseDateMsTest, AcceptsDatesTimesAndMilliseconds) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // 2024 has a 29 February, 2023 has none, and neither has 2100, a century year not divisible by
  // 400. Text of digits alone is taken as milliseconds, so "0" is the epoch, while twenty nines do
  // not fit in 64 bits and are refused. Hours, minutes and seconds stop at 23, 59 and 59, and a
  // time needs at least its minutes.
  const std::vector<Case> cases = {
      {"1970-01-01", 0},
      {"2024-01-01", 1704067200000},
      {"2025-01-01", 1735689600000},
      {"2024-02-29", 1709164800000},
      {"2024-12-31T23:59", 1735689540000},
      {"2024-12-31T23:59:59", 1735689599000},
      {"2024-12-31 23:59:59Z", 1735689599000},
      {"2000-03-01T00:00:01", 951868801000},
      {"1735689600000", 1735689600000},
      {"0", 0},
      {"2023-02-29", std::nullopt},
      {"2100-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-01-01T24:00", std::nullopt},
      {"2024-01-01T12:60", std::nullopt},
      {"2024-01-01T12:00:60", std::nullopt},
      {"2024-01-01T12", std::nullopt},
      {"2024-1-01", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"2024-01-01x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDateMs(c.text), c.ms) << "\"" << c.text << "\"";
  // Milliseconds are printed when they are not zero: 123 appears as ".123", while a whole second
  // has no fraction.
  EXPECT_EQ(FormatTimeMs(1735689599000), "2024-12-31T23:59:59Z");
  EXPECT_EQ(FormatTimeMs(1735689599123), "2024-12-31T23:59:59.123Z");
}

}  // namespace
}  // namespace backtest
