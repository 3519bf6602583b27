// Counts heap allocations while a window is open, and says who asked for each:
// the plug-in, zlib, or anything else (the stand-in host, the benchmark, the C++
// runtime). The hook replaces malloc and friends for the whole process, so it sees
// the plug-in's and zlib's calls into the C library as well as our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

enum class Caller { PlugIn, Zlib, Other };
constexpr int kCallerCount = 3;

struct Allocation {
  Caller caller;
  std::size_t size;  // bytes asked for (count × size for calloc)
  bool zeroed;       // calloc
};

struct AllocStats {
  std::uint64_t calls[kCallerCount] = {};    // allocations made in the window
  std::uint64_t live[kCallerCount] = {};     // bytes asked for and not yet freed
  std::uint64_t peak[kCallerCount] = {};     // highest `live` seen
  std::uint64_t peakTotal = 0;               // highest sum of `live` over all callers
  std::uint64_t largest[kCallerCount] = {};  // largest single allocation
  std::uint64_t untracked = 0;               // allocations beyond the table's room
};

// False in builds without the hook (sanitizer builds, whose runtime owns malloc):
// every count then stays zero.
bool Installed();

// Tells the hook which code belongs to the plug-in: any address inside it (a
// registered function). zlib, linked into the plug-in, is found by its functions'
// names in the plug-in's symbol table.
void IdentifyPlugIn(const void *anyAddressInPlugIn);

// Opens a window: from now on every allocation is counted, and the first
// `keepLog` are kept in order for ReadLog. Nested windows are not supported.
void StartCounting(std::size_t keepLog = 0);
// Closes the window; blocks allocated in it and freed later are no longer seen.
AllocStats StopCounting();
// A snapshot while the window is open.
AllocStats CurrentCounts();
// Resets the peaks to the current live bytes (to watch a later phase alone).
void ResetPeaks();
std::vector<Allocation> ReadLog();

const char *CallerName(Caller c);

}  // namespace bench
