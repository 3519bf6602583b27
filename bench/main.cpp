// zlibqtx_bench: every member through the stand-in host against the same work by a
// direct zlib call, on the same data, and the ratio of their times.
//
//   zlibqtx_bench [--corpus=DIR] [--report=FILE] [--memory-gib=N]
//                 [--baseline=PLUGIN [--baseline-libdeflate=TEXT]] [--libdeflate=TEXT]
//                 [--cpu-features-off=LIST] [--baseline-cpu-features-off=LIST]
//                 [benchmark flags]
//
// --report writes the Markdown report (machine, ratio tables, memory) to FILE; it is
// printed to standard output either way. --memory-gib sets the length of the long
// stream in the memory report (default 1; 0 skips it). --baseline loads a second
// build of the plug-in beside the first and adds the rows that compare the two;
// --libdeflate and --baseline-libdeflate say, for the report, which libdeflate each
// has (an upstream version first). --cpu-features-off and --baseline-cpu-features-off
// hide CPU features from each build's libdeflate, in its own names (builds with
// libdeflate's test support only; scripts/bench.sh makes them). Google Benchmark's
// own flags pass through; without --benchmark_repetitions each benchmark runs 5
// times in a random order (at least 0.25 s each unless --benchmark_min_time says
// otherwise) and the tables show the medians. A plug-in without the checksum route
// (plugin/zlibchecksums/) is refused: the report says, as read from each binary,
// which checksum code zlib's own inflate and gz layer ran.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alloc_hook.h"
#include "data.h"
#include "plugin.h"
#include "report.h"
#include "suites.h"

namespace {

bool TakeFlag(const std::string &arg, const char *name, std::string *value) {
  const std::string prefix = std::string(name) + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  *value = arg.substr(prefix.size());
  return true;
}

#ifdef _WIN32
// Under Wine the processor's own name, as Linux's /proc/cpuinfo gives it, is in the
// registry Wine fills from it; Windows keeps it there too.
std::string CpuName() {
  char name[256] = "";
  DWORD size = sizeof name;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   "ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size) != ERROR_SUCCESS ||
      name[0] == '\0')
    return "unknown processor";
  return name;
}

std::string MemoryTotal() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return "unknown";
  return std::to_string((status.ullTotalPhys + (std::uint64_t{1} << 29)) >> 30) + " GiB";
}

// "Windows 6.1 (build 7601), 64-bit program, under Wine 8.0 on Linux 6.1.0": under
// Wine, ntdll says which Wine and which system beneath it, the figures' real
// conditions.
std::string System() {
  std::ostringstream out;
  using GetVersion = LONG(WINAPI *)(OSVERSIONINFOW *);
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  auto rtlGetVersion = ntdll ? reinterpret_cast<GetVersion>(
                                   reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
  if (rtlGetVersion != nullptr && rtlGetVersion(&version) == 0) {
    out << "Windows " << version.dwMajorVersion << "." << version.dwMinorVersion << " (build "
        << version.dwBuildNumber << ")";
  } else {
    out << "Windows";
  }
  out << (sizeof(void *) == 8 ? ", 64-bit program" : ", 32-bit program");
  using WineVersion = const char *(*)();
  using WineHost = void (*)(const char **, const char **);
  auto wineVersion = ntdll ? reinterpret_cast<WineVersion>(reinterpret_cast<void *>(
                                 GetProcAddress(ntdll, "wine_get_version")))
                           : nullptr;
  auto wineHost = ntdll ? reinterpret_cast<WineHost>(reinterpret_cast<void *>(
                              GetProcAddress(ntdll, "wine_get_host_version")))
                        : nullptr;
  if (wineVersion != nullptr) {
    out << ", under Wine " << wineVersion();
    if (wineHost != nullptr) {
      const char *sysname = nullptr;
      const char *release = nullptr;
      wineHost(&sysname, &release);
      if (sysname != nullptr && release != nullptr) out << " on " << sysname << " " << release;
    }
  }
  return out.str();
}
#else
std::string CpuName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown processor";
}

std::string MemoryTotal() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemTotal:", 0) == 0) {
      std::istringstream in(line.substr(9));
      long kib = 0;
      in >> kib;
      return std::to_string((kib + 512 * 1024) / (1024 * 1024)) + " GiB";
    }
  }
  return "unknown";
}

std::string System() {
  utsname u{};
  uname(&u);
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}
#endif

// What zlib's own checks ran in each plug-in, as read from its binary.
struct Routes {
  std::string plugIn;
  std::string baseline;  // "" for no baseline
};

std::string Machine(const Routes &routes) {
  char date[32] = "";
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::ostringstream out;
  out << "### Machine\n\n";
  out << "| | |\n|---|---|\n";
  out << "| Run | " << date << " |\n";
  out << "| Processor | " << CpuName() << ", " << std::thread::hardware_concurrency()
      << " logical CPUs (one used) |\n";
  out << "| Memory | " << MemoryTotal() << " |\n";
  out << "| System | " << System() << " |\n";
  out << "| Compiler | "
      <<
#if defined(__clang__)
      "clang "
#else
      "gcc "
#endif
      << __VERSION__ << ", "
#ifdef NDEBUG
      << "optimised build"
#else
      << "**unoptimised build** (numbers not representative)"
#endif
      << " |\n";
  // Both sides compile the same zlib source at the same flags; only the plug-in's
  // checksums and inflate_fast differ.
  out << "| zlib | " << zlibVersion()
      << " from the pinned source: built into the plug-in (its inflate_fast the wider loop of "
         "patches/zlib/) and, plain (zlib's own inflate_fast), into the benchmark as the "
         "baseline |\n";
  out << "| Plug-in | " << host::Host::DefaultPluginPath() << " |\n";
  out << "| zlib's own checksums in the plug-in | " << routes.plugIn
      << " (libdeflate's code from those lengths, zlib's below: the route's text in the "
         "binary) |\n";
  if (!routes.baseline.empty()) {
    out << "| zlib's own checksums in the baseline plug-in | " << routes.baseline << " |\n";
  }
  out << bench::LibdeflateMachine();
  return out.str();
}

}  // namespace

int main(int argc, char **argv) {
  std::string reportPath;
  unsigned memoryGib = 1;
  bool repetitionsGiven = false;
  bool minTimeGiven = false;
  bench::Builds builds;
#ifdef ZQTX_BENCH_PLUGIN_LIBDEFLATE
  builds.libdeflate = ZQTX_BENCH_PLUGIN_LIBDEFLATE;
#endif
  std::vector<std::string> kept = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (TakeFlag(arg, "--corpus", &value)) {
      bench::SetCorpusDir(value);
    } else if (TakeFlag(arg, "--report", &value)) {
      reportPath = value;
    } else if (TakeFlag(arg, "--memory-gib", &value)) {
      memoryGib = static_cast<unsigned>(std::stoul(value));
    } else if (TakeFlag(arg, "--baseline", &value)) {
      builds.baselinePath = value;
    } else if (TakeFlag(arg, "--libdeflate", &value)) {
      builds.libdeflate = value;
    } else if (TakeFlag(arg, "--baseline-libdeflate", &value)) {
      builds.baselineLibdeflate = value;
    } else if (TakeFlag(arg, "--cpu-features-off", &value)) {
      builds.cpuOff = value;
    } else if (TakeFlag(arg, "--baseline-cpu-features-off", &value)) {
      builds.baselineCpuOff = value;
    } else {
      if (arg.rfind("--benchmark_repetitions", 0) == 0) repetitionsGiven = true;
      if (arg.rfind("--benchmark_min_time", 0) == 0) minTimeGiven = true;
      kept.push_back(arg);
    }
  }
  if (!repetitionsGiven) {
    kept.emplace_back("--benchmark_repetitions=5");
    kept.emplace_back("--benchmark_enable_random_interleaving=true");
  }
  if (!minTimeGiven) kept.emplace_back("--benchmark_min_time=0.25");
  std::vector<char *> args;
  for (std::string &a : kept) args.push_back(a.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  Routes routes;
  try {
    // A plug-in whose zlib runs its own checksums measures another program than the
    // one shipped: no table of it.
    routes.plugIn = bench::ChecksumRoute(host::Host::DefaultPluginPath());
    if (routes.plugIn.empty()) {
      std::fprintf(stderr,
                   "zlibqtx_bench: %s has no checksum route: its zlib checks streams and "
                   "gzip members with zlib's own Adler-32 and CRC-32, unlike the shipped "
                   "plug-in. Measure a build with libdeflate (ZQTX_WITH_LIBDEFLATE=ON).\n",
                   host::Host::DefaultPluginPath().c_str());
      return 1;
    }
    if (!builds.baselinePath.empty()) {
      routes.baseline = bench::ChecksumRoute(builds.baselinePath);
      if (routes.baseline.empty()) routes.baseline = "zlib's own (no route in the binary)";
    }
    bench::LoadPlugIns(builds);
    host::Host &h = bench::PlugIn();
    bench::IdentifyPlugIn(reinterpret_cast<const void *>(h.globalMethods().at(0).function));
    bench::ReportMemory(memoryGib);
    bench::RegisterOneShot();
    bench::RegisterChecksums();
    bench::RegisterShortChecksums();
    bench::RegisterStreams();
    bench::RegisterGzipFiles();
    bench::RegisterCallCosts();
    bench::RegisterLibdeflateVersions();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "zlibqtx_bench: %s\n", e.what());
    return 1;
  }

  bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::vector<std::string> missed;
  const std::string report = bench::Markdown(collector, Machine(routes), &missed);
  std::cout << "\n" << report;
  if (!missed.empty()) {
    std::cout << "\nAbove target:\n";
    for (const std::string &m : missed) std::cout << "- " << m << "\n";
  }
  if (!reportPath.empty()) {
    std::ofstream out(reportPath);
    out << report;
    if (!out) {
      std::fprintf(stderr, "zlibqtx_bench: cannot write %s\n", reportPath.c_str());
      return 1;
    }
  }
  benchmark::Shutdown();
  bench::UnloadPlugIn();
  return 0;
}
