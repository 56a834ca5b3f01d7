/*
 * Expands swept keys into combinations, gives each its own folder and settings.ini, runs them as
 * child processes and ranks what they leave behind. RunSweep and WriteSweepPlan both start with
 * PrepareRuns and take command lines from CommandOf; the first polls its children until none is
 * left, the second prints the commands. MergeRuns enters later, with folders that already hold a
 * result.json, and meets RunSweep in WriteSummary. Within RunSweep one index ties a combination,
 * its Run, its Row and its folder number together, so those lists must stay in the same order
 * until the summary sorts.
 */
#include "backtest/sweep.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace backtest {

namespace fs = std::filesystem;

namespace {

// Returns a view into s, so the text behind s must outlive the result. A trailing '\r' goes too,
// but '\n' does not.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read \"" + path + "\"");
  std::ostringstream text;
  // An empty file inserts nothing and merely sets text's failbit, so the result is an empty string
  // rather than an error.
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing first flushes the buffer, so a full disk shows up in the check below instead of being
  // lost in the destructor.
  out.close();
  if (!out) throw std::runtime_error("Cannot write \"" + path + "\"");
}

}  // namespace

std::vector<SweepAxis> ParseSweepAxes(const std::vector<std::string>& args) {
  std::vector<SweepAxis> axes;
  std::set<std::string> seen;
  for (const std::string& arg : args) {
    // The first '=' splits the argument, so a value may itself contain '='.
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      throw std::invalid_argument("--sweep " + arg + ": expected KEY=V1,V2,...");
    }
    SweepAxis axis{std::string(Trim(std::string_view(arg).substr(0, eq))), {}};
    if (axis.key.empty()) throw std::invalid_argument("--sweep " + arg + ": the key is empty");
    // The bot reads keys case-insensitively, so OPEN_ORDERS and open_orders are one key.
    if (!seen.insert(Lower(axis.key)).second) {
      throw std::invalid_argument("--sweep " + axis.key + " is given twice");
    }
    std::string_view rest = std::string_view(arg).substr(eq + 1);
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view value = Trim(rest.substr(0, comma));
      // Catches "A=", "A=1," and "A=1,,2" alike. Each axis therefore leaves here with at least one
      // value, which Combinations relies on.
      if (value.empty()) {
        throw std::invalid_argument("--sweep " + arg + ": empty value for " + axis.key);
      }
      axis.values.emplace_back(value);
      // Must come before remove_prefix: npos + 1 wraps to 0, and the loop would read the last
      // value forever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    axes.push_back(std::move(axis));
  }
  return axes;
}

// Counts like an odometer, with one index per axis in at. For A=1,2 and B=x,y the indexes run 00,
// 01, 10, 11, giving 1x, 1y, 2x, 2y. Each axis must have a value, since index 0 is read without a
// check.
std::vector<Combination> Combinations(const std::vector<SweepAxis>& axes) {
  std::vector<Combination> out;
  // With no axes the carry loop below would never run, so it could never reach its return.
  if (axes.empty()) return out;
  std::vector<size_t> at(axes.size(), 0);
  while (true) {
    Combination c;
    for (size_t i = 0; i < axes.size(); ++i) c.push_back(axes[i].values[at[i]]);
    out.push_back(std::move(c));
    size_t i = axes.size();
    while (i > 0) {
      --i;
      // No wrap means the next combination is ready. A wrapped axis goes back to 0 and carries to
      // the one on its left; a carry out of axis 0 ends the count.
      if (++at[i] < axes[i].values.size()) break;
      at[i] = 0;
      if (i == 0) return out;
    }
  }
}

// Works in two passes over a private copy of the lines: the first records where each key occurs,
// the second checks those places and replaces the values. A key repeated within one section has
// each of its lines rewritten.
std::string RewriteSettings(std::string_view ini,
                            const std::vector<std::pair<std::string, std::string>>& values) {
  struct Hit {
    std::vector<size_t> lines;
    std::set<std::string> sections;
  };
  std::vector<std::string> lines;
  // Lines keep their own '\n', so joining them at the end gives back untouched lines byte for
  // byte, including a last line without a newline.
  for (size_t start = 0; start < ini.size();) {
    const size_t nl = ini.find('\n', start);
    const size_t end = nl == std::string_view::npos ? ini.size() : nl + 1;
    lines.emplace_back(ini.substr(start, end - start));
    start = end;
  }
  std::vector<Hit> hits(values.size());
  // Stays empty until the first header, so keys above it count as a section of their own.
  std::string section;
  for (size_t n = 0; n < lines.size(); ++n) {
    // The line still ends in '\n', which Trim leaves, so a blank line is skipped further down for
    // having no '='.
    const std::string_view line = Trim(lines[n]);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // For "[Main]" the bracket is at 5, so 4 characters are taken. Without a ']' the count is
      // npos - 1 and the rest of the line becomes the name.
      section = std::string(Trim(line.substr(1, line.find(']') - 1)));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, eq)));
    for (size_t i = 0; i < values.size(); ++i) {
      if (Lower(values[i].first) != key) continue;
      hits[i].lines.push_back(n);
      // Lowered, so [Bot] and [bot] count as one section.
      hits[i].sections.insert(Lower(section));
    }
  }
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& key = values[i].first;
    if (hits[i].lines.empty()) {
      throw std::invalid_argument("Swept key " + key + " is not in the settings file");
    }
    if (hits[i].sections.size() > 1) {
      throw std::invalid_argument("Swept key " + key +
                                  " is in more than one section of the settings file");
    }
    for (const size_t n : hits[i].lines) {
      std::string& line = lines[n];
      // Peels off "\n" or "\r\n" to put it back after the new value, so the file keeps its line
      // endings.
      std::string ending;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        ending.insert(ending.begin(), line.back());
        line.pop_back();
      }
      // Keeps the text through the first '=' and replaces the rest, spaces and any trailing remark
      // included: "Step = 5 ; x" set to 7 becomes "Step =7". The '=' is certain to be there,
      // because a line without one was never recorded as a hit.
      line = line.substr(0, line.find('=') + 1).append(values[i].second).append(ending);
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

namespace {

// One prepared run: its values in axis order, its folder, and the path of the settings.ini inside
// that folder.
struct Run {
  Combination values;
  std::string dir;
  std::string settings;
};

// Numbers from 1 and pads to the width of total, at least three digits, so names sort in
// combination order. Index 6 gives "007" of 12 runs and "0007" of 1500.
std::string RunFolderName(size_t index, size_t total) {
  const size_t width = std::max<size_t>(3, std::to_string(total).size());
  const std::string number = std::to_string(index + 1);
  return std::string(width > number.size() ? width - number.size() : 0, '0') + number;
}

// Writes every combination's settings before anything runs, so a bad key
// stops the sweep before the first run is spent.
std::vector<Run> PrepareRuns(const SweepOptions& options) {
  // Combinations returns nothing for no axes, which would otherwise pass for a sweep of zero runs.
  if (options.axes.empty()) throw std::invalid_argument("Nothing to sweep");
  const std::string base = ReadText(options.base_settings);
  const std::vector<Combination> combinations = Combinations(options.axes);
  std::vector<Run> runs;
  for (size_t i = 0; i < combinations.size(); ++i) {
    std::vector<std::pair<std::string, std::string>> values;
    for (size_t a = 0; a < options.axes.size(); ++a) {
      values.emplace_back(options.axes[a].key, combinations[i][a]);
    }
    std::string text;
    // Whether a key is accepted depends on the key and the base text, not on its value. A bad key
    // thus throws on the first combination, before a folder is created.
    try {
      text = RewriteSettings(base, values);
    } catch (const std::invalid_argument& e) {
      // RewriteSettings sees just the text, so the file's path is added to the message here.
      throw std::invalid_argument(std::string(e.what()) + " (" + options.base_settings + ")");
    }
    const fs::path dir = fs::path(options.out) / "runs" / RunFolderName(i, combinations.size());
    fs::create_directories(dir);
    const std::string settings = (dir / "settings.ini").string();
    WriteText(settings, text);
    // A result left from an earlier sweep into the same folder must not pass for this run's.
    fs::remove(dir / "result.json");
    runs.push_back({combinations[i], dir.string(), settings});
  }
  return runs;
}

// Both the sweep and the printed plan use this, so a planned command takes the same arguments as
// one started here.
std::vector<std::string> CommandOf(const SweepOptions& options, const Run& run) {
  std::vector<std::string> argv{options.executable};
  argv.insert(argv.end(), options.base_args.begin(), options.base_args.end());
  argv.insert(argv.end(), {"--settings", run.settings, "--out", run.dir, "--quiet"});
  return argv;
}

// Leaves plain words readable and puts others in single quotes. An empty word must be quoted or
// the shell would drop it. A quote inside closes the string, adds an escaped quote and reopens it:
// it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_./=:,+@%", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The one platform-bound step: starts argv[0] with its output in log.
// Returns the process id, or -1 with the reason in error.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& log,
                   std::string& error) {
  // posix_spawn wants writable char pointers, hence the copy. The pointers in cargs point into
  // args, so args must not change before the call.
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  cargs.reserve(args.size() + 1);
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a child that reads standard input gets end of file instead of waiting
  // on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added, so this must follow the open of 1. Sharing one open file keeps
  // output and errors from overwriting each other in the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // The path is used as given, without a PATH search. The error comes back as the return value,
  // not in errno.
  const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = std::strerror(rc);
    return -1;
  }
  return pid;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles quotes inside:
// a"b becomes "a""b".
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (const char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// One line of the summary. An empty result marks a failed run; values must have one entry per
// axis, in axis order.
struct Row {
  Combination values;
  std::optional<SweptRun> result;
  std::string dir;
};

std::string Xml(const std::string& s) {
  std::string r;
  for (const char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// Six significant digits, so 1234567.8 is shown as 1.23457e+06.
std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// Accepts a string only if strtod consumes it to the end and the result is finite: "5" and "1e3"
// pass, while "5m", "nan" and "inf" do not.
std::optional<double> AsNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// Profit against the first swept key (one line per value of the second), or
// a bar per combination when there are more keys than a line chart can show.
std::string Chart(const std::vector<SweepAxis>& axes, const std::vector<Row>& rows) {
  // Zero axes happens when MergeRuns finds no differing setting; bars can still show the folders
  // side by side.
  const bool bars = axes.empty() || axes.size() > 2;
  const double width = 720, left = 80, right = axes.size() == 2 ? 170 : 20, top = 40;
  const double height = bars ? 520 : 420, bottom = bars ? 160 : 60;
  const double plotW = width - left - right, plotH = height - top - bottom;

  // Both ends start at 0, so the zero line is inside the plot even if the profits all have one
  // sign.
  double lo = 0, hi = 0;
  for (const Row& r : rows) {
    if (!r.result) continue;
    lo = std::min(lo, r.result->profit);
    hi = std::max(hi, r.result->profit);
  }
  // With no results, or profits of 0 throughout, the range would be empty and y would divide by
  // zero.
  if (hi - lo < 1e-12) hi = lo + 1;
  // SVG's y grows downwards, so hi maps to the top edge. In a line chart plotH is 320; with lo -50
  // and hi 150, y(0) is 40 + 320 * 150 / 200 = 280.
  auto y = [&](double p) { return top + plotH * (hi - p) / (hi - lo); };

  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  std::string title = "profit";
  if (!axes.empty()) {
    title += " by ";
    for (size_t a = 0; a < axes.size(); ++a) title += (a ? " / " : "") + axes[a].key;
  }
  svg << "<text x=\"" << width / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">"
      << Xml(title) << "</text>\n";
  for (int t = 0; t <= 4; ++t) {
    const double p = lo + (hi - lo) * t / 4;
    svg << "<line x1=\"" << left << "\" x2=\"" << left + plotW << "\" y1=\"" << y(p) << "\" y2=\""
        << y(p) << "\" stroke=\"#ddd\"/>\n"
        << "<text x=\"" << left - 6 << "\" y=\"" << y(p) + 4 << "\" text-anchor=\"end\">" << Num(p)
        << "</text>\n";
  }
  svg << "<line x1=\"" << left << "\" x2=\"" << left + plotW << "\" y1=\"" << y(0) << "\" y2=\""
      << y(0) << "\" stroke=\"#444\"/>\n";

  if (bars) {
    // Merging an empty list of folders leaves no rows, hence the floor of 1.
    const double slot = plotW / std::max<size_t>(rows.size(), 1);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const double cx = left + slot * (i + 0.5);
      std::string label;
      for (size_t a = 0; a < r.values.size(); ++a) label += (a ? " / " : "") + r.values[a];
      if (label.empty()) label = fs::path(r.dir).filename().string();
      if (r.result) {
        // A rect needs its upper edge and a height that is not negative. Taking the smaller y lets
        // a loss hang below the zero line and a profit stand on it.
        const double y0 = std::min(y(0), y(r.result->profit));
        svg << "<rect x=\"" << cx - slot * 0.35 << "\" y=\"" << y0 << "\" width=\"" << slot * 0.7
            << "\" height=\"" << std::abs(y(0) - y(r.result->profit)) << "\" fill=\""
            << (r.result->profit < 0 ? kColours[1] : kColours[0]) << "\"><title>"
            << Xml(label + ": " + Num(r.result->profit)) << "</title></rect>\n";
      } else {
        label += " (failed)";
      }
      const double ly = top + plotH + 12;
      svg << "<text x=\"" << cx << "\" y=\"" << ly
          << "\" text-anchor=\"end\" transform=\"rotate(-60 " << cx << " " << ly << ")\">"
          << Xml(label) << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
  }

  // x positions: by value when every value is a number, else in the order given.
  const std::vector<std::string>& xs = axes[0].values;
  bool numeric = true;
  double xmin = 0, xmax = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    const auto v = AsNumber(xs[i]);
    if (!v) numeric = false;
    if (v && (i == 0 || *v < xmin)) xmin = *v;
    if (v && (i == 0 || *v > xmax)) xmax = *v;
  }
  // Numeric values are spaced to scale: for 10, 20, 50 on a single axis they land at 100, 245 and
  // 680, where even spacing would put 20 at 390. Values that are equal as numbers, such as 5 and
  // 5.0, use their position instead, since the scale would divide by zero. A lone value is
  // centred.
  auto x = [&](const std::string& value) {
    const double pad = 20;
    if (numeric && xmax > xmin) {
      return left + pad + (plotW - 2 * pad) * (*AsNumber(value) - xmin) / (xmax - xmin);
    }
    const size_t at = std::find(xs.begin(), xs.end(), value) - xs.begin();
    return xs.size() < 2 ? left + plotW / 2
                         : left + pad + (plotW - 2 * pad) * at / double(xs.size() - 1);
  };
  for (const std::string& v : xs) {
    svg << "<text x=\"" << x(v) << "\" y=\"" << top + plotH + 18 << "\" text-anchor=\"middle\">"
        << Xml(v) << "</text>\n";
  }
  svg << "<text x=\"" << left + plotW / 2 << "\" y=\"" << height - 16
      << "\" text-anchor=\"middle\">" << Xml(axes[0].key) << "</text>\n";

  // A single axis gets one unnamed series, so the loop below serves both cases.
  const std::vector<std::string> series =
      axes.size() == 2 ? axes[1].values : std::vector<std::string>{""};
  for (size_t s = 0; s < series.size(); ++s) {
    const char* colour = kColours[s % std::size(kColours)];
    std::vector<std::pair<double, double>> points;
    for (const Row& r : rows) {
      // A failed run adds no point, and the line joins its neighbours directly.
      if (!r.result || (axes.size() == 2 && r.values[1] != series[s])) continue;
      points.emplace_back(x(r.values[0]), y(r.result->profit));
    }
    // Sorts by x, so the line runs left to right even if the values were given as 50,10,20.
    std::sort(points.begin(), points.end());
    svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\" points=\"";
    for (const auto& [px, py] : points) svg << px << "," << py << " ";
    svg << "\"/>\n";
    for (const auto& [px, py] : points) {
      svg << "<circle cx=\"" << px << "\" cy=\"" << py << "\" r=\"3\" fill=\"" << colour
          << "\"/>\n";
    }
    if (axes.size() == 2) {
      const double ly = top + 16 * s + 8;
      svg << "<rect x=\"" << width - right + 12 << "\" y=\"" << ly - 8
          << "\" width=\"10\" height=\"10\" fill=\"" << colour << "\"/>\n"
          << "<text x=\"" << width - right + 28 << "\" y=\"" << ly + 1 << "\">"
          << Xml(axes[1].key + "=" + series[s]) << "</text>\n";
    }
  }
  svg << "</svg>\n";
  return svg.str();
}

// sweep.csv (best profit first, failed runs last) and sweep.svg.
void WriteSummary(const std::string& out, const std::vector<SweepAxis>& axes,
                  std::vector<Row> rows) {
  fs::create_directories(out);
  // Drawn before the sort, so bars stay in the order the rows came in.
  WriteText((fs::path(out) / "sweep.svg").string(), Chart(axes, rows));
  // Stable, so failed runs and ties keep their incoming order. Profits 10, 90 over the limits, a
  // failed run and 40 come out as 40, 10, 90, failed.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Two failed runs must compare as equal; std::sort-style algorithms require a strict ordering.
    if (!a.result || !b.result) return a.result.has_value() && !b.result.has_value();
    // A profit the exchange's order limits would not have allowed is no profit.
    if (a.result->overOrderLimits != b.result->overOrderLimits) return !a.result->overOrderLimits;
    return a.result->profit > b.result->profit;
  });
  std::ostringstream csv;
  for (const SweepAxis& axis : axes) csv << CsvField(axis.key) << ",";
  // These names must match the order in which ReadRunResult fills figures: seven values from the
  // file, then the violation count.
  csv << "waves_closed,profit,ledger_profit,max_drawdown,max_capital,end_value,hold_value,"
         "violations,over_order_limits,out\n";
  for (const Row& r : rows) {
    for (const std::string& v : r.values) csv << CsvField(v) << ",";
    // ReadRunResult returns either eight figures or no result, so f stays in range. A failed run
    // gets empty fields to keep the columns aligned.
    for (size_t f = 0; f < 8; ++f) csv << (r.result ? CsvField(r.result->figures[f]) : "") << ",";
    csv << (r.result ? (r.result->overOrderLimits ? "yes" : "no") : "") << ",";
    csv << CsvField(r.dir) << "\n";
  }
  WriteText((fs::path(out) / "sweep.csv").string(), csv.str());
}

// One line on a terminal, redrawn in place (and each second, for the time);
// elsewhere a plain line each time a run finishes.
class Progress {
 public:
  Progress(bool quiet, int total)
      : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1), total_(total) {}

  void Update(int done, int running, int failed) {
    if (quiet_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool changed = done != done_ || running != running_ || failed != failed_;
    // A terminal skips a redraw if no count changed within the last second. Elsewhere only a
    // change in done prints, so the first call gives a 0/N line and later starts print nothing.
    if (terminal_ ? !changed && now - last_ < std::chrono::seconds(1) : done == done_) return;
    done_ = done;
    running_ = running;
    failed_ = failed;
    last_ = now;
    const long secs =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - start_).count());
    char line[128];
    // 3725 seconds print as 1:02:05.
    std::snprintf(line, sizeof line, "sweep: %d/%d done, %d running, %d failed, %ld:%02ld:%02ld",
                  done, total_, running, failed, secs / 3600, secs / 60 % 60, secs % 60);
    if (terminal_) {
      // Returns to the line's start and clears to its end, so a shorter text leaves no remnant of
      // a longer one.
      std::cerr << "\r" << line << "\033[K" << std::flush;
      shown_ = true;
    } else {
      std::cerr << line << "\n";
    }
  }

  // Does not look at quiet_, so failures are printed in quiet mode too. A line being redrawn is
  // cleared first, or the message would land on top of it.
  void Report(const std::string& message) {
    if (shown_) std::cerr << "\r\033[K";
    std::cerr << message << "\n";
    running_ = -1;  // a terminal's line is drawn again
  }

  void Finish() {
    if (shown_) std::cerr << "\n";
  }

 private:
  bool quiet_, terminal_, shown_ = false;
  // No real count is -1, so the first Update that is not quiet always prints.
  int total_, done_ = -1, running_ = -1, failed_ = -1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;
};

}  // namespace

// A missing key, a wrong type or a half-written file makes the JSON library throw, and each ends
// as "no result" rather than an error for the caller.
std::optional<SweptRun> ReadRunResult(const std::string& dir) {
  std::ifstream in(fs::path(dir) / "result.json");
  if (!in) return std::nullopt;
  try {
    const nlohmann::json j = nlohmann::json::parse(in);
    SweptRun r;
    r.profit = j.at("profit").get<double>();
    for (const char* key : {"waves_closed", "profit", "ledger_profit", "max_drawdown",
                            "max_capital", "end_value", "hold_value"}) {
      // Needed because dump would turn a null or a string into text just as readily as a number.
      if (!j.at(key).is_number()) return std::nullopt;
      r.figures.push_back(j.at(key).dump());
    }
    r.figures.push_back(std::to_string(j.at("violations").size()));
    // Results written before the order figures have none.
    if (j.contains("orders_placed"))
      r.overOrderLimits = j.at("orders_placed").at("over_limits").get<bool>();
    for (const auto& [key, value] : j.at("settings").items()) {
      // Strings lose their JSON quotes, so "5" and 5 compare as equal when MergeRuns looks for
      // differing settings.
      r.settings[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

SweepOutcome RunSweep(const SweepOptions& options) {
  const std::vector<Run> runs = PrepareRuns(options);
  unsigned jobs = options.jobs ? options.jobs : std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; with no slots the loop below
  // would never start anything.
  jobs = std::max(jobs, 1u);

  SweepOutcome outcome;
  outcome.total = static_cast<int>(runs.size());
  Progress progress(options.quiet, outcome.total);
  std::vector<std::pair<pid_t, size_t>> running;  // process, index into runs
  size_t next = 0;
  int done = 0;
  std::vector<Row> rows;
  rows.reserve(runs.size());
  for (const Run& run : runs) rows.push_back({run.values, std::nullopt, run.dir});

  // Counts and reports the failure; raising done is left to the caller.
  auto fail = [&](size_t i, const std::string& why) {
    ++outcome.failed;
    progress.Report("sweep: run " + runs[i].dir + " failed (" + why + "; log: " + runs[i].dir +
                    "/run.log)");
  };
  while (next < runs.size() || !running.empty()) {
    while (next < runs.size() && running.size() < jobs) {
      std::string error;
      const pid_t pid =
          StartProcess(CommandOf(options, runs[next]), runs[next].dir + "/run.log", error);
      // A run that could not start takes no slot, and its Row keeps the empty result that marks it
      // failed.
      if (pid < 0) {
        ++done;
        fail(next, "could not start " + options.executable + ": " + error);
      } else {
        running.emplace_back(pid, next);
      }
      ++next;
    }
    outcome.max_running = std::max(outcome.max_running, static_cast<int>(running.size()));
    progress.Update(done, static_cast<int>(running.size()), outcome.failed);

    bool reaped = false;
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      // Asks for each known process by id without blocking, so one slow run does not hold up
      // noticing the others.
      const pid_t got = ::waitpid(it->first, &status, WNOHANG);
      // Saved at once, because later calls may overwrite errno.
      const int err = errno;
      if (got == 0 || (got < 0 && err == EINTR)) {
        ++it;
        continue;
      }
      const size_t i = it->second;
      // The index is copied out above, since erase invalidates the iterator.
      it = running.erase(it);
      reaped = true;
      ++done;
      // Read before the status is judged; the branches below drop it again, so a result.json left
      // by a run that then crashed is not ranked.
      rows[i].result = ReadRunResult(runs[i].dir);
      if (got < 0) {
        // Without an exit status there is no telling how the run ended, so it counts as failed.
        fail(i, std::string("lost the process: ") + std::strerror(err));
        rows[i].result.reset();
      } else if (WIFSIGNALED(status)) {
        fail(i, "killed by signal " + std::to_string(WTERMSIG(status)));
        rows[i].result.reset();
      } else if (WEXITSTATUS(status) != 0) {
        fail(i, "exit status " + std::to_string(WEXITSTATUS(status)));
        rows[i].result.reset();
      } else if (!rows[i].result) {
        fail(i, "no readable result.json");
      }
    }
    // Sleeps only if nothing finished in this pass, so a freed slot is refilled without delay.
    if (!reaped && !running.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The last runs are reaped after that pass's Update, so the final count is shown here.
  progress.Update(done, 0, outcome.failed);
  progress.Finish();
  WriteSummary(options.out, options.axes, std::move(rows));
  // The summary is written even when runs failed; the status alone tells the caller.
  outcome.exit_status = outcome.failed ? 1 : 0;
  return outcome;
}

// Has the same effect on disk as the start of RunSweep, including the removal of old results. The
// commands carry no redirection, so they do not create a run.log.
int WriteSweepPlan(const SweepOptions& options, std::ostream& commands) {
  const std::vector<Run> runs = PrepareRuns(options);
  for (const Run& run : runs) {
    const std::vector<std::string> argv = CommandOf(options, run);
    for (size_t i = 0; i < argv.size(); ++i) commands << (i ? " " : "") << ShellQuote(argv[i]);
    commands << "\n";
  }
  return static_cast<int>(runs.size());
}

void MergeRuns(const std::vector<std::string>& dirs, const std::string& out) {
  std::vector<Row> rows;
  for (const std::string& dir : dirs) {
    auto result = ReadRunResult(dir);
    // One unreadable folder stops the merge before any output is written, unlike RunSweep, which
    // lists a failed run.
    if (!result) throw std::runtime_error("No readable result.json in " + dir);
    rows.push_back({{}, std::move(result), dir});
  }
  // A key swept is one whose value is not the same in every run (a key some
  // runs lack counts as differing).
  std::set<std::string> keys;
  for (const Row& r : rows) {
    for (const auto& [key, value] : r.result->settings) keys.insert(key);
  }
  std::vector<SweepAxis> axes;
  // Keys come from a set, so the axes are in alphabetical order, not the order of the original
  // sweep.
  for (const std::string& key : keys) {
    SweepAxis axis{key, {}};
    // Adds this key's value to each row and collects the distinct ones in folder order. With
    // settings A=1 B=5 and A=2 B=5, A becomes an axis and B is dropped.
    for (Row& r : rows) {
      const auto it = r.result->settings.find(key);
      const std::string value = it == r.result->settings.end() ? "" : it->second;
      r.values.push_back(value);
      if (std::find(axis.values.begin(), axis.values.end(), value) == axis.values.end()) {
        axis.values.push_back(value);
      }
    }
    if (axis.values.size() > 1) {
      axes.push_back(std::move(axis));
    } else {
      // Undoes the push above, so the rows' values stay lined up with axes.
      for (Row& r : rows) r.values.pop_back();
    }
  }
  WriteSummary(out, axes, std::move(rows));
}

}  // namespace backtest
