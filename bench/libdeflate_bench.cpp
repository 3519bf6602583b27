// The plug-in against the baseline plug-in (--baseline): the same members through
// two hosts in one process, one on each build, so that the rows show what the
// plug-in's libdeflate changed. Both sides pay the same host call; only the code
// behind the member differs.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data.h"
#include "plugin.h"
#include "report.h"
#include "suites.h"
#include "zlib_reference.h"

namespace bench {
namespace {

// The flags of /proc/cpuinfo that decide which of libdeflate's x86 paths run.
const char *const kFlags[] = {"pclmulqdq", "vpclmulqdq", "avx2",        "avx512f",
                              "avx512bw",  "avx512vl",   "avx512_vnni", "avx_vnni"};

std::set<std::string> Words(const std::string &text, char separator) {
  std::set<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (std::getline(in, word, separator)) {
    if (!word.empty()) words.insert(word);
  }
  return words;
}

// The value of the first processor's `key` line in /proc/cpuinfo; empty if none.
std::string CpuInfo(const std::string &key) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name == key) return line.substr(colon + 1 + (colon + 1 < line.size()));
  }
  return "";
}

const std::set<std::string> &CpuFlags() {
  static const std::set<std::string> flags = Words(CpuInfo("flags"), ' ');
  return flags;
}

// A feature name of libdeflate's as /proc/cpuinfo names it (1.14 said "pclmul").
std::string FlagName(const std::string &feature) {
  return feature == "pclmul" ? "pclmulqdq" : feature;
}

// What the plug-in's libdeflate may use: the processor's flags less the ones it was
// told to leave.
bool Usable(const std::string &flag) {
  for (const std::string &off : Words(LoadedBuilds().cpuOff, ',')) {
    if (FlagName(off) == flag) return false;
  }
  return CpuFlags().count(flag) != 0;
}

// The upstream version at the start of a label: "1.23" of "1.23 (Debian 1.23-2)".
std::string Version(const std::string &label) { return label.substr(0, label.find(' ')); }

std::string OrUnknown(const std::string &label) { return label.empty() ? "unknown" : label; }

constexpr double kNotSlower = 1.02;
constexpr double kNotSlowerDecompress = 1.03;
constexpr std::size_t kTargetFrom = 64 * 1024;

// The highest ratio a checksum row may show: on the CPUs with the flags that the
// newer libdeflate's paths use, the speed-up it brings at 16 MiB; otherwise, and
// when both builds have the same libdeflate, no slower than the baseline.
double ChecksumTarget(bool crc, std::size_t size) {
  if (size < kTargetFrom) return 0;
  const bool newer =
      Version(LoadedBuilds().libdeflate) != Version(LoadedBuilds().baselineLibdeflate);
  if (!newer || size != (std::size_t{16} << 20)) return kNotSlower;
  const bool is64 = sizeof(void *) == 8;
  if (crc) {
    const bool wide = Usable("vpclmulqdq") && Usable("pclmulqdq") &&
                      (Usable("avx2") || (Usable("avx512bw") && Usable("avx512vl")));
    if (wide) return is64 ? 1 / 2.5 : 1 / 2.0;
  } else {
    const bool vnni =
        Usable("avx2") && (Usable("avx_vnni") || (Usable("avx512bw") && Usable("avx512_vnni")));
    if (vnni && is64) return 1 / 1.8;
  }
  return kNotSlower;
}

// The bytes a row runs on: the text, repeated past its 16 MiB.
std::string Text(std::size_t size) {
  const std::string &text = Text16M();
  if (size <= text.size()) return TextPrefix(size);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) bytes.append(text, 0, std::min(text.size(), size - bytes.size()));
  return bytes;
}

// What one host's side of a row runs: built on the row's first run from the
// arguments it makes in that host (kept for the run), its result checked once.
using MakeSide = std::function<Op(host::Host &h)>;

host::Host *Subject() { return &PlugIn(); }

MakeOp Side(host::Host *(*side)(), const MakeSide &make) {
  return [side, make]() -> Op {
    host::Host *h = side();
    if (h == nullptr) throw std::runtime_error("no baseline plug-in");
    return make(*h);
  };
}

void AddVersionPair(const Row &row, std::uint64_t bytes, const MakeSide &make) {
  AddPair(row, bytes, Side(Subject, make), Side(BaselinePlugIn, make));
}

}  // namespace

void RegisterLibdeflateVersions() {
  if (BaselinePlugIn() == nullptr) return;
  const Builds &b = LoadedBuilds();
  const std::string section = "libdeflate " + Version(OrUnknown(b.libdeflate)) + " against " +
                              Version(OrUnknown(b.baselineLibdeflate));
  const std::string against = "baseline plug-in";
  DescribeSection(
      section, Unit::Throughput,
      "The same member through two hosts in this process: one on this plug-in (libdeflate " +
          OrUnknown(b.libdeflate) + "), one on the baseline plug-in (libdeflate " +
          OrUnknown(b.baselineLibdeflate) +
          "), both built from the same sources with the same zlib at the same "
          "flags, on the same bytes (each host has its own copy of the string or memory "
          "block; the checksum members start from the initial value). Below 1 this build "
          "is faster: 0.40 is 2.5 times the baseline's speed. Decompression reads the "
          "level-6 zlib stream of the data with `size` set to its exact length. Sizes under "
          "64 KiB have no target.");

  struct Checksum {
    const char *member;
    bool crc;
    bool memory;
  };
  const Checksum members[] = {{"CRC32StringQTX", true, false},
                              {"CRC32MemoryQTX", true, true},
                              {"Adler32StringQTX", false, false},
                              {"Adler32MemoryQTX", false, true}};
  for (const std::size_t size :
       {std::size_t{256}, std::size_t{4} << 10, std::size_t{64} << 10, std::size_t{1} << 20,
        std::size_t{16} << 20, std::size_t{256} << 20}) {
    // Held for the whole run; each host copies it on its first use.
    auto bytes = std::make_shared<std::string>(Text(size));
    const auto *p = reinterpret_cast<const Bytef *>(bytes->data());
    const auto crc = static_cast<std::int32_t>(crc32_z(0, p, bytes->size()));
    const auto adler = static_cast<std::int32_t>(adler32_z(1, p, bytes->size()));
    const std::string data = "text (" + SizeText(size) + ")";
    for (const Checksum &m : members) {
      const std::string name = m.member;
      const bool memory = m.memory;
      const std::int32_t start = m.crc ? 0 : 1;
      const std::int32_t expected = m.crc ? crc : adler;
      const MakeSide make = [name, memory, start, bytes, expected](host::Host &h) -> Op {
        const host::Value data =
            memory ? host::Value::Of(h.makeMemoryBlock(*bytes)) : Str(h, *bytes);
        const std::vector<host::Value> args =
            memory
                ? std::vector<host::Value>{start, data, 0, static_cast<std::int32_t>(bytes->size())}
                : std::vector<host::Value>{start, data};
        if (h.call(name, args).integer != expected) {
          throw std::runtime_error(name + ": wrong checksum");
        }
        return [&h, name, args] { benchmark::DoNotOptimize(h.call(name, args).integer); };
      };
      AddVersionPair({section, name, data, against, ChecksumTarget(m.crc, size)}, size, make);
    }
  }

  struct Case {
    std::string data;
    const std::string *bytes;
  };
  std::vector<Case> cases;
  for (const Sample &s : Corpus()) {
    if (s.bytes.size() >= kTargetFrom) {
      cases.push_back({s.name + " (" + SizeText(s.bytes.size()) + ")", &s.bytes});
    }
  }
  cases.push_back({"text (16 MiB)", &Text16M()});
  cases.push_back({"incompressible (16 MiB)", &Random16M()});
  for (const Case &c : cases) {
    const std::string *bytes = c.bytes;
    auto packed = std::make_shared<std::string>(support::zlib::Compress(*bytes, 6));
    const MakeSide make = [packed, bytes](host::Host &h) -> Op {
      const std::vector<host::Value> args = {Str(h, *packed),
                                             static_cast<std::int32_t>(bytes->size())};
      if (host::ScopedString(h, h.call("DecompressZLibQTX", args)).text() != *bytes) {
        throw std::runtime_error("DecompressZLibQTX: wrong output");
      }
      return
          [&h, args] { benchmark::DoNotOptimize(Consume(h, h.call("DecompressZLibQTX", args))); };
    };
    AddVersionPair({section, "DecompressZLibQTX", c.data, against, kNotSlowerDecompress},
                   bytes->size(), make);
  }
}

std::string LibdeflateMachine() {
  const Builds &b = LoadedBuilds();
  std::ostringstream out;
  std::string present;
  std::string absent;
  for (const char *flag : kFlags) {
    std::string &list = CpuFlags().count(flag) != 0 ? present : absent;
    list += (list.empty() ? "" : ", ") + std::string(flag);
  }
  // A virtual machine's model name may be only the vendor's brand.
  out << "| Processor family, model, stepping | " << CpuInfo("cpu family") << ", "
      << CpuInfo("model") << ", " << CpuInfo("stepping") << " |\n";
  out << "| Processor flags | present: " << (present.empty() ? "none" : present)
      << "; absent: " << (absent.empty() ? "none" : absent) << " |\n";
  out << "| libdeflate | this plug-in: " << OrUnknown(b.libdeflate);
  if (!b.baselinePath.empty()) out << "; baseline plug-in: " << OrUnknown(b.baselineLibdeflate);
  out << " |\n";
  if (!b.cpuOff.empty() || !b.baselineCpuOff.empty()) {
    out << "| CPU features hidden from libdeflate | this plug-in: "
        << (b.cpuOff.empty() ? "none" : b.cpuOff)
        << "; baseline plug-in: " << (b.baselineCpuOff.empty() ? "none" : b.baselineCpuOff)
        << " (builds with libdeflate's test support, `LIBDEFLATE_DISABLE_CPU_FEATURES`) |\n";
  }
  if (!b.baselinePath.empty()) out << "| Baseline plug-in | " << b.baselinePath << " |\n";
  return out.str();
}

}  // namespace bench
