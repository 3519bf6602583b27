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
#include <string>
#include <vector>

#include "data.h"
#include "plugin.h"
#include "report.h"
#include "suites.h"

namespace bench {
namespace {

constexpr double kTarget = 1.03;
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
  host::Value writeFile, readFile, byteFile;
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
    WriteGzip(ScratchFile("bytes.gz"), TextPrefix(kByteFile));
    f.writeFile = host::Value::Of(h.makeFolderItem(ScratchFile("plugin-write.gz")));
    f.readFile = host::Value::Of(h.makeFolderItem(ScratchFile("read.gz")));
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

void Open(host::Host &h, const host::Instance &g, const host::Value &file, const host::Value &mode,
          benchmark::State &state) {
  if (!h.call(g, "Open", {file, mode}).boolean) state.SkipWithError("Open failed");
}

std::size_t PlugInRead(host::Host &h, Files &f, benchmark::State &state) {
  Open(h, f.gz, f.readFile, f.readMode, state);
  std::size_t total = 0;
  for (;;) {
    const std::size_t got = Consume(h.call(f.gz, "Read", f.readArgs));
    if (got == 0) break;
    total += got;
  }
  h.call(f.gz, "Close", kNone);
  return total;
}

std::size_t PlugInReadBytes(host::Host &h, Files &f, benchmark::State &state) {
  Open(h, f.gz, f.byteFile, f.readMode, state);
  std::size_t sum = 0;
  for (std::size_t i = 0; i < kByteFile; ++i) {
    sum += static_cast<std::size_t>(h.call(f.gz, "ReadByte", kNone).integer);
  }
  h.call(f.gz, "Close", kNone);
  return sum;
}

}  // namespace

void RegisterGzipFiles() {
  const std::string section = "Gzip files";
  DescribeSection(section, Unit::Throughput,
                  "16 MiB of text written in 64 KiB pieces (`Write`, mode \"wb\", "
                  "level 6) and read back in 64 KiB pieces (`Read(65536)` until it "
                  "gives nil), `Open` to `Close` per iteration; `gzopen`, "
                  "`gzwrite` / `gzread` and `gzclose` do the same on another file with "
                  "the pieces in place. `Read` takes a zero-filled block per call and "
                  "copies it into the result: the fixed-costs row adds that to `gzread`.");
  const std::string &text = Text16M();
  const std::uint64_t n = text.size();

  Add("gzip/write/plug-in", n, [](benchmark::State &state) {
    host::Host &h = PlugIn();
    Files &f = Held();
    for (auto _ : state) {
      Open(h, f.gz, f.writeFile, f.writeMode, state);
      for (const std::vector<host::Value> &piece : f.pieces) h.call(f.gz, "Write", piece);
      h.call(f.gz, "Close", kNone);
    }
  });
  Add("gzip/write/gzwrite", n, [](benchmark::State &state) {
    const std::string &bytes = Text16M();
    const std::string path = ScratchFile("zlib-write.gz");
    for (auto _ : state) {
      gzFile f = gzopen(path.c_str(), "wb");
      for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        gzwrite(f, bytes.data() + at, static_cast<unsigned>(std::min(kPiece, bytes.size() - at)));
      }
      gzclose(f);
    }
  });
  AddRow({section, "Write", "text (16 MiB)", "gzip/write/plug-in", "gzip/write/gzwrite", "gzwrite",
          kTarget});

  Add("gzip/read/plug-in", n, [n](benchmark::State &state) {
    host::Host &h = PlugIn();
    Files &f = Held();
    if (PlugInRead(h, f, state) != n) state.SkipWithError("wrong length");
    for (auto _ : state) benchmark::DoNotOptimize(PlugInRead(h, f, state));
  });
  auto gzreadLoop = [](bool fixedCosts) {
    return [fixedCosts](benchmark::State &state) {
      Held();  // writes the file
      const std::string path = ScratchFile("read.gz");
      std::vector<unsigned char> buffer(kPiece);
      for (auto _ : state) {
        gzFile f = gzopen(path.c_str(), "rb");
        for (;;) {
          unsigned char *into = buffer.data();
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
      }
    };
  };
  Add("gzip/read/gzread", n, gzreadLoop(false));
  Add("gzip/read/gzread-fixed", n, gzreadLoop(true));
  AddRow({section, "Read", "text (16 MiB)", "gzip/read/plug-in", "gzip/read/gzread", "gzread",
          kTarget});
  AddRow({section, "Read", "text (16 MiB)", "gzip/read/plug-in", "gzip/read/gzread-fixed",
          "gzread + fixed costs", kTarget});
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

  Add("calls/ReadByte/plug-in", kByteFile, [](benchmark::State &state) {
    host::Host &h = PlugIn();
    Files &f = Held();
    for (auto _ : state) benchmark::DoNotOptimize(PlugInReadBytes(h, f, state));
  });
  Add("calls/ReadByte/direct", kByteFile, [](benchmark::State &state) {
    host::Host &h = PlugIn();
    Files &f = Held();
    using ReadByte = std::int32_t (*)(void *);
    const auto readByte = reinterpret_cast<ReadByte>(MethodFunction("GZipFileQTX", "ReadByte"));
    for (auto _ : state) {
      Open(h, f.gz, f.byteFile, f.readMode, state);
      std::size_t sum = 0;
      for (std::size_t i = 0; i < kByteFile; ++i) {
        sum += static_cast<std::size_t>(readByte(f.gz.address));
      }
      h.call(f.gz, "Close", kNone);
      benchmark::DoNotOptimize(sum);
    }
  });
  Add("calls/ReadByte/gzgetc", kByteFile, [](benchmark::State &state) {
    Held();  // writes the file
    const std::string path = ScratchFile("bytes.gz");
    for (auto _ : state) {
      gzFile f = gzopen(path.c_str(), "rb");
      std::size_t sum = 0;
      for (std::size_t i = 0; i < kByteFile; ++i) sum += static_cast<std::size_t>(gzgetc(f));
      gzclose(f);
      benchmark::DoNotOptimize(sum);
    }
  });
  AddRow({section, "ReadByte through the host", "text (1 MiB)", "calls/ReadByte/plug-in",
          "calls/ReadByte/gzgetc", "gzgetc", 0});
  AddRow({section, "ReadByte, registered function called directly", "text (1 MiB)",
          "calls/ReadByte/direct", "calls/ReadByte/gzgetc", "gzgetc", 0});

  // One call per "byte" here too, so the unit reads as nanoseconds per call.
  constexpr std::size_t kCalls = 1 << 16;
  Add("calls/InputAvail/plug-in", kCalls, [](benchmark::State &state) {
    host::Host &h = PlugIn();
    static const host::Instance z = h.create("ZLibCompressQTX");
    for (auto _ : state) {
      for (std::size_t i = 0; i < kCalls; ++i) {
        benchmark::DoNotOptimize(h.call(z, "InputAvail", kNone).integer);
      }
    }
  });
  Add("calls/InputAvail/direct", kCalls, [](benchmark::State &state) {
    host::Host &h = PlugIn();
    static const host::Instance z = h.create("ZLibCompressQTX");
    using InputAvail = std::int32_t (*)(void *);
    const auto inputAvail =
        reinterpret_cast<InputAvail>(MethodFunction("ZLibCompressQTX", "InputAvail"));
    void *address = z.address;
    for (auto _ : state) {
      for (std::size_t i = 0; i < kCalls; ++i) {
        benchmark::DoNotOptimize(address);
        benchmark::DoNotOptimize(inputAvail(address));
      }
    }
  });
  AddRow({section, "InputAvail through the host (ns per call)", "—", "calls/InputAvail/plug-in",
          "calls/InputAvail/direct", "registered function called directly", 0});

  // What a result string costs the stand-in host beyond the copy every host must
  // make: the record, its bookkeeping and its release, for a 16-byte result.
  Add("calls/host-string/16", kCalls, [](benchmark::State &state) {
    host::Host &h = PlugIn();
    const std::string bytes = TextPrefix(16);
    for (auto _ : state) {
      for (std::size_t i = 0; i < kCalls; ++i) h.release(h.makeString(bytes));
    }
  });
  Add("calls/malloc-copy/16", kCalls, [](benchmark::State &state) {
    const std::string bytes = TextPrefix(16);
    for (auto _ : state) {
      for (std::size_t i = 0; i < kCalls; ++i) {
        void *copy = std::malloc(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy);
        std::free(copy);
      }
    }
  });
  AddRow({section, "A 16-byte string made and released by the stand-in host (ns per string)",
          "text (16 B)", "calls/host-string/16", "calls/malloc-copy/16",
          "malloc, copy and free of 16 bytes", 0});
}

}  // namespace bench
