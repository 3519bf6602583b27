/*
 * Times pairs of operations against each other and turns the results into Markdown tables.
 * Sections, rows and trailers gather in function-local lists while the suites register. Each row
 * becomes a benchmark that alternates batches of both sides and publishes seconds per operation as
 * counters. Collector picks those counters up after each run, and Markdown joins them back to the
 * registered rows by benchmark name. Registration therefore has to come before the run, and
 * Markdown after it.
 */
#include "report.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace bench {
namespace {

struct Section {
  std::string name;
  Unit unit = Unit::Throughput;
  std::string text;
};

// A registered row with what the report needs later. `name` must equal the benchmark's name, since
// it is the key for finding the row's results.
struct Entry {
  Row row;
  std::uint64_t bytes;
  std::string name;  // the benchmark's
};

std::vector<Section> &Sections() {
  static std::vector<Section> sections;
  return sections;
}

std::vector<Entry> &Entries() {
  static std::vector<Entry> entries;
  return entries;
}

std::vector<std::string> &Trailers() {
  static std::vector<std::string> trailers;
  return trailers;
}

#ifdef _WIN32
// Wine counts a thread's processor time in 10 ms steps (Windows in 15.6 ms ones),
// coarser than a batch: the wall clock then, on the one processor the run is
// pinned to.
double ThreadSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
#else
// Processor time of this thread only, so time spent waiting while other processes run is not
// charged to either side.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
#endif

double TimeBatch(const Op &op, std::size_t count) {
  const double start = ThreadSeconds();
  for (std::size_t i = 0; i < count; ++i) op();
  return ThreadSeconds() - start;
}

// Long enough that the clock's own cost and resolution don't show, short enough
// that the two sides of a pair see the same state of the machine.
constexpr double kBatchSeconds = 0.002;

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A speed in the section's unit, with a precision that keeps three or so digits.
std::string Speed(Unit unit, double seconds, std::uint64_t bytes) {
  // No measured time or no byte count gives a dash, which also keeps the divisions below from
  // dividing by zero.
  if (seconds <= 0 || bytes == 0) return "—";
  switch (unit) {
    case Unit::Throughput: {
      // Decimal megabytes: 65,536 bytes in 0.0002 s are 327.68 MB/s, printed as 328.
      const double mbs = static_cast<double>(bytes) / seconds / 1e6;
      return Fixed(mbs, mbs < 10 ? 2 : mbs < 100 ? 1 : 0);
    }
    case Unit::PerCall: {
      const double us = seconds * 1e6;
      return Fixed(us, us < 10 ? 3 : us < 100 ? 2 : 1);
    }
    case Unit::PerByte:
    case Unit::NsPerCall: {
      // Both units divide by `bytes`, so a section in ns per call needs its rows registered with
      // the number of calls per operation in that parameter.
      const double ns = seconds * 1e9 / static_cast<double>(bytes);
      return Fixed(ns, ns < 10 ? 2 : 1);
    }
  }
  return {};
}

const char *UnitHeading(Unit unit) {
  switch (unit) {
    case Unit::Throughput:
      return "MB/s";
    case Unit::PerCall:
      return "µs/call";
    case Unit::PerByte:
      return "ns/byte";
    case Unit::NsPerCall:
      return "ns/call";
  }
  return "";
}

}  // namespace

// The name built here links the row to its samples. Two rows with the same member, data and
// baseline label would pool their samples and show the same result.
void AddPair(const Row &row, std::uint64_t bytes, MakeOp subject, MakeOp baseline) {
  const std::string name = row.member + " | " + row.data + " | vs " + row.baselineLabel;
  Entries().push_back({row, bytes, name});
  // The library may call the lambda below several times, for sizing and repetitions. The shared
  // pointers keep the operations between calls, so each side's setup runs once.
  auto subjectOp = std::make_shared<Op>();
  auto baselineOp = std::make_shared<Op>();
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
    try {
      if (!*subjectOp) *subjectOp = subject();
      if (!*baselineOp) *baselineOp = baseline();
    } catch (const std::exception &e) {
      // A failed setup skips this row only, and the report then leaves it out.
      state.SkipWithError(e.what());
      return;
    }
    const Op &s = *subjectOp;
    const Op &b = *baselineOp;
    // One of each first: warms both, and sizes the batches.
    const double once = std::max(TimeBatch(s, 1), 1e-9);
    TimeBatch(b, 1);
    // Both sides use the count derived from the subject, so their totals compare directly. A 3 µs
    // call gives 0.002 / 0.000003, rounded up to 667 calls, and a call of 2 ms or more runs alone.
    const auto count =
        static_cast<std::size_t>(once >= kBatchSeconds ? 1 : std::ceil(kBatchSeconds / once));
    double subjectSeconds = 0;
    double baselineSeconds = 0;
    bool subjectFirst = true;
    for (auto _ : state) {
      double t1 = 0;
      double t2 = 0;
      if (subjectFirst) {
        t1 = TimeBatch(s, count);
        t2 = TimeBatch(b, count);
      } else {
        t2 = TimeBatch(b, count);
        t1 = TimeBatch(s, count);
      }
      // Swapping the order each time keeps either side from always running on caches the other has
      // just filled.
      subjectFirst = !subjectFirst;
      subjectSeconds += t1;
      baselineSeconds += t2;
      // The library sees the time of both sides together, so its minimum time covers the pair, not
      // the subject alone.
      state.SetIterationTime(t1 + t2);
    }
    // Each iteration ran `count` operations per side, so this is the divisor for either total.
    const double ops = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.counters["subject_s"] = subjectSeconds / ops;
    state.counters["baseline_s"] = baselineSeconds / ops;
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
  })->UseManualTime();
}

// Describing a section again replaces its unit and text but keeps its place. The report follows
// the order of first description, and rows whose section was never described don't appear in it.
void DescribeSection(const std::string &section, Unit unit, const std::string &text) {
  for (Section &s : Sections()) {
    if (s.name == section) {
      s.unit = unit;
      s.text = text;
      return;
    }
  }
  Sections().push_back({section, unit, text});
}

void AddTrailer(const std::string &markdown) { Trailers().push_back(markdown); }

void Collector::ReportRuns(const std::vector<Run> &runs) {
  for (const Run &run : runs) {
    // Aggregates such as means are skipped, because Results picks its own median from the single
    // repetitions.
    if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
    const auto subject = run.counters.find("subject_s");
    const auto baseline = run.counters.find("baseline_s");
    if (subject == run.counters.end() || baseline == run.counters.end()) continue;
    // `function_name` is the registered name without the suffixes the library adds for options
    // such as manual time, so it matches Entry::name.
    samples_[run.run_name.function_name].push_back({subject->second.value, baseline->second.value});
  }
  ConsoleReporter::ReportRuns(runs);
}

std::map<std::string, Collector::Result> Collector::Results() const {
  std::map<std::string, Result> results;
  for (const auto &[name, runs] : samples_) {
    // The repetition with the median ratio, so that both speeds shown come from the
    // same pair of measurements and divide to the ratio shown.
    std::vector<Sample> sorted = runs;
    auto ratio = [](const Sample &s) { return s.baseline > 0 ? s.subject / s.baseline : 0; };
    std::sort(sorted.begin(), sorted.end(),
              [&](const Sample &a, const Sample &b) { return ratio(a) < ratio(b); });
    // Takes the lower middle for an even count: index 1 of 4, index 2 of 5. The list can't be
    // empty, as a name enters the map together with its first sample.
    const Sample &median = sorted[(sorted.size() - 1) / 2];
    results[name] = {median.subject, median.baseline, ratio(median)};
  }
  return results;
}

// Writes a table for each section that has results and appends to `missed` a line for each row
// over its target. `missed` may be null when only the text is wanted.
std::string Markdown(const Collector &results, const std::string &machine,
                     std::vector<std::string> *missed) {
  const std::map<std::string, Collector::Result> ran = results.Results();
  std::ostringstream out;
  out << machine << "\n";
  for (const Section &section : Sections()) {
    // Rows filtered out of this run, or failed, are left out.
    std::vector<const Entry *> rows;
    for (const Entry &e : Entries()) {
      if (e.row.section == section.name && ran.count(e.name) != 0) rows.push_back(&e);
    }
    if (rows.empty()) continue;
    const char *unit = UnitHeading(section.unit);
    out << "\n### " << section.name << "\n\n";
    if (!section.text.empty()) out << section.text << "\n\n";
    out << "| Member | Data | Plug-in " << unit << " | Against | " << unit
        << " | Ratio | Target |\n";
    out << "|---|---|---:|---|---:|---:|---:|\n";
    for (const Entry *e : rows) {
      const Row &row = e->row;
      const Collector::Result &r = ran.at(e->name);
      // A target of 0 means none, so such a row is never marked.
      const bool over = row.target > 0 && r.ratio > row.target;
      out << "| " << row.member << " | " << row.data << " | "
          << Speed(section.unit, r.subject, e->bytes) << " | " << row.baselineLabel << " | "
          << Speed(section.unit, r.baseline, e->bytes) << " | " << (over ? "**" : "")
          << Fixed(r.ratio, r.ratio < 10 ? 3 : 1) << (over ? "**" : "") << " | "
          << (row.target > 0 ? "≤ " + Fixed(row.target, 2) : "—") << " |\n";
      if (over && missed != nullptr) {
        missed->push_back(section.name + ": " + row.member + ", " + row.data + " against " +
                          row.baselineLabel + ": " + Fixed(r.ratio, 3) + " > " +
                          Fixed(row.target, 2));
      }
    }
  }
  for (const std::string &trailer : Trailers()) out << "\n" << trailer << "\n";
  return out.str();
}

// Searches the raw bytes of the binary for the text after a known prefix. Returns an empty string
// when the prefix is absent, and throws when the file can't be read or the text has no terminator
// within 200 bytes.
std::string ChecksumRoute(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::string binary{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The route's text is one C string; the prefix is checksum_routes.c's.
  const std::string prefix = "zlibqtx checksum route: ";
  const std::size_t at = binary.find(prefix);
  if (at == std::string::npos) return {};
  const std::size_t from = at + prefix.size();
  const std::size_t end = binary.find('\0', from);
  constexpr std::size_t kLongest = 200;
  if (end == std::string::npos || end - from > kLongest) {
    throw std::runtime_error(path + ": the checksum route's text is cut short");
  }
  return binary.substr(from, end - from);
}

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an insertion doesn't shift the positions still to come: 1234567
  // becomes 1234,567 and then 1,234,567.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string SizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  // A unit is used only when it divides the size exactly, largest first: 16,777,216 gives 16 MiB,
  // while 1536 falls through to 1,536 B.
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return Grouped(bytes) + " B";
}

}  // namespace bench
