// Paired benchmarks and the ratio tables they print.
//
// Every row of a table is one benchmark that runs two operations in alternation:
// the subject (a plug-in member called through the stand-in host) and its baseline
// (the same work by a direct library call), each in batches of a few milliseconds,
// timed in processor time, the order swapped every round. Both see the same caches
// and the same load on the machine, so their ratio holds steady on a busy machine
// where two separate benchmarks would drift apart. A subject may be paired with any
// number of baselines (zlib, zlib plus the member's fixed costs, libdeflate...),
// one row each.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// How a section shows speed.
enum class Unit {
  Throughput,  // MB/s of uncompressed bytes (10^6 bytes per second)
  PerCall,     // microseconds per operation (one call)
  PerByte,     // nanoseconds per byte: one call per byte
  NsPerCall,   // nanoseconds per call: `bytes` is the calls one operation makes
};

// One operation, run many times; and what builds it on the first run (making the
// host strings it needs, checking its result once). A builder that throws
// std::runtime_error marks the row as failed.
using Op = std::function<void()>;
using MakeOp = std::function<Op()>;

struct Row {
  std::string section;        // the table the row goes in
  std::string member;         // what the subject runs, e.g. "CompressZLibQTX level 6"
  std::string data;           // e.g. "alice29.txt (152,089 B)"
  std::string baselineLabel;  // e.g. "compress2"
  double target = 0;          // highest allowed time ratio; 0: reported only
};

// Registers a row: `bytes` is the uncompressed bytes one operation handles. Each
// builder runs once per program run, on first use, so a subject builder shared by
// several rows should cache what it makes.
void AddPair(const Row &row, std::uint64_t bytes, MakeOp subject, MakeOp baseline);

// A section's heading, its unit, and the text printed above its table. Sections
// print in the order they are first described.
void DescribeSection(const std::string &section, Unit unit, const std::string &text);

// Free-form Markdown printed after all tables (the memory report).
void AddTrailer(const std::string &markdown);

// Collects every run while printing the usual console output.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override;

  // From the repetition whose ratio is the median one (the lower of the middle two
  // for an even count).
  struct Result {
    double subject = 0;   // seconds per operation
    double baseline = 0;  // seconds per operation
    double ratio = 0;     // subject / baseline
  };
  // Rows that ran, by benchmark name.
  std::map<std::string, Result> Results() const;

 private:
  struct Sample {
    double subject, baseline;
  };
  std::map<std::string, std::vector<Sample>> samples_;
};

// The whole report as Markdown: the machine, then one table per section, then the
// trailers. `missed` receives the rows whose ratio is above their target.
std::string Markdown(const Collector &results, const std::string &machine,
                     std::vector<std::string> *missed);

// Which checksum code zlib's own inflate, deflate and gz layer run in the plug-in
// binary at `path`: the text the checksum route leaves in it
// (plugin/zlibchecksums/checksum_routes.c), e.g. "adler32 from 64, crc32 from 16,
// libdeflate 1.23"; empty for a binary without the route, whose zlib runs its own.
std::string ChecksumRoute(const std::string &path);

// "152,089 B", "64 KiB", "16 MiB".
std::string SizeText(std::uint64_t bytes);
// "152,089"
std::string Grouped(std::uint64_t n);

}  // namespace bench
