// demo: every file of a folder through every path of the plug-in and back, with a
// table of sizes, ratios, checksums and times, each round trip checked byte for byte.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "commands.h"

namespace fs = std::filesystem;

namespace tool {
namespace {

struct DemoOptions {
  std::string folder;
  int level = 6;
};

// Larger files are left out: the one-shot path holds a file several times over.
constexpr std::uintmax_t kMaxDemoFile = 256u << 20;

// The folder named, else samples/ next to the executable, else the project's own.
std::string SampleFolder(const Context &context, const DemoOptions &options) {
  // A folder given by the user is returned unchecked, so a wrong name fails in Demo instead of
  // quietly falling back to the samples.
  if (!options.folder.empty()) return options.folder;
  const fs::path beside = fs::u8path(platform::ExecutableFolder(context.program)) / "samples";
  if (IsDirectory(beside.u8string())) return beside.u8string();
  return ZQTX_SAMPLES_DIR;
}

struct PathResult {
  std::uint64_t size = 0;  // compressed bytes
  double millis = 0;       // compression and decompression together
};

// One line of the table. RoundTrip fills it step by step, so a file that fails midway still shows
// the figures reached, with zeros for the rest.
struct Row {
  std::string name;
  std::uint64_t size = 0;
  PathResult oneShot, stream, gzip;
  std::uint32_t crc = 0, adler = 0;
  // Empty means that the file passed; each entry becomes a line on standard error.
  std::vector<std::string> faults;
};

// The steady clock is not moved by changes to the system time. If the work throws, no time is
// returned and the caller's field keeps its 0.
double Millis(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Notes a mismatch without throwing, so one bad path does not keep the later ones from being
// tried.
void Check(Row &row, bool good, const std::string &what) {
  if (!good) row.faults.push_back(what);
}

// Runs the paths in a fixed order and records mismatches in the row. A ToolError from the plug-in
// calls is not caught here: it ends this file's remaining checks, and Demo turns it into a fault.
void RoundTrip(Session &session, const std::string &data, int level, Row &row) {
  // Checksums: the memory forms over pieces of a block, the string forms over the
  // whole, and the compressor's running Adler-32 must all agree.
  row.crc = Checksum(session, ChecksumKind::CRC32, StringSource(data));
  row.adler = Checksum(session, ChecksumKind::Adler32, StringSource(data));
  Check(row, row.crc == StringChecksum(session, ChecksumKind::CRC32, data),
        "CRC32MemoryQTX and CRC32StringQTX differ");
  Check(row, row.adler == StringChecksum(session, ChecksumKind::Adler32, data),
        "Adler32MemoryQTX and Adler32StringQTX differ");

  // One shot. Empty content comes back as nil, so only the length says what to expect.
  std::string packedOnce, back;
  row.oneShot.millis = Millis([&] {
    packedOnce = OneShotCompress(session, data, level);
    // For empty content the decompressor is not called and back stays empty, so the comparison
    // below holds. The cast to 32 bits is sound because Demo admits at most 256 MiB (268435456
    // bytes), well under the limit of 2147483647.
    if (!data.empty()) {
      back = OneShotDecompress(session, packedOnce, static_cast<std::int32_t>(data.size()))
                 .value_or("(nil)");
    }
  });
  row.oneShot.size = packedOnce.size();
  Check(row, back == data, "one-shot round trip");

  // Streaming.
  std::string packedStream;
  // back still holds the one-shot result, which equals data when that path worked. Without
  // emptying it, old content could mix with or stand in for what this path produces.
  back.clear();
  row.stream.millis = Millis([&] {
    StreamCompress(session, StringSource(data), StringSink(packedStream), level);
    StreamDecompress(session, StringSource(packedStream), StringSink(back));
  });
  row.stream.size = packedStream.size();
  Check(row, back == data, "streaming round trip");

  // Each zlib-format path reads what the other wrote.
  back.clear();
  // Crossing the outputs catches a compressor and decompressor that agree only with each other.
  // These two passes are not timed.
  StreamDecompress(session, StringSource(packedOnce), StringSink(back));
  Check(row, back == data, "one-shot output through the streaming decompressor");
  if (!data.empty()) {
    back = OneShotDecompress(session, packedStream, static_cast<std::int32_t>(data.size()))
               .value_or("(nil)");
    Check(row, back == data, "streaming output through the one-shot decompressor");
  }

  // Gzip file: a copy of sample data, made where temporary files belong.
  TempFile file(platform::TempFolder());
  back.clear();
  // The time includes writing and reading the temporary file, so it is not purely the cost of
  // compression.
  row.gzip.millis = Millis([&] {
    GzipWrite(session, file.path(), GzipWriteMode(level, "default"), StringSource(data));
    GzipRead(session, file.path(), StringSink(back));
  });
  {
    // The size is taken from the finished file, outside the timed work; a size that is not known
    // counts as 0.
    Input written(file.path());
    row.gzip.size = written.size().value_or(0);
  }
  Check(row, back == data, "gzip file round trip");
}

std::string Ratio(std::uint64_t packed, std::uint64_t size) {
  // Avoids a division by zero for an empty file, whose compressed form still has some bytes.
  // Otherwise 250 bytes from 1000 give "25.0%", and 9 bytes from 1 give "900.0%", as tiny files
  // grow.
  if (size == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(packed) / static_cast<double>(size));
  return text;
}

std::string Ms(double millis) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", millis);
  return text;
}

void Demo(Context &context, const DemoOptions &options) {
  const std::string folder = SampleFolder(context, options);
  if (!IsDirectory(folder)) throw ToolError(folder + ": not a folder");
  std::vector<fs::path> files;
  for (const fs::directory_entry &entry : fs::directory_iterator(fs::u8path(folder))) {
    // Subfolders are not entered, and anything but a regular file is left out without a message.
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting keeps the rows in the same order from run to
  // run.
  std::sort(files.begin(), files.end());
  if (files.empty()) throw ToolError(folder + ": no files to round-trip");

  // Opened after the folder checks, so a wrong or empty folder is reported without loading the
  // plug-in. All files share it.
  Session session(context.sessionOptions());
  std::printf("Round trip of %zu files from %s at level %d\n", files.size(), folder.c_str(),
              options.level);
  std::printf("through the plug-in %s\n", session.pluginPath().c_str());
  std::printf(
      "paths: one-shot (CompressZLibQTX, DecompressZLibQTX), streaming "
      "(ZLibCompressQTX, ZLibDecompressQTX), gzip file (GZipFileQTX)\n\n");
  std::printf("%-20s %10s | %10s %7s %8s | %10s %7s %8s | %10s %7s %8s | %-8s %-8s | %s\n", "file",
              "bytes", "one-shot", "ratio", "ms", "streaming", "ratio", "ms", "gzip", "ratio", "ms",
              "crc32", "adler32", "check");

  int failed = 0, skipped = 0;
  std::uint64_t total = 0;
  for (const fs::path &path : files) {
    Row row;
    row.name = path.filename().u8string();
    std::error_code ignored;
    if (fs::file_size(path, ignored) > kMaxDemoFile) {
      std::printf("%-20s skipped: larger than %s\n", row.name.c_str(),
                  FormatBytes(static_cast<double>(kMaxDemoFile)).c_str());
      context.raise(kWarning);
      ++skipped;
      continue;
    }
    std::string data;
    try {
      Input in(path.u8string());
      data = in.readAll(kMaxDemoFile);
    } catch (const ToolError &e) {
      // A file that can't be read says nothing about the plug-in.
      std::printf("%-20s skipped: %s\n", row.name.c_str(), e.what());
      context.report(e.what(), kWarning);
      ++skipped;
      continue;
    }
    // Kept apart from the reading above: an error there skips the file, while one here counts
    // against the plug-in.
    try {
      // Set before the round trip, so the row shows the true size even when that throws.
      row.size = data.size();
      RoundTrip(session, data, options.level, row);
    } catch (const ToolError &e) {
      row.faults.push_back(e.what());
    }
    total += row.size;
    const std::string check = row.faults.empty() ? "ok" : "FAILED";
    // The casts match %llu and %x, since the fixed-width types are not the same basic type on
    // every platform.
    std::printf(
        "%-20s %10llu | %10llu %7s %8s | %10llu %7s %8s | %10llu %7s %8s | %08x %08x | %s\n",
        row.name.c_str(), static_cast<unsigned long long>(row.size),
        static_cast<unsigned long long>(row.oneShot.size),
        Ratio(row.oneShot.size, row.size).c_str(), Ms(row.oneShot.millis).c_str(),
        static_cast<unsigned long long>(row.stream.size), Ratio(row.stream.size, row.size).c_str(),
        Ms(row.stream.millis).c_str(), static_cast<unsigned long long>(row.gzip.size),
        Ratio(row.gzip.size, row.size).c_str(), Ms(row.gzip.millis).c_str(),
        static_cast<unsigned>(row.crc), static_cast<unsigned>(row.adler), check.c_str());
    // Details go to standard error, so the table on standard output keeps one line per file.
    for (const std::string &fault : row.faults) {
      std::fprintf(stderr, "zlibqtx: %s: %s\n", row.name.c_str(), fault.c_str());
    }
    // Counts files, not faults: a file with three mismatches adds 1.
    if (!row.faults.empty()) ++failed;
  }
  // Skipped files are not part of the verdict: 10 found and 2 skipped give 8 checked.
  const int checked = static_cast<int>(files.size()) - skipped;
  std::printf(
      "\nratio: compressed size as a share of the original; ms: compression and "
      "decompression together\n");
  if (failed == 0) {
    std::printf("All %d files (%s) came back byte for byte through every path.\n", checked,
                FormatBytes(static_cast<double>(total)).c_str());
  } else {
    std::printf("%d of %d files did NOT come back intact.\n", failed, checked);
    // The failure is raised only after every file has had its row, instead of stopping at the
    // first bad one.
    context.raise(kFailure);
  }
}

}  // namespace

void AddDemoCommand(CLI::App &app, Context &context) {
  // The callback holds a share of the options, which keeps them alive until the command runs.
  auto options = std::make_shared<DemoOptions>();
  CLI::App *demo = app.add_subcommand(
      "demo", "Round-trip the files of a folder through every path, checking every byte");
  demo->add_option("FOLDER", options->folder,
                   "The files to use; the sample set shipped with the tool when absent");
  // The range is enforced while parsing, so Demo passes the level on without testing it; the
  // default shown in the help is the struct's 6.
  demo->add_option("-l,--level", options->level, "Compression level, 0 (none) to 9 (smallest)")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  demo->callback([&context, options] { Demo(context, *options); });
}

}  // namespace tool
