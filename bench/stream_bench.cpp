// ZLibCompressQTX and ZLibDecompressQTX over 16 MiB in the documented calling
// order, against deflate and inflate driven by hand through buffers of the same
// sizes (64 KiB of input at a time, a 128 KiB output buffer emptied whenever it
// holds anything). The plain zlib rows read their input in place and drop their
// output (inflate's buffer placed by PlacedBlock); the fixed-costs rows add the copies the members
// must make (each piece into the input buffer, each output into a new block).
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data.h"
#include "placement.h"
#include "plugin.h"
#include "report.h"
#include "suites.h"
#include "zlib_reference.h"

namespace bench {
namespace {

constexpr double kTarget = 1.03;
// Text goes through the plug-in's zlib, whose inflate_fast copies matches wider than
// zlib's own: 1.3 times zlib's speed.
constexpr double kTextTarget = 0.77;
// Stored content leaves inflate little to do but its Adler-32, which the plug-in's
// build runs on libdeflate's, and the copies: nearly three times zlib's speed.
constexpr double kStoredTarget = 0.35;
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kOutput = 128 * 1024;

struct Input {
  std::string bytes;
  std::vector<std::vector<host::Value>> pieces;  // SetInput's arguments, made on first use

  const std::vector<std::vector<host::Value>> &Pieces() {
    if (pieces.empty()) {
      for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        pieces.push_back({Str(bytes.substr(at, kPiece))});
      }
    }
    return pieces;
  }
};

const std::vector<host::Value> kNone;

// The compressor in the calling order a program follows; returns the output length.
std::size_t PlugInCompress(host::Host &h, const host::Instance &z, int level, Input &in) {
  std::size_t out = 0;
  h.call(z, "InitZip", {host::Value(level)});
  for (const std::vector<host::Value> &piece : in.Pieces()) {
    h.call(z, "SetInput", piece);
    h.call(z, "ProcessZip", kNone);
    if (h.callInt(z, "OutputSize", kNone) > 0) out += Consume(h.call(z, "GetOutput", kNone));
    while (h.callInt(z, "InputAvail", kNone) > 0) {
      out += Consume(h.call(z, "GetOutput", kNone));
      h.call(z, "ProcessZip", kNone);
    }
  }
  out += Consume(h.call(z, "GetOutput", kNone));
  h.call(z, "EndZip", kNone);
  while (h.getInt(z, "Error") == Z_BUF_ERROR) {
    out += Consume(h.call(z, "GetOutput", kNone));
    h.call(z, "EndZip", kNone);
  }
  out += Consume(h.call(z, "GetOutput", kNone));
  return out;
}

std::size_t PlugInDecompress(host::Host &h, const host::Instance &z, Input &in) {
  std::size_t out = 0;
  h.call(z, "InitZip", kNone);
  for (const std::vector<host::Value> &piece : in.Pieces()) {
    h.call(z, "SetInput", piece);
    do {
      h.call(z, "ProcessZip", kNone);
      out += Consume(h.call(z, "GetOutput", kNone));
    } while (h.callInt(z, "InputAvail", kNone) > 0 && h.getInt(z, "Error") == Z_OK);
  }
  out += Consume(h.call(z, "GetOutput", kNone));
  h.call(z, "EndZip", kNone);
  return out;
}

// The two fixed buffers of a streaming instance, for the zlib rows.
struct Buffers {
  std::unique_ptr<unsigned char[]> input{new unsigned char[kPiece]};
  PlacedBlock output{kOutput};
};

// With `fixedCosts`, the zlib rows also do what the members must do besides zlib:
// each piece is copied into the input buffer, and each drained output into a new
// block of its size, freed at once.
const Bytef *Feed(const std::string &bytes, std::size_t at, std::size_t length, Buffers &b,
                  bool fixedCosts) {
  if (!fixedCosts) return reinterpret_cast<const Bytef *>(bytes.data() + at);
  std::memcpy(b.input.get(), bytes.data() + at, length);
  return b.input.get();
}

void CopyOut(const unsigned char *bytes, std::size_t length, bool fixedCosts) {
  if (!fixedCosts || length == 0) return;
  void *copy = std::malloc(length);
  std::memcpy(copy, bytes, length);
  benchmark::DoNotOptimize(copy);
  std::free(copy);
}

std::size_t ZlibCompress(int level, const std::string &bytes, Buffers &b, bool fixedCosts) {
  std::size_t out = 0;
  z_stream z{};
  deflateInit(&z, level);
  auto drain = [&] {
    CopyOut(b.output.data(), kOutput - z.avail_out, fixedCosts);
    out += kOutput - z.avail_out;
    z.next_out = b.output.data();
    z.avail_out = kOutput;
  };
  z.next_out = b.output.data();
  z.avail_out = kOutput;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t length = std::min(kPiece, bytes.size() - at);
    z.next_in = const_cast<Bytef *>(Feed(bytes, at, length, b, fixedCosts));
    z.avail_in = static_cast<uInt>(length);
    deflate(&z, Z_NO_FLUSH);
    if (z.avail_out < kOutput) drain();
    while (z.avail_in > 0) {
      drain();
      deflate(&z, Z_NO_FLUSH);
    }
  }
  drain();
  while (deflate(&z, Z_FINISH) == Z_OK) drain();
  drain();
  deflateEnd(&z);
  return out;
}

std::size_t ZlibDecompress(const std::string &packed, Buffers &b, bool fixedCosts) {
  std::size_t out = 0;
  z_stream z{};
  inflateInit(&z);
  int result = Z_OK;
  for (std::size_t at = 0; at < packed.size() && result == Z_OK; at += kPiece) {
    const std::size_t length = std::min(kPiece, packed.size() - at);
    z.next_in = const_cast<Bytef *>(Feed(packed, at, length, b, fixedCosts));
    z.avail_in = static_cast<uInt>(length);
    do {
      z.next_out = b.output.data();
      z.avail_out = kOutput;
      result = inflate(&z, Z_NO_FLUSH);
      CopyOut(b.output.data(), kOutput - z.avail_out, fixedCosts);
      out += kOutput - z.avail_out;
    } while (z.avail_in > 0 && result == Z_OK);
  }
  inflateEnd(&z);
  return out;
}

}  // namespace

void RegisterStreams() {
  const std::string section = "Streaming classes";
  DescribeSection(section, Unit::Throughput,
                  "16 MiB of text in 64 KiB pieces, each piece a host string made "
                  "before the run. The plug-in rows follow the documented calling order "
                  "through the host, one instance reused, `InitZip` to `EndZip` per "
                  "iteration, every `GetOutput` string released at once. The zlib rows "
                  "drive `deflate` / `inflate` over the same pieces in place with a 128 "
                  "KiB output buffer (for `inflate`, placed where it copies at full "
                  "speed); the fixed-costs rows add the copies the members "
                  "must make (each piece into a 64 KiB input buffer, each output into a "
                  "new block). Decompression reads the level-6 stream of the text, and of "
                  "16 MiB of incompressible bytes (which deflate stores), cut into 64 KiB "
                  "pieces.");
  auto text = std::make_shared<Input>();
  text->bytes = Text16M();
  // Filled on first use, so a run that filters these rows out doesn't pay for them.
  auto packed = std::make_shared<Input>();
  auto buffers = std::make_shared<Buffers>();
  const std::uint64_t n = text->bytes.size();

  for (int level : {1, 6}) {
    const MakeOp subject = [text, level, buffers]() -> Op {
      host::Host &h = PlugIn();
      const host::Instance z = h.create("ZLibCompressQTX");
      const std::size_t expected = ZlibCompress(level, text->bytes, *buffers, false);
      if (PlugInCompress(h, z, level, *text) != expected) throw std::runtime_error("wrong length");
      return [&h, z, level, text] { benchmark::DoNotOptimize(PlugInCompress(h, z, level, *text)); };
    };
    for (bool fixed : {false, true}) {
      const MakeOp baseline = [text, level, buffers, fixed]() -> Op {
        return [text, level, buffers, fixed] {
          benchmark::DoNotOptimize(ZlibCompress(level, text->bytes, *buffers, fixed));
        };
      };
      AddPair({section, "ZLibCompressQTX level " + std::to_string(level), "text (16 MiB)",
               fixed ? "deflate + fixed costs" : "deflate", kTarget},
              n, subject, baseline);
    }
  }

  // Text, and incompressible bytes, which deflate stores: inflating those is a copy
  // and the Adler-32 of the content.
  auto random = std::make_shared<Input>();
  random->bytes = Random16M();
  const std::pair<std::string, std::shared_ptr<Input>> sources[] = {{"text", text},
                                                                    {"random", random}};
  for (const auto &[name, source] : sources) {
    auto in = source;
    auto stream = name == "text" ? packed : std::make_shared<Input>();
    const MakeOp subject = [in, stream, n]() -> Op {
      host::Host &h = PlugIn();
      const host::Instance z = h.create("ZLibDecompressQTX");
      if (stream->bytes.empty()) stream->bytes = support::zlib::Compress(in->bytes, 6);
      if (PlugInDecompress(h, z, *stream) != n) throw std::runtime_error("wrong length");
      return [&h, z, stream] { benchmark::DoNotOptimize(PlugInDecompress(h, z, *stream)); };
    };
    for (bool fixed : {false, true}) {
      const MakeOp baseline = [in, stream, fixed]() -> Op {
        if (stream->bytes.empty()) stream->bytes = support::zlib::Compress(in->bytes, 6);
        auto buffers = std::make_shared<Buffers>();
        Op op = [stream, buffers, fixed] {
          benchmark::DoNotOptimize(ZlibDecompress(stream->bytes, *buffers, fixed));
        };
        buffers->output.PlaceFastest(op);
        return op;
      };
      AddPair({section, "ZLibDecompressQTX", name + " (16 MiB)",
               fixed ? "inflate + fixed costs" : "inflate",
               name == "text" ? (fixed ? kTarget : kTextTarget)
               : fixed        ? 0
                              : kStoredTarget},
              n, subject, baseline);
    }
  }
}

}  // namespace bench
