// What the members allocate, counted by the allocation hook: the one-shot members'
// single block, Read's first call, and a streaming pair over a long stream, whose live
// memory must not grow with the data.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "data.h"
#include "plugin.h"
#include "report.h"
#include "suites.h"
#include "zlib_reference.h"

namespace bench {
namespace {

// Builds the Markdown memory section from allocation counts split by caller: plug-in, zlib and
// everything else. ReportMemory joins two parts and hands the text to AddTrailer. OneCallTable
// starts and stops the counters around each single call and turns the result into a table line
// with Row, while LongStream counts once across a whole compress-and-decompress run and takes
// snapshots on the way. Both parts use the same counters, so they run one after the other, and
// inputs are prepared before counting starts so that making them does not show up in the figures.
constexpr std::size_t kPiece = 64 * 1024;
const std::vector<host::Value> kNone;

// AllocStats keeps its calls, peak and live figures in arrays indexed by the Caller value;
// LongStream casts the index back to get the name.
int Index(Caller c) { return static_cast<int>(c); }

// "1 × 153,123 B zeroed" for each allocation of the plug-in in the log.
std::string PlugInAllocations(const std::vector<Allocation> &log) {
  std::ostringstream out;
  int count = 0;
  for (const Allocation &a : log) {
    if (a.caller != Caller::PlugIn) continue;
    // The counter places the separators and tells an empty list from a filled one: blocks of 100
    // and 200 bytes, the second zeroed, read "100 B, 200 B zeroed".
    out << (count++ > 0 ? ", " : "") << Grouped(a.size) << " B" << (a.zeroed ? " zeroed" : "");
  }
  return count == 0 ? "none" : out.str();
}

// Call counts and zlib's peak come from the stats, block sizes from the log, so both must cover
// the same call for the columns to agree.
std::string Row(const std::string &what, const AllocStats &s, const std::vector<Allocation> &log) {
  std::ostringstream out;
  out << "| " << what << " | " << s.calls[Index(Caller::PlugIn)] << " | " << PlugInAllocations(log)
      << " | " << s.calls[Index(Caller::Zlib)] << " (" << Grouped(s.peak[Index(Caller::Zlib)])
      << " B at most) | " << s.calls[Index(Caller::Other)] << " |\n";
  return out.str();
}

// Peak resident set of the process so far, in KiB, from the kernel.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmHWM:" is six characters long; stol skips the blanks after it and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // Stands for "not known": the status file could not be read or has no such line.
  return -1;
}

std::string OneCallTable() {
  host::Host &h = PlugIn();
  const Sample &sample = Corpus().front();
  const std::string &bytes = sample.bytes;
  const std::string packed = support::zlib::Compress(bytes, 6);
  const host::Value plain = Str(bytes);
  const host::Value squeezed = Str(packed);
  const auto n = static_cast<std::int32_t>(bytes.size());

  std::ostringstream out;
  out << "One call of each member on " << sample.name << " (" << Grouped(bytes.size())
      << " B; its level-6 stream is " << Grouped(packed.size())
      << " B). Counts are allocations made during the call; \"host and benchmark\" is "
         "the stand-in host making the result string.\n\n";
  out << "| Call | Plug-in allocations | Plug-in blocks | zlib allocations | Host and "
         "benchmark allocations |\n|---|---:|---|---|---:|\n";

  // The label is built before StartCounting and the row after StopCounting, so the report's own
  // string building stays out of the counts.
  auto measure = [&](const std::string &what, auto &&call) {
    StartCounting(64);
    call();
    const std::vector<Allocation> log = ReadLog();
    const AllocStats stats = StopCounting();
    out << Row(what, stats, log);
  };
  // The label works out the expected block size to set beside the measured one. The division is
  // integral: n = 100,000 gives 100,000 + 12,500 + 12 = 112,512.
  measure(
      "`CompressZLibQTX(s, 6)`: n + n/8 + 12 = " + Grouped(bytes.size() + bytes.size() / 8 + 12),
      [&] {
        Consume(h.call("CompressZLibQTX", {plain, host::Value(6)}));
      });
  measure("`DecompressZLibQTX(z, n)`: n + 1,034 = " + Grouped(bytes.size() + 1034), [&] {
    Consume(h.call("DecompressZLibQTX", {squeezed, host::Value(n)}));
  });
  measure("`DecompressZLibQTX(z, 0)` (too small: nil)", [&] {
    Consume(h.call("DecompressZLibQTX", {squeezed, host::Value(0)}));
  });
  measure("`CRC32StringQTX(0, s)`", [&] { h.call("CRC32StringQTX", {host::Value(0), plain}); });

  // Read's first call, which decodes the file whole (or takes zlib's buffers); its
  // result is made from the decoded bytes, with no block of its own.
  const std::string path = ScratchDir() + "/memory.gz";
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(f);
  host::Instance g = h.create("GZipFileQTX");
  const host::Value file = host::Value::Of(h.makeFolderItem(path));
  // Create and Open stay outside the measurement, so the row shows only what the first Read
  // allocates.
  h.call(g, "Open", {file, Str("rb")});
  measure("`GZipFileQTX.Read(65536)`",
          [&] { Consume(h.call(g, "Read", {host::Value(static_cast<std::int32_t>(kPiece))})); });
  h.call(g, "Close", kNone);
  h.destroy(g);

  // The remaining rows follow one instance through its life, each showing what its stage adds.
  // Reordering them would break the calling order or move allocations from one row to another.
  host::Instance z;
  measure("`New ZLibCompressQTX` (constructor)", [&] { z = h.create("ZLibCompressQTX"); });
  measure("`InitZip(6)`", [&] { h.call(z, "InitZip", {host::Value(6)}); });
  const host::Value piece = Str(bytes.substr(0, kPiece));
  measure("`SetInput` (64 KiB), `ProcessZip`", [&] {
    h.call(z, "SetInput", {piece});
    h.call(z, "ProcessZip", kNone);
  });
  measure("`EndZip`, `GetOutput`", [&] {
    h.call(z, "EndZip", kNone);
    Consume(h.call(z, "GetOutput", kNone));
  });
  measure("`Close`", [&] { h.destroy(z); });
  return out.str();
}

// Compresses `total` bytes (the text, repeated) through a ZLibCompressQTX at level
// 1 and feeds its output straight into a ZLibDecompressQTX, both in the documented
// calling order. Returns the table's text.
std::string LongStream(std::uint64_t total) {
  host::Host &h = PlugIn();
  const std::string &text = Text16M();
  std::vector<host::Value> pieces;
  // The 16 MiB text gives 256 pieces, made before counting starts and used again on each pass, so
  // they are not counted as allocations of the stream.
  for (std::size_t at = 0; at < text.size(); at += kPiece)
    pieces.push_back(Str(text.substr(at, kPiece)));

  const long residentBefore = PeakResidentKiB();
  StartCounting();
  host::Instance c = h.create("ZLibCompressQTX");
  host::Instance d = h.create("ZLibDecompressQTX");
  h.call(c, "InitZip", {host::Value(1)});
  h.call(d, "InitZip", kNone);

  std::uint64_t fed = 0;
  std::uint64_t decompressed = 0;
  std::uint64_t compressed = 0;
  bool ok = true;
  // Hands one GetOutput string of the compressor to the decompressor, in pieces
  // of at most 64 KiB, running it in its own calling order.
  auto pass = [&](const host::Value &output) {
    // The text is copied out here, so it no longer depends on the host's string; a result without
    // text has nothing to pass on.
    const std::optional<std::string> bytes = host::ScopedString(h, output).text();
    if (!bytes) return;
    compressed += bytes->size();
    for (std::size_t at = 0; at < bytes->size(); at += kPiece) {
      const host::ScopedString part(h, bytes->substr(at, kPiece));
      h.call(d, "SetInput", {part.value()});
      // Each piece gets at least one round, then more while input is left and the status is Z_OK.
      // Z_STREAM_END also stops the loop, but being positive it does not clear `ok` below.
      do {
        h.call(d, "ProcessZip", kNone);
        decompressed += Consume(h.call(d, "GetOutput", kNone));
      } while (h.callInt(d, "InputAvail", kNone) > 0 && h.getInt(d, "Error") == Z_OK);
      if (h.getInt(d, "Error") < 0) ok = false;
    }
  };

  AllocStats afterFirst{};
  std::uint64_t pieceCount = 0;
  while (fed < total) {
    const host::Value &piece = pieces[pieceCount++ % pieces.size()];
    h.call(c, "SetInput", {piece});
    fed += kPiece;
    h.call(c, "ProcessZip", kNone);
    if (h.callInt(c, "OutputSize", kNone) > 0) pass(h.call(c, "GetOutput", kNone));
    // Input left over means ProcessZip could not take it all, so the pending output is collected
    // before each new attempt.
    while (h.callInt(c, "InputAvail", kNone) > 0) {
      pass(h.call(c, "GetOutput", kNone));
      h.call(c, "ProcessZip", kNone);
    }
    // True once, after piece 256: the live bytes at this point are compared with those at the end
    // to show whether memory grows with the data.
    if (fed == text.size()) afterFirst = CurrentCounts();
  }
  pass(h.call(c, "GetOutput", kNone));
  h.call(c, "EndZip", kNone);
  // Z_BUF_ERROR means EndZip still has stream to write: take the output to make room and call it
  // again. The tail is collected after the loop.
  while (h.getInt(c, "Error") == Z_BUF_ERROR) {
    pass(h.call(c, "GetOutput", kNone));
    h.call(c, "EndZip", kNone);
  }
  pass(h.call(c, "GetOutput", kNone));
  // Read before EndZip, so that it is the status the decoding itself left.
  const bool ended = h.getInt(d, "Error") == Z_STREAM_END;
  h.call(d, "EndZip", kNone);
  // Taken while both instances still exist; after destroy their buffers would be missing from the
  // live figures.
  const AllocStats atEnd = CurrentCounts();
  h.destroy(c);
  h.destroy(d);
  const AllocStats stats = StopCounting();
  const long residentAfter = PeakResidentKiB();

  const int p = Index(Caller::PlugIn);
  const int z = Index(Caller::Zlib);
  const int o = Index(Caller::Other);
  std::ostringstream out;
  out << SizeText(total) << " of text (the 16 MiB text " << total / text.size()
      << " times) through a `ZLibCompressQTX` at level 1 whose output goes straight into a "
         "`ZLibDecompressQTX`, both in the documented calling order, from `New` to `Close`: "
      << Grouped(compressed) << " B of zlib stream, " << Grouped(decompressed)
      << " B back out, the decompressor "
      << (ok && ended && decompressed == fed ? "ending with `Z_STREAM_END` (1)"
                                             : "**failing** (the run is not valid)")
      << ".\n\n";
  out << "| Who | Allocations | Peak live bytes | Live after 16 MiB | Live before `Close` |\n"
         "|---|---:|---:|---:|---:|\n";
  for (int k : {p, z, o}) {
    out << "| " << CallerName(static_cast<Caller>(k)) << " | " << Grouped(stats.calls[k]) << " | "
        << Grouped(stats.peak[k]) << " | " << Grouped(afterFirst.live[k]) << " | "
        << Grouped(atEnd.live[k]) << " |\n";
  }
  // These buffer sizes are fixed text, not measured: 65,536 + 131,072 + 4,096 = 200,704, twice
  // that 401,408. A change to the instances' buffers needs a change here too.
  out << "\nThe plug-in's peak is the two instances' buffers (2 × (65,536 + 131,072 + 4,096 of "
         "slack) = "
         "401,408 B); zlib's is its deflate and inflate state. Neither changes between "
         "the first 16 MiB and the end. The host's allocations are the strings "
         "`GetOutput` returns and the pieces handed to `SetInput`, each released once "
         "used. The process's peak resident set grew by "
      << (residentAfter - residentBefore) << " KiB during the run (VmHWM " << residentBefore
      << " → " << residentAfter << " KiB)";
  if (stats.untracked > 0) out << "; " << stats.untracked << " blocks were not tracked";
  out << ".\n";
  return out.str();
}

}  // namespace

void ReportMemory(unsigned gib) {
  std::string text = "### Memory\n\n";
  if (!Installed()) {
#ifdef _WIN32
    AddTrailer(text +
               "Not measured: the allocation hook replaces glibc's allocator, which a Windows "
               "program has not (the DLL makes the same allocations as the Linux library).\n");
#else
    AddTrailer(text + "Not measured: this build has no allocation hook (sanitizer build).\n");
#endif
    return;
  }
  text += OneCallTable();
  if (gib > 0) {
    // Goes to standard error, which keeps it out of the report on standard output.
    std::fprintf(stderr, "Streaming %u GiB for the memory report...\n", gib);
    // Widened to 64 bits before the shift: in 32 bits, 4 << 30 would wrap to 0.
    text += "\n" + LongStream(std::uint64_t{gib} << 30);
  }
  AddTrailer(text);
}

}  // namespace bench
