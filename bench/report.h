// Pairs benchmark results and prints them as ratio tables.
//
// Every measured operation is a benchmark of its own; a Row names two of them, the
// subject (a plug-in member called through the stand-in host) and its baseline (the
// same work by a direct library call), and the table shows both speeds and the
// ratio of their times. Rows may compare a member against any baseline, so a second
// library (libdeflate, say) is one more baseline benchmark and one more row.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// How a section shows speed.
enum class Unit {
  Throughput,  // MB/s of uncompressed bytes (10^6 bytes per second)
  PerCall,     // microseconds per benchmark iteration (one call)
  PerByte,     // nanoseconds per byte: one call per byte
};

struct Row {
  std::string section;        // the table the row goes in
  std::string member;         // what the subject runs, e.g. "CompressZLibQTX level 6"
  std::string data;           // e.g. "alice29.txt (152,089 B)"
  std::string subject;        // benchmark name
  std::string baseline;       // benchmark name
  std::string baselineLabel;  // e.g. "compress2"
  double target = 0;          // highest allowed time ratio; 0: reported only
};

// Registers a benchmark that processes `bytes` uncompressed bytes per iteration.
// The name is also the key rows refer to. `fn` runs the whole timing loop.
template <typename Fn>
void Add(const std::string &name, std::uint64_t bytes, Fn &&fn);

void AddRow(Row row);

// A section's heading, its unit, and the text printed above its table. Sections
// print in the order they are first described.
void DescribeSection(const std::string &section, Unit unit, const std::string &text);

// Free-form Markdown printed after all tables (the memory report).
void AddTrailer(const std::string &markdown);

// Collects every run while printing the usual console output.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override;
  // Median CPU seconds per iteration of each benchmark; missing when it did not run.
  std::map<std::string, double> Medians() const;

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

// The whole report as Markdown: the machine, then one table per section, then the
// trailers. `missed` receives the rows whose ratio is above their target.
std::string Markdown(const Collector &results, const std::string &machine,
                     std::vector<std::string> *missed);

// Bytes per iteration of a registered benchmark.
std::uint64_t BytesOf(const std::string &name);
void RecordBytes(const std::string &name, std::uint64_t bytes);

template <typename Fn>
void Add(const std::string &name, std::uint64_t bytes, Fn &&fn) {
  RecordBytes(name, bytes);
  benchmark::RegisterBenchmark(name.c_str(), [fn, bytes](benchmark::State &state) {
    fn(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  });
}

// "152,089 B", "64 KiB", "16 MiB".
std::string SizeText(std::uint64_t bytes);
// "152,089"
std::string Grouped(std::uint64_t n);

}  // namespace bench
