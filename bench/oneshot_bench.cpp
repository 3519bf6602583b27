// CompressZLibQTX and DecompressZLibQTX against compress2 and uncompress.
//
// The zlib rows write into a block allocated once, outside the loop: that is zlib
// alone. The "fixed costs" rows add what every call of the members must do besides
// zlib (one zero-filled block, one copy of the output, both freed), so a ratio
// against them shows the plug-in's and the host call's own share.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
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
#include "zlib_reference.h"

namespace bench {
namespace {

// Ratios are plug-in time over baseline time, so 1.03 lets the plug-in take up to 3% longer before
// the report marks the row.
constexpr double kBulkTarget = 1.03;
// Also a selector: RegisterPair adds the directly called rows to cases whose target equals this
// value.
constexpr double kSmallTarget = 1.10;
// Corpus files below this many bytes get target 0, which the report shows as no target.
constexpr std::size_t kBulk = 64 * 1024;

// Integer division, so 100 bytes give 100 + 12 + 12 = 124. Both compress2 baselines size their
// output with it.
std::size_t CompressCapacity(std::size_t n) { return n + n / 8 + 12; }

// One input with the section and target its rows share. The registered operations keep pointers to
// these objects, so a Case must not move once its rows exist.
struct Case {
  std::string data;  // the table's Data column
  std::string bytes;
  mutable std::string packed;  // compress2 at level 6, made on first use

  // Empty means not made yet, which works because a zlib stream has a header and checksum even for
  // empty input. For decompression rows the plug-in's setup calls this before the baseline is
  // timed, so the timed calls only read the cached stream.
  const std::string &Packed() const {
    if (packed.empty()) packed = support::zlib::Compress(bytes, 6);
    return packed;
  }
  std::string section;
  double target;
};

// A direct library call doing one row's work, timed by the caller: `Once` runs one
// operation and returns the length of its output.
using Once = std::function<std::size_t()>;
// Works in two stages: `make` does the setup that should stay out of the measurement, and the Once
// it returns is what gets timed.
struct Baseline {
  std::string label;
  // Builds the operation for a case (and a level, for compression).
  std::function<Once(const Case &, int level)> make;
};

std::vector<Baseline> CompressBaselines() {
  std::vector<Baseline> list;
  list.push_back(
      {"compress2", [](const Case &c, int level) -> Once {
         // Held through a shared pointer so that copies of the std::function use the same block
         // and the lambda, whose captures are const, can still write to it.
         auto out = std::make_shared<std::vector<Bytef>>(CompressCapacity(c.bytes.size()));
         const Case *k = &c;
         return [out, k, level] {
           // compress2 reads the capacity from `length` and overwrites it with the output size, so
           // it has to be set again on each call.
           uLongf length = static_cast<uLongf>(out->size());
           compress2(out->data(), &length, reinterpret_cast<const Bytef *>(k->bytes.data()),
                     static_cast<uLong>(k->bytes.size()), level);
           return static_cast<std::size_t>(length);
         };
       }});
  // Allocates inside the timed lambda, unlike the row above, so that both allocations, the zero
  // fill and the copy count towards the baseline.
  list.push_back({"compress2 + fixed costs", [](const Case &c, int level) -> Once {
                    const Case *k = &c;
                    return [k, level] {
                      const std::size_t capacity = CompressCapacity(k->bytes.size());
                      auto *block = static_cast<Bytef *>(std::calloc(capacity, 1));
                      uLongf length = static_cast<uLongf>(capacity);
                      compress2(block, &length, reinterpret_cast<const Bytef *>(k->bytes.data()),
                                static_cast<uLong>(k->bytes.size()), level);
                      void *copy = std::malloc(length);
                      std::memcpy(copy, block, length);
                      // Makes the copy count as used, so that the compiler can't drop the memcpy
                      // and the allocation from the measurement.
                      benchmark::DoNotOptimize(copy);
                      std::free(copy);
                      std::free(block);
                      return static_cast<std::size_t>(length);
                    };
                  }});
  return list;
}

std::vector<Baseline> DecompressBaselines() {
  std::vector<Baseline> list;
  list.push_back({"uncompress", [](const Case &c, int) -> Once {
                    auto out = std::make_shared<std::vector<Bytef>>(c.bytes.size() + 1024);
                    const Case *k = &c;
                    return [out, k] {
                      uLongf length = static_cast<uLongf>(out->size());
                      uncompress(out->data(), &length,
                                 reinterpret_cast<const Bytef *>(k->Packed().data()),
                                 static_cast<uLong>(k->Packed().size()));
                      return static_cast<std::size_t>(length);
                    };
                  }});
  list.push_back({"uncompress + fixed costs", [](const Case &c, int) -> Once {
                    const Case *k = &c;
                    return [k] {
                      const std::size_t capacity = k->bytes.size() + 1024;
                      // The block is 10 bytes larger than the capacity uncompress is told about:
                      // for 100 bytes of text, 1134 are zeroed and 1124 offered.
                      auto *block = static_cast<Bytef *>(std::calloc(capacity + 10, 1));
                      uLongf length = static_cast<uLongf>(capacity);
                      uncompress(block, &length,
                                 reinterpret_cast<const Bytef *>(k->Packed().data()),
                                 static_cast<uLong>(k->Packed().size()));
                      void *copy = std::malloc(length);
                      std::memcpy(copy, block, length);
                      benchmark::DoNotOptimize(copy);
                      std::free(copy);
                      std::free(block);
                      return static_cast<std::size_t>(length);
                    };
                  }});
#ifdef ZQTX_BENCH_LIBDEFLATE
  // The system's libdeflate, with one decompressor kept for the whole run.
  list.push_back({"libdeflate_zlib_decompress", [](const Case &c, int) -> Once {
                    // Being static, it is created when this row's operation is first built, before
                    // timing starts, and the inner lambda can use it without capturing it.
                    static libdeflate_decompressor *const d = libdeflate_alloc_decompressor();
                    auto out = std::make_shared<std::vector<Bytef>>(c.bytes.size() + 1024);
                    const Case *k = &c;
                    return [out, k] {
                      std::size_t length = 0;
                      // Passing `&length` allows the output to end before the buffer does. With a
                      // null pointer libdeflate would demand that the buffer be filled exactly,
                      // and it is 1024 bytes larger than the data.
                      libdeflate_zlib_decompress(d, k->Packed().data(), k->Packed().size(),
                                                 out->data(), out->size(), &length);
                      return length;
                    };
                  }});
  list.push_back({"libdeflate_zlib_decompress + fixed costs", [](const Case &c, int) -> Once {
                    static libdeflate_decompressor *const d = libdeflate_alloc_decompressor();
                    const Case *k = &c;
                    return [k] {
                      const std::size_t capacity = k->bytes.size() + 1024;
                      auto *block = static_cast<Bytef *>(std::calloc(capacity + 10, 1));
                      std::size_t length = 0;
                      libdeflate_zlib_decompress(d, k->Packed().data(), k->Packed().size(), block,
                                                 capacity, &length);
                      void *copy = std::malloc(length);
                      std::memcpy(copy, block, length);
                      benchmark::DoNotOptimize(copy);
                      std::free(copy);
                      std::free(block);
                      return length;
                    };
                  }});
#endif
  return list;
}

// Static storage, because the registered benchmarks run long after RegisterOneShot returns and
// still point at these elements.
std::vector<Case> &Cases() {
  static std::vector<Case> cases;
  return cases;
}

void AddCase(const std::string &data, const std::string &bytes, const std::string &section,
             double target) {
  // The empty third value is `packed`, left for Packed() to fill when a row needs it.
  Cases().push_back({data, bytes, {}, section, target});
}

// Registers one row per baseline, and a second one for short strings. `global` picks the
// direction, and `level` matters only when compressing. Nothing is compressed here: the lambdas do
// their setup when a row first runs, so rows filtered out of a run cost nothing.
void RegisterPair(const Case &c, const std::string &member, const std::string &global, int level,
                  const std::vector<Baseline> &baselines) {
  const bool compressing = global == "CompressZLibQTX";
  const std::uint64_t n = c.bytes.size();
  const Case *k = &c;
  // The argument string is made on the first run and shared by this case's rows.
  auto args = std::make_shared<std::vector<host::Value>>();
  // Returns a reference into `args`, which the registered row keeps alive, so operations may hold
  // on to it. The second argument is the level when compressing and the exact output size when
  // decompressing: for the 100 B text, 9 in the level 9 row and 100 in the decompression row.
  auto arguments = [k, level, compressing, args]() -> const std::vector<host::Value> & {
    if (args->empty()) {
      *args = {Str(compressing ? k->bytes : k->Packed()),
               host::Value(compressing ? level : static_cast<std::int32_t>(k->bytes.size()))};
    }
    return *args;
  };
  // Zero stands for a length not known in advance, as when compressing.
  const std::size_t expected = compressing ? 0 : c.bytes.size();
  const MakeOp throughHost = [global, arguments, k, compressing, level, expected]() -> Op {
    const std::vector<host::Value> &a = arguments();
    host::Host &h = PlugIn();
    // One untimed call checks the output length before anything is measured. Decompression must
    // give the original size, and level 6 must match compress2's length. Levels 1 and 9 have no
    // reference, so `want` stays 0 and the check is skipped. A mismatch throws, and AddPair
    // reports the row as failed.
    const std::size_t got = Consume(h.call(global, a));
    const std::size_t want = compressing && level == 6 ? k->Packed().size() : expected;
    if (want != 0 && got != want) throw std::runtime_error(global + ": wrong output length");
    return [&h, global, &a] { benchmark::DoNotOptimize(Consume(h.call(global, a))); };
  };
  // On short strings the host's dispatch is a visible share: these rows call the
  // registered function directly, as a host's compiled call would once bound.
  const MakeOp direct = [global, arguments]() -> Op {
    using Member = void *(*)(void *, std::int32_t);
    // One signature serves both functions: each takes a string pointer and a 32-bit integer and
    // returns a string pointer.
    const auto fn = reinterpret_cast<Member>(GlobalFunction(global));
    const std::vector<host::Value> &a = arguments();
    // The raw pointer stays usable across calls because strings made by Str live as long as the
    // host.
    void *buf = a[0].ref;
    const std::int32_t second = a[1].integer;
    return [fn, buf, second] {
      host::Host &h = PlugIn();
      // The call bypasses the host, so the host functions would answer for whichever
      // host was called last (the baseline plug-in's, after one of its rows).
      h.makeActive();
      // Wraps the returned pointer as a string value so that Consume can measure and release it
      // just as in the rows that go through the host.
      host::Value result;
      result.kind = host::Value::Kind::String;
      result.ref = fn(buf, second);
      benchmark::DoNotOptimize(Consume(h, result));
    };
  };
  for (const Baseline &b : baselines) {
    // Copied out because the baseline list is a local of RegisterOneShot and is gone by the time
    // the row runs.
    const auto make = b.make;
    const MakeOp baseline = [make, k, level]() -> Op {
      // The baseline's own setup happens here, once, and only the returned lambda is timed.
      const Once once = make(*k, level);
      return [once] { benchmark::DoNotOptimize(once()); };
    };
    // `n` is the uncompressed size in both directions, so decompression speed is counted in bytes
    // produced, not in bytes read.
    AddPair({c.section, member, c.data, b.label, c.target}, n, throughHost, baseline);
    // Exact comparison of doubles works here because the target is an unchanged copy of the
    // constant.
    if (c.target == kSmallTarget) {
      AddPair({c.section, member + ", called directly", c.data, b.label, c.target}, n, direct,
              baseline);
    }
  }
}

}  // namespace

// Adds all the cases first, then registers their rows. Without libdeflate a bulk case gets 8 rows:
// three levels and one decompression, each against two baselines. A short string gets 16, since
// each is repeated with a direct call.
void RegisterOneShot() {
  const std::string bulk = "One-shot compression and decompression";
  const std::string small = "One-shot calls on short strings";
  DescribeSection(bulk, Unit::Throughput,
                  "Each member called through the host on a host string that exists before the "
                  "call; the result string is released after it. `compress2` and `uncompress` "
                  "write into a block allocated once. The fixed-costs rows add what the members "
                  "must do besides zlib (one zero-filled block of the capacity, one copy of the "
                  "output into a new buffer); against them the ratio is the plug-in's and the "
                  "host call's own share. Decompression reads the level-6 stream of the same data "
                  "with `size` set to its exact length. Files under 64 KiB have no target.");
  DescribeSection(small, Unit::PerCall,
                  "The per-call cost: the same calls on the first 16 and 100 bytes of "
                  "the text.");

  for (const Sample &s : Corpus()) {
    const double target = s.bytes.size() >= kBulk ? kBulkTarget : 0;
    AddCase(s.name + " (" + SizeText(s.bytes.size()) + ")", s.bytes, bulk, target);
  }
  AddCase("text (16 MiB)", Text16M(), bulk, kBulkTarget);
  AddCase("text (16 B)", TextPrefix(16), small, kSmallTarget);
  AddCase("text (100 B)", TextPrefix(100), small, kSmallTarget);

  const std::vector<Baseline> compress = CompressBaselines();
  const std::vector<Baseline> decompress = DecompressBaselines();
  // Must come after the last AddCase: rows store the address of each element, and a later
  // push_back could reallocate the vector and leave them dangling. For the same reason the loop
  // variable has to be a reference.
  for (const Case &c : Cases()) {
    for (int level : {1, 6, 9}) {
      RegisterPair(c, "CompressZLibQTX level " + std::to_string(level), "CompressZLibQTX", level,
                   compress);
    }
    RegisterPair(c, "DecompressZLibQTX", "DecompressZLibQTX", 0, decompress);
  }
}

}  // namespace bench
