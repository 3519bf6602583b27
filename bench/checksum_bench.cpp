// The four checksum methods and the shared CRC32 and Adler32 members against zlib's
// crc32 and adler32 over the same bytes, which the plug-in reads in place.
#include <zlib.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef ZQTX_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "data.h"
#include "plugin.h"
#include "report.h"
#include "suites.h"

namespace bench {
namespace {

constexpr double kTarget = 1.02;

// One way of asking the plug-in for a checksum of `bytes`: builds the call's
// arguments once, then the timed call.
struct Subject {
  std::string member;
  bool crc;  // else Adler-32
  std::function<std::function<host::Value()>(const std::string &bytes)> make;
};

std::vector<Subject> Subjects() {
  auto global = [](const char *name, bool crc) {
    return [name, crc](const std::string &bytes) -> std::function<host::Value()> {
      const std::vector<host::Value> args = {host::Value(crc ? 0 : 1), Str(bytes)};
      return [name, args] { return PlugIn().call(name, args); };
    };
  };
  auto memory = [](const char *name, bool crc) {
    return [name, crc](const std::string &bytes) -> std::function<host::Value()> {
      const host::MemoryBlock block = PlugIn().makeMemoryBlock(bytes);
      const std::vector<host::Value> args = {host::Value(crc ? 0 : 1), host::Value::Of(block),
                                             host::Value(0),
                                             host::Value(static_cast<std::int32_t>(bytes.size()))};
      return [name, args] { return PlugIn().call(name, args); };
    };
  };
  auto shared = [](const char *name, bool crc) {
    return [name, crc](const std::string &bytes) -> std::function<host::Value()> {
      // One instance for the whole run: the members ignore it, and it stays alive
      // until the host is unloaded.
      static const host::Instance instance = PlugIn().create("ZLibCompressQTX");
      const std::vector<host::Value> args = {host::Value(crc ? 0 : 1), Str(bytes)};
      return [name, args] { return PlugIn().call(instance, name, args); };
    };
  };
  return {
      {"CRC32StringQTX", true, global("CRC32StringQTX", true)},
      {"CRC32MemoryQTX", true, memory("CRC32MemoryQTX", true)},
      {"CRC32 (shared member)", true, shared("CRC32", true)},
      {"Adler32StringQTX", false, global("Adler32StringQTX", false)},
      {"Adler32MemoryQTX", false, memory("Adler32MemoryQTX", false)},
      {"Adler32 (shared member)", false, shared("Adler32", false)},
  };
}

}  // namespace

void RegisterChecksums() {
  const std::string section = "Checksums";
  DescribeSection(section, Unit::Throughput,
                  "Each member over a host string (or memory block, offset 0, its whole "
                  "length) that exists before the call, starting from the initial "
                  "value; the shared members on a `ZLibCompressQTX` instance. `crc32` and "
                  "`adler32` (and the system's libdeflate) run over the same bytes.");
  for (std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20}) {
    const std::string data = "text (" + SizeText(size) + ")";
    // Held for the whole run: the operations point into it.
    auto bytes = std::make_shared<std::string>(TextPrefix(size));
    auto direct = [bytes](bool crc, bool libdeflate) -> MakeOp {
      return [bytes, crc, libdeflate]() -> Op {
        const auto *p = reinterpret_cast<const Bytef *>(bytes->data());
        const std::size_t n = bytes->size();
#ifdef ZQTX_BENCH_LIBDEFLATE
        if (libdeflate && crc)
          return [p, n] { benchmark::DoNotOptimize(libdeflate_crc32(0, p, n)); };
        if (libdeflate) return [p, n] { benchmark::DoNotOptimize(libdeflate_adler32(1, p, n)); };
#else
        (void)libdeflate;
#endif
        if (crc) return [p, n] { benchmark::DoNotOptimize(crc32_z(0, p, n)); };
        return [p, n] { benchmark::DoNotOptimize(adler32_z(1, p, n)); };
      };
    };
    const auto expectedCrc = static_cast<std::int32_t>(
        crc32_z(0, reinterpret_cast<const Bytef *>(bytes->data()), bytes->size()));
    const auto expectedAdler = static_cast<std::int32_t>(
        adler32_z(1, reinterpret_cast<const Bytef *>(bytes->data()), bytes->size()));
    for (const Subject &s : Subjects()) {
      const auto make = s.make;
      const std::int32_t expected = s.crc ? expectedCrc : expectedAdler;
      // The arguments are made on the first run and shared by the member's rows.
      auto call = std::make_shared<std::function<host::Value()>>();
      const MakeOp subject = [make, bytes, expected, call]() -> Op {
        if (!*call) *call = make(*bytes);
        if ((*call)().integer != expected) throw std::runtime_error("wrong checksum");
        return [call] { benchmark::DoNotOptimize((*call)().integer); };
      };
      AddPair({section, s.member, data, s.crc ? "crc32" : "adler32", kTarget}, size, subject,
              direct(s.crc, false));
#ifdef ZQTX_BENCH_LIBDEFLATE
      AddPair({section, s.member, data, s.crc ? "libdeflate_crc32" : "libdeflate_adler32", 0}, size,
              subject, direct(s.crc, true));
#endif
    }
  }
}

// Short inputs, where the choice between zlib's and libdeflate's code depends on the
// length: the registered function called directly (as a host's bound call would),
// so the host's dispatch does not hide a few nanoseconds either way, against zlib.
void RegisterShortChecksums() {
  const std::string section = "Checksums on short strings";
  DescribeSection(section, Unit::NsPerCall,
                  "`CRC32StringQTX` and `Adler32StringQTX` on the first bytes of the text, "
                  "the registered function called directly on a host string, against "
                  "`crc32` and `adler32` on the same bytes. Below "
                  "16 bytes (CRC-32) and 64 bytes (Adler-32) the plug-in runs zlib's code, "
                  "from there on libdeflate's.");
  constexpr std::size_t kCalls = 4096;
  for (const bool crc : {true, false}) {
    const char *name = crc ? "CRC32StringQTX" : "Adler32StringQTX";
    const std::vector<std::size_t> sizes =
        crc ? std::vector<std::size_t>{8, 15, 16, 32, 64}
            : std::vector<std::size_t>{16, 48, 63, 64, 80, 96, 128, 144, 256};
    for (const std::size_t size : sizes) {
      auto bytes = std::make_shared<std::string>(TextPrefix(size));
      const MakeOp subject = [name, crc, bytes]() -> Op {
        using Member = std::int32_t (*)(std::int32_t, void *);
        const auto fn = reinterpret_cast<Member>(GlobalFunction(name));
        void *text = Str(*bytes).ref;  // lives until the host is unloaded
        const std::int32_t start = crc ? 0 : 1;
        return [fn, text, start] {
          for (std::size_t i = 0; i < kCalls; ++i) {
            void *t = text;
            benchmark::DoNotOptimize(t);
            benchmark::DoNotOptimize(fn(start, t));
          }
        };
      };
      const MakeOp baseline = [crc, bytes]() -> Op {
        return [crc, bytes] {
          for (std::size_t i = 0; i < kCalls; ++i) {
            const auto *p = reinterpret_cast<const Bytef *>(bytes->data());
            benchmark::DoNotOptimize(p);
            benchmark::DoNotOptimize(crc ? crc32_z(0, p, bytes->size())
                                         : adler32_z(1, p, bytes->size()));
          }
        };
      };
      AddPair({section, std::string(name) + ", called directly", "text (" + SizeText(size) + ")",
               crc ? "crc32" : "adler32", 0},
              kCalls, subject, baseline);
    }
  }
}

}  // namespace bench
