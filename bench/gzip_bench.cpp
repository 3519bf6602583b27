// GZipFileQTX against zlib's gz functions on the same files, and the per-call costs:
// ReadByte against gzgetc, split into the host's dispatch and the plug-in's work.
//
// Files live in a scratch folder (in memory where /dev/shm exists), so the rows
// measure compression and the calls, not a disk.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../plugin/gzipfile/whole_file.h"
#include "alloc_hook.h"
#include "data.h"
#include "placement.h"
#include "plugin.h"
#include "report.h"
#include "suites.h"

namespace bench {
namespace {

constexpr double kTarget = 1.03;
// Text files under the cap are decoded whole by libdeflate: twice zlib's speed.
constexpr double kTextReadTarget = 0.50;
// Reading stored content is mostly its CRC-32, which the plug-in's build runs on
// libdeflate's, through larger buffers: 2.5 times zlib's speed.
constexpr double kStoredTarget = 0.40;
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kByteFile = std::size_t{1} << 20;

const std::vector<host::Value> kNone;

std::string ScratchFile(const std::string &name) { return ScratchDir() + "/" + name; }

// Writes the file once per run of the program, on first use.
void WriteGzip(const std::string &path, const std::string &bytes) {
  static std::vector<std::string> written;
  if (std::find(written.begin(), written.end(), path) != written.end()) return;
  written.push_back(path);
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(f);
}

// What a program holds before it starts: the file, the mode and the pieces.
struct Files {
  host::Instance gz;
  host::Value writeFile, readFile, randomFile, byteFile;
  host::Value writeMode, readMode;
  std::vector<std::vector<host::Value>> pieces;
  std::vector<host::Value> readArgs;
};

Files &Held() {
  static Files files = [] {
    host::Host &h = PlugIn();
    Files f;
    f.gz = h.create("GZipFileQTX");
    WriteGzip(ScratchFile("read.gz"), Text16M());
    WriteGzip(ScratchFile("random.gz"), Random16M());
    WriteGzip(ScratchFile("bytes.gz"), TextPrefix(kByteFile));
    f.writeFile = host::Value::Of(h.makeFolderItem(ScratchFile("plugin-write.gz")));
    f.readFile = host::Value::Of(h.makeFolderItem(ScratchFile("read.gz")));
    f.randomFile = host::Value::Of(h.makeFolderItem(ScratchFile("random.gz")));
    f.byteFile = host::Value::Of(h.makeFolderItem(ScratchFile("bytes.gz")));
    f.writeMode = Str("wb");
    f.readMode = Str("rb");
    const std::string &text = Text16M();
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
      f.pieces.push_back({Str(text.substr(at, kPiece))});
    }
    f.readArgs = {host::Value(static_cast<std::int32_t>(kPiece))};
    return f;
  }();
  return files;
}

void Open(host::Host &h, const host::Instance &g, const host::Value &file,
          const host::Value &mode) {
  if (!h.call(g, "Open", {file, mode}).boolean) throw std::runtime_error("Open failed");
}

std::size_t PlugInRead(host::Host &h, Files &f, const host::Value &file) {
  Open(h, f.gz, file, f.readMode);
  std::size_t total = 0;
  for (;;) {
    const std::size_t got = Consume(h.call(f.gz, "Read", f.readArgs));
    if (got == 0) break;
    total += got;
  }
  h.call(f.gz, "Close", kNone);
  return total;
}

std::size_t PlugInReadBytes(host::Host &h, Files &f) {
  Open(h, f.gz, f.byteFile, f.readMode);
  std::size_t sum = 0;
  for (std::size_t i = 0; i < kByteFile; ++i) {
    sum += static_cast<std::size_t>(h.call(f.gz, "ReadByte", kNone).integer);
  }
  h.call(f.gz, "Close", kNone);
  return sum;
}

// What one open file holds: Open, then the first Read(65536), which takes zlib's
// buffers or decodes the file whole; the peak is reached during that Read.
std::string OpenFileMemory(host::Host &h, Files &f, const host::Value &file, const char *what) {
  StartCounting();
  Open(h, f.gz, file, f.readMode);
  Consume(h.call(f.gz, "Read", f.readArgs));
  const AllocStats held = CurrentCounts();
  h.call(f.gz, "Close", kNone);
  const AllocStats stats = StopCounting();
  const int p = static_cast<int>(Caller::PlugIn);
  const int z = static_cast<int>(Caller::Zlib);
  std::ostringstream out;
  // Read's own block and the result string are gone by then; what stays is the file's.
  out << "| " << what << " | " << Grouped(held.live[p] + held.live[z]) << " | "
      << Grouped(stats.peak[p] + stats.peak[z]) << " |\n";
  return out.str();
}

void ReportOpenFileMemory() {
  if (!Installed()) return;
  host::Host &h = PlugIn();
  Files &f = Held();
  std::string text =
      "### Memory per open gzip file\n\n"
      "Bytes the plug-in and its zlib hold for one file opened for reading, after its "
      "first `Read(65536)`, and the most they held at once (during that `Read`, which "
      "decodes an intact file of up to 32 MiB whole, or else takes zlib's buffers: "
      "`gzbuffer` 128 KiB in, 256 KiB out, and inflate's state and window).\n\n"
      "| File | Held while open | Peak |\n|---|---:|---:|\n";
  text += OpenFileMemory(h, f, f.readFile, "text (16 MiB), decoded whole");
  text += OpenFileMemory(h, f, f.randomFile, "incompressible (16 MiB, stored), read by zlib");
  text += OpenFileMemory(h, f, f.byteFile, "text (1 MiB), decoded whole");
  AddTrailer(text);
}

// gzread over `file` in 64 KiB pieces, with zlib's buffer at `size` (0: zlib's
// default); with `fixedCosts`, each into a new zero-filled block that is then copied,
// as Read once did for every call.
MakeOp GzreadLoop(const std::string &file, bool fixedCosts, unsigned size = 0) {
  return [file, fixedCosts, size]() -> Op {
    Held();  // writes the files
    auto buffer = std::make_shared<PlacedBlock>(kPiece);
    Op op = [file, fixedCosts, size, buffer] {
      gzFile f = gzopen(ScratchFile(file).c_str(), "rb");
      if (size != 0) gzbuffer(f, size);
      for (;;) {
        unsigned char *into = buffer->data();
        if (fixedCosts) into = static_cast<unsigned char *>(std::calloc(kPiece, 1));
        const int got = gzread(f, into, kPiece);
        if (fixedCosts) {
          void *copy = got > 0 ? std::malloc(static_cast<std::size_t>(got)) : nullptr;
          if (copy != nullptr) std::memcpy(copy, into, static_cast<std::size_t>(got));
          benchmark::DoNotOptimize(copy);
          std::free(copy);
          std::free(into);
        }
        if (got <= 0) break;
      }
      gzclose(f);
    };
    if (!fixedCosts) buffer->PlaceFastest(op);
    return op;
  };
}

MakeOp GzwriteWithBuffer(unsigned size) {
  return [size]() -> Op {
    return [size] {
      const std::string &bytes = Text16M();
      gzFile f = gzopen(ScratchFile("zlib-write.gz").c_str(), "wb");
      if (size != 0) gzbuffer(f, size);
      for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        gzwrite(f, bytes.data() + at, static_cast<unsigned>(std::min(kPiece, bytes.size() - at)));
      }
      gzclose(f);
    };
  };
}

// zlib's gz buffer sizes for reading, 8 KiB to 1 MiB, against its default of 8 KiB,
// and two for writing.
void RegisterGzipBufferSizes(std::uint64_t n) {
  const std::string section = "Gzip buffer sizes";
  DescribeSection(section, Unit::Throughput,
                  "`gzopen`, `gzbuffer(size)` and `gzread(65536)` until the end, against the "
                  "same loop with zlib's default buffer (8 KiB), over the 16 MiB files of the "
                  "gzip rows; and `gzwrite` of the text in 64 KiB pieces with a larger buffer "
                  "against the default. A file open for reading holds the buffer (in) and "
                  "twice it (out), beside inflate's state and 32 KiB window: the memory column "
                  "of the data. The plug-in reads files that it does not decode whole with "
                  "128 KiB.");
  for (const bool random : {false, true}) {
    const std::string file = random ? "random.gz" : "read.gz";
    for (unsigned size = 8 << 10; size <= (1u << 20); size *= 2) {
      const std::string label =
          std::string(random ? "random" : "text") + ", buffers " + SizeText(3ull * size);
      AddPair({section, "gzread, gzbuffer(" + SizeText(size) + ")", label, "gzread", 0}, n,
              GzreadLoop(file, false, size), GzreadLoop(file, false, 0));
    }
  }
  for (const unsigned size : {64u << 10, 128u << 10}) {
    AddPair({section, "gzwrite, gzbuffer(" + SizeText(size) + ")", "text", "gzwrite", 0}, n,
            GzwriteWithBuffer(size), GzwriteWithBuffer(0));
  }
}

}  // namespace

void RegisterGzipFiles() {
  const std::string section = "Gzip files";
  DescribeSection(section, Unit::Throughput,
                  "16 MiB of text written in 64 KiB pieces (`Write`, mode \"wb\", "
                  "level 6) and read back in 64 KiB pieces (`Read(65536)` until it "
                  "gives nil), `Open` to `Close` per iteration; `gzopen`, "
                  "`gzwrite` / `gzread` and `gzclose` do the same on another file with "
                  "the pieces in place, into a buffer placed where it copies at full speed. "
                  "`Read` makes its result from zlib's output buffer or from the file "
                  "decoded whole, or else reads into a block of its own first: the "
                  "fixed-costs row adds such a zero-filled block per call, and a copy of "
                  "it, to `gzread`. "
                  "`Read` also runs over a gzip file of 16 MiB of incompressible bytes, "
                  "which gzip stores.");
  const std::uint64_t n = Text16M().size();
  const std::string data = "text (16 MiB)";

  const MakeOp write = []() -> Op {
    host::Host &h = PlugIn();
    Files &f = Held();
    return [&h, &f] {
      Open(h, f.gz, f.writeFile, f.writeMode);
      for (const std::vector<host::Value> &piece : f.pieces) h.call(f.gz, "Write", piece);
      h.call(f.gz, "Close", kNone);
    };
  };
  const MakeOp gzwriteLoop = []() -> Op {
    return [] {
      const std::string &bytes = Text16M();
      gzFile f = gzopen(ScratchFile("zlib-write.gz").c_str(), "wb");
      for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        gzwrite(f, bytes.data() + at, static_cast<unsigned>(std::min(kPiece, bytes.size() - at)));
      }
      gzclose(f);
    };
  };
  AddPair({section, "Write", data, "gzwrite", kTarget}, n, write, gzwriteLoop);

  // The text, and incompressible bytes, which gzip stores.
  for (const bool random : {false, true}) {
    const std::string file = random ? "random.gz" : "read.gz";
    const MakeOp read = [n, random]() -> Op {
      host::Host &h = PlugIn();
      Files &f = Held();
      const host::Value &which = random ? f.randomFile : f.readFile;
      if (PlugInRead(h, f, which) != n) throw std::runtime_error("wrong length");
      // Once, with the first of these rows that runs.
      static const bool reported = (ReportOpenFileMemory(), true);
      (void)reported;
      return [&h, &f, &which] { benchmark::DoNotOptimize(PlugInRead(h, f, which)); };
    };
    const std::string label = random ? "random (16 MiB)" : data;
    AddPair({section, "Read", label, "gzread", random ? kStoredTarget : kTextReadTarget}, n, read,
            GzreadLoop(file, false));
    AddPair({section, "Read", label, "gzread + fixed costs", random ? 0 : kTarget}, n, read,
            GzreadLoop(file, true));
  }
  // What no reader of stored data can go below: the file's bytes read from the system
  // in pieces of the plug-in's gz buffer, and nothing else.
  const MakeOp bytesOnly = []() -> Op {
    Held();  // writes the files
    auto buffer = std::make_shared<std::vector<unsigned char>>(zqtx::kGzipReadBuffer);
    return [buffer] {
      std::FILE *f = std::fopen(ScratchFile("random.gz").c_str(), "rb");
      if (f == nullptr) throw std::runtime_error("cannot open random.gz");
      std::setvbuf(f, nullptr, _IONBF, 0);
      while (std::fread(buffer->data(), 1, buffer->size(), f) == buffer->size()) {
      }
      std::fclose(f);
    };
  };
  AddPair(
      {section, "The stored file's bytes alone (128 KiB reads)", "random (16 MiB)", "gzread", 0}, n,
      bytesOnly, GzreadLoop("random.gz", false));
  RegisterGzipBufferSizes(n);
}

void RegisterCallCosts() {
  const std::string section = "Per-byte and per-call costs";
  DescribeSection(
      section, Unit::PerByte,
      "`ReadByte` over a 1 MiB gzip file of text, one call per byte, against `gzgetc`. "
      "The second row calls the function that `ReadByte` registered directly, as a "
      "host's compiled code would once it has bound the call, so the difference "
      "between the two rows is the stand-in host's dispatch (finding the member by "
      "name, checking and packing the arguments). The last rows show that dispatch "
      "alone on the cheapest member there is, `InputAvail`, which reads one field, and "
      "the last row what making and releasing a result string costs the stand-in host.");

  const MakeOp throughHost = []() -> Op {
    host::Host &h = PlugIn();
    Files &f = Held();
    return [&h, &f] { benchmark::DoNotOptimize(PlugInReadBytes(h, f)); };
  };
  const MakeOp direct = []() -> Op {
    host::Host &h = PlugIn();
    Files &f = Held();
    using ReadByte = std::int32_t (*)(void *);
    const auto readByte = reinterpret_cast<ReadByte>(MethodFunction("GZipFileQTX", "ReadByte"));
    return [&h, &f, readByte] {
      Open(h, f.gz, f.byteFile, f.readMode);
      std::size_t sum = 0;
      for (std::size_t i = 0; i < kByteFile; ++i) {
        sum += static_cast<std::size_t>(readByte(f.gz.address));
      }
      h.call(f.gz, "Close", kNone);
      benchmark::DoNotOptimize(sum);
    };
  };
  const MakeOp gzgetcLoop = []() -> Op {
    Held();  // writes the file
    return [] {
      gzFile f = gzopen(ScratchFile("bytes.gz").c_str(), "rb");
      std::size_t sum = 0;
      for (std::size_t i = 0; i < kByteFile; ++i) sum += static_cast<std::size_t>(gzgetc(f));
      gzclose(f);
      benchmark::DoNotOptimize(sum);
    };
  };
  AddPair({section, "ReadByte through the host", "text (1 MiB)", "gzgetc", 0}, kByteFile,
          throughHost, gzgetcLoop);
  AddPair({section, "ReadByte, registered function called directly", "text (1 MiB)", "gzgetc", 0},
          kByteFile, direct, gzgetcLoop);

  // One call per "byte" here too, so the unit reads as nanoseconds per call.
  constexpr std::size_t kCalls = 1 << 16;
  auto instance = std::make_shared<host::Instance>();
  const MakeOp inputAvailHost = [instance]() -> Op {
    host::Host &h = PlugIn();
    if (instance->address == nullptr) *instance = h.create("ZLibCompressQTX");
    return [&h, instance] {
      for (std::size_t i = 0; i < kCalls; ++i) {
        benchmark::DoNotOptimize(h.call(*instance, "InputAvail", kNone).integer);
      }
    };
  };
  const MakeOp inputAvailDirect = [instance]() -> Op {
    if (instance->address == nullptr) *instance = PlugIn().create("ZLibCompressQTX");
    using InputAvail = std::int32_t (*)(void *);
    const auto inputAvail =
        reinterpret_cast<InputAvail>(MethodFunction("ZLibCompressQTX", "InputAvail"));
    void *address = instance->address;
    return [inputAvail, address] {
      for (std::size_t i = 0; i < kCalls; ++i) {
        void *a = address;
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(inputAvail(a));
      }
    };
  };
  AddPair({section, "InputAvail through the host (ns per call)", "—",
           "registered function called directly", 0},
          kCalls, inputAvailHost, inputAvailDirect);

  // What a result string costs the stand-in host beyond the copy every host must
  // make: the record, its bookkeeping and its release, for a 16-byte result.
  const MakeOp hostString = []() -> Op {
    return [] {
      host::Host &h = PlugIn();
      const std::string bytes = TextPrefix(16);
      for (std::size_t i = 0; i < kCalls; ++i) {
        const host::ScopedString made(h, bytes);
      }
    };
  };
  const MakeOp mallocCopy = []() -> Op {
    return [] {
      const std::string bytes = TextPrefix(16);
      for (std::size_t i = 0; i < kCalls; ++i) {
        void *copy = std::malloc(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy);
        std::free(copy);
      }
    };
  };
  AddPair({section, "A 16-byte string made and released by the stand-in host (ns per string)",
           "text (16 B)", "malloc, copy and free of 16 bytes", 0},
          kCalls, hostString, mallocCopy);
}

}  // namespace bench
