#include "report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace bench {
namespace {

struct Section {
  std::string name;
  Unit unit = Unit::Throughput;
  std::string text;
};

std::vector<Section> &Sections() {
  static std::vector<Section> sections;
  return sections;
}

std::vector<Row> &Rows() {
  static std::vector<Row> rows;
  return rows;
}

std::vector<std::string> &Trailers() {
  static std::vector<std::string> trailers;
  return trailers;
}

std::map<std::string, std::uint64_t> &Bytes() {
  static std::map<std::string, std::uint64_t> bytes;
  return bytes;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A speed in the section's unit, with a precision that keeps three or so digits.
std::string Speed(Unit unit, double seconds, std::uint64_t bytes) {
  switch (unit) {
    case Unit::Throughput: {
      const double mbs = static_cast<double>(bytes) / seconds / 1e6;
      return Fixed(mbs, mbs < 10 ? 2 : mbs < 100 ? 1 : 0);
    }
    case Unit::PerCall: {
      const double us = seconds * 1e6;
      return Fixed(us, us < 10 ? 3 : us < 100 ? 2 : 1);
    }
    case Unit::PerByte: {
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
  }
  return "";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

void AddRow(Row row) { Rows().push_back(std::move(row)); }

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
    if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
    // Processor time of the process (user and system), not wall time: other load on
    // the machine preempts a run without counting against it.
    seconds_[run.run_name.function_name].push_back(run.cpu_accumulated_time /
                                                   static_cast<double>(run.iterations));
  }
  ConsoleReporter::ReportRuns(runs);
}

std::map<std::string, double> Collector::Medians() const {
  std::map<std::string, double> medians;
  for (const auto &[name, seconds] : seconds_) medians[name] = Median(seconds);
  return medians;
}

std::string Markdown(const Collector &results, const std::string &machine,
                     std::vector<std::string> *missed) {
  const std::map<std::string, double> medians = results.Medians();
  std::ostringstream out;
  out << machine << "\n";
  for (const Section &section : Sections()) {
    std::vector<const Row *> rows;
    // Rows whose benchmarks were filtered out of this run are left out.
    for (const Row &row : Rows()) {
      if (row.section == section.name &&
          (medians.count(row.subject) != 0 || medians.count(row.baseline) != 0)) {
        rows.push_back(&row);
      }
    }
    if (rows.empty()) continue;
    const char *unit = UnitHeading(section.unit);
    out << "\n### " << section.name << "\n\n";
    if (!section.text.empty()) out << section.text << "\n\n";
    out << "| Member | Data | Plug-in " << unit << " | Against | " << unit
        << " | Ratio | Target |\n";
    out << "|---|---|---:|---|---:|---:|---:|\n";
    for (const Row *row : rows) {
      const auto subject = medians.find(row->subject);
      const auto baseline = medians.find(row->baseline);
      out << "| " << row->member << " | " << row->data << " | ";
      const bool haveSubject = subject != medians.end();
      const bool haveBaseline = baseline != medians.end();
      out << (haveSubject ? Speed(section.unit, subject->second, BytesOf(row->subject)) : "—");
      out << " | " << row->baselineLabel << " | ";
      out << (haveBaseline ? Speed(section.unit, baseline->second, BytesOf(row->baseline)) : "—");
      out << " | ";
      if (haveSubject && haveBaseline) {
        // Time ratio, per byte, so rows whose two sides differ in size still compare.
        const double ratio = (subject->second / static_cast<double>(BytesOf(row->subject))) /
                             (baseline->second / static_cast<double>(BytesOf(row->baseline)));
        const bool over = row->target > 0 && ratio > row->target;
        out << (over ? "**" : "") << Fixed(ratio, ratio < 10 ? 3 : 1) << (over ? "**" : "");
        if (over && missed != nullptr) {
          missed->push_back(section.name + ": " + row->member + ", " + row->data + " against " +
                            row->baselineLabel + ": " + Fixed(ratio, 3) + " > " +
                            Fixed(row->target, 2));
        }
      } else {
        out << "—";
      }
      out << " | " << (row->target > 0 ? "≤ " + Fixed(row->target, 2) : "—") << " |\n";
    }
  }
  for (const std::string &trailer : Trailers()) out << "\n" << trailer << "\n";
  return out.str();
}

std::uint64_t BytesOf(const std::string &name) {
  const auto found = Bytes().find(name);
  return found != Bytes().end() && found->second > 0 ? found->second : 1;
}

void RecordBytes(const std::string &name, std::uint64_t bytes) { Bytes()[name] = bytes; }

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string SizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return Grouped(bytes) + " B";
}

}  // namespace bench
