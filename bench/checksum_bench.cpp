// The four checksum methods and the shared CRC32 and Adler32 members against zlib's
// crc32 and adler32 over the same bytes, which the plug-in reads in place.
#include <zlib.h>

#include <functional>
#include <memory>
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
  std::string key;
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
      {"CRC32StringQTX", "CRC32StringQTX", true, global("CRC32StringQTX", true)},
      {"CRC32MemoryQTX", "CRC32MemoryQTX", true, memory("CRC32MemoryQTX", true)},
      {"CRC32", "CRC32 (shared member)", true, shared("CRC32", true)},
      {"Adler32StringQTX", "Adler32StringQTX", false, global("Adler32StringQTX", false)},
      {"Adler32MemoryQTX", "Adler32MemoryQTX", false, memory("Adler32MemoryQTX", false)},
      {"Adler32", "Adler32 (shared member)", false, shared("Adler32", false)},
  };
}

}  // namespace

void RegisterChecksums() {
  const std::string section = "Checksums";
  DescribeSection(section, Unit::Throughput,
                  "Each member over a host string (or memory block, offset 0, its whole "
                  "length) that exists before the call, starting from the initial "
                  "value; the shared members on a `ZLibCompressQTX` instance. `crc32` and "
                  "`adler32` run over the same bytes.");
  for (std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20}) {
    const std::string sizeText = SizeText(size);
    // Held for the whole run: the benchmarks point into it.
    static std::vector<std::string> texts;
    texts.reserve(3);
    texts.push_back(TextPrefix(size));
    const std::string *bytes = &texts.back();
    const std::string crcName = "checksum/crc32/" + sizeText;
    const std::string adlerName = "checksum/adler32/" + sizeText;
    Add(crcName, size, [bytes](benchmark::State &state) {
      const auto *p = reinterpret_cast<const Bytef *>(bytes->data());
      for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, p, bytes->size()));
    });
    Add(adlerName, size, [bytes](benchmark::State &state) {
      const auto *p = reinterpret_cast<const Bytef *>(bytes->data());
      for (auto _ : state) benchmark::DoNotOptimize(adler32_z(1, p, bytes->size()));
    });
#ifdef ZQTX_BENCH_LIBDEFLATE
    // The system's libdeflate over the same bytes.
    Add(crcName + "/libdeflate", size, [bytes](benchmark::State &state) {
      for (auto _ : state)
        benchmark::DoNotOptimize(libdeflate_crc32(0, bytes->data(), bytes->size()));
    });
    Add(adlerName + "/libdeflate", size, [bytes](benchmark::State &state) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(libdeflate_adler32(1, bytes->data(), bytes->size()));
      }
    });
#endif
    const auto expectedCrc = static_cast<std::int32_t>(
        crc32_z(0, reinterpret_cast<const Bytef *>(bytes->data()), bytes->size()));
    const auto expectedAdler = static_cast<std::int32_t>(
        adler32_z(1, reinterpret_cast<const Bytef *>(bytes->data()), bytes->size()));
    for (const Subject &s : Subjects()) {
      const std::string name = "checksum/" + s.key + "/" + sizeText;
      const auto make = s.make;
      const std::int32_t expected = s.crc ? expectedCrc : expectedAdler;
      // The arguments are made on the first run and kept for the repetitions.
      auto call = std::make_shared<std::function<host::Value()>>();
      Add(name, size, [make, bytes, expected, call](benchmark::State &state) {
        if (!*call) *call = make(*bytes);
        if ((*call)().integer != expected) state.SkipWithError("wrong checksum");
        for (auto _ : state) benchmark::DoNotOptimize((*call)().integer);
      });
      AddRow({section, s.member, "text (" + sizeText + ")", name, s.crc ? crcName : adlerName,
              s.crc ? "crc32" : "adler32", kTarget});
#ifdef ZQTX_BENCH_LIBDEFLATE
      AddRow({section, s.member, "text (" + sizeText + ")", name,
              (s.crc ? crcName : adlerName) + "/libdeflate",
              s.crc ? "libdeflate_crc32" : "libdeflate_adler32", 0});
#endif
    }
  }
}

}  // namespace bench
