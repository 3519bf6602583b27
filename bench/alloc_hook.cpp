#include "alloc_hook.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#ifndef ZQTX_BENCH_NO_ALLOC_HOOK
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *p);
}
#endif

namespace bench {
namespace {

// Without the hook (sanitizer builds) the recording helpers below go unused.

// Everything here is plain data, zero at load: malloc runs before any constructor.
struct Range {
  std::uintptr_t low, high;
  bool contains(std::uintptr_t a) const { return a >= low && a < high; }
};
Range gPlugIn;
Range gZlib;

// Blocks allocated while counting, found again when freed (linear probing,
// backward-shift deletion). Large enough for everything a benchmark keeps alive.
struct Slot {
  std::uintptr_t address;  // 0: empty
  std::size_t size;
  Caller caller;
};
constexpr std::size_t kSlots = std::size_t{1} << 18;
Slot gSlots[kSlots];

bool gCounting = false;
bool gInHook = false;  // the hook's own work (dl_iterate_phdr) allocates nothing of ours
AllocStats gStats;
constexpr std::size_t kLogRoom = 256;
Allocation gLog[kLogRoom];
std::size_t gLogWanted = 0;
std::size_t gLogCount = 0;

std::size_t SlotOf(std::uintptr_t a) { return (a >> 4) * 0x9E3779B97F4A7C15ull >> (64 - 18); }

[[maybe_unused]] Caller Classify(const void *returnAddress) {
  const auto a = reinterpret_cast<std::uintptr_t>(returnAddress);
  if (gPlugIn.contains(a)) return Caller::PlugIn;
  if (gZlib.contains(a)) return Caller::Zlib;
  return Caller::Other;
}

[[maybe_unused]] void Remember(void *p, std::size_t size, Caller caller, bool zeroed) {
  if (p == nullptr) return;
  const int c = static_cast<int>(caller);
  ++gStats.calls[c];
  if (size > gStats.largest[c]) gStats.largest[c] = size;
  if (gLogCount < gLogWanted && gLogCount < kLogRoom) gLog[gLogCount++] = {caller, size, zeroed};
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  std::size_t i = SlotOf(a);
  for (std::size_t probes = 0; probes < kSlots / 2; ++probes, i = (i + 1) & (kSlots - 1)) {
    if (gSlots[i].address == 0) {
      gSlots[i] = {a, size, caller};
      gStats.live[c] += size;
      if (gStats.live[c] > gStats.peak[c]) gStats.peak[c] = gStats.live[c];
      const std::uint64_t total = gStats.live[0] + gStats.live[1] + gStats.live[2];
      if (total > gStats.peakTotal) gStats.peakTotal = total;
      return;
    }
  }
  ++gStats.untracked;
}

[[maybe_unused]] void Forget(void *p) {
  if (p == nullptr) return;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  std::size_t i = SlotOf(a);
  while (gSlots[i].address != 0 && gSlots[i].address != a) i = (i + 1) & (kSlots - 1);
  if (gSlots[i].address == 0) return;
  gStats.live[static_cast<int>(gSlots[i].caller)] -= gSlots[i].size;
  // Backward-shift deletion keeps every later entry reachable from its home slot.
  std::size_t hole = i;
  std::size_t j = i;
  for (;;) {
    j = (j + 1) & (kSlots - 1);
    if (gSlots[j].address == 0) break;
    const std::size_t home = SlotOf(gSlots[j].address);
    const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      gSlots[hole] = gSlots[j];
      hole = j;
    }
  }
  gSlots[hole].address = 0;
}

[[maybe_unused]] bool Watching() { return gCounting && !gInHook; }

struct FindRange {
  std::uintptr_t target;
  Range found;
};

int FindModule(dl_phdr_info *info, std::size_t, void *context) {
  auto *find = static_cast<FindRange *>(context);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (int k = 0; k < info->dlpi_phnum; ++k) {
    const ElfW(Phdr) &h = info->dlpi_phdr[k];
    if (h.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + h.p_vaddr;
    if (start < low) low = start;
    if (start + h.p_memsz > high) high = start + h.p_memsz;
  }
  if (find->target >= low && find->target < high) {
    find->found = {low, high};
    return 1;
  }
  return 0;
}

Range ModuleOf(const void *address) {
  FindRange find{reinterpret_cast<std::uintptr_t>(address), {0, 0}};
  gInHook = true;
  dl_iterate_phdr(FindModule, &find);
  gInHook = false;
  return find.found;
}

}  // namespace

bool Installed() {
#ifdef ZQTX_BENCH_NO_ALLOC_HOOK
  return false;
#else
  return true;
#endif
}

void IdentifyPlugIn(const void *anyAddressInPlugIn) {
  gPlugIn = ModuleOf(anyAddressInPlugIn);
  gZlib = ModuleOf(dlsym(RTLD_DEFAULT, "deflate"));
}

void StartCounting(std::size_t keepLog) {
  std::memset(gSlots, 0, sizeof gSlots);
  gStats = AllocStats{};
  gLogWanted = keepLog;
  gLogCount = 0;
  gCounting = true;
}

AllocStats StopCounting() {
  gCounting = false;
  return gStats;
}

AllocStats CurrentCounts() { return gStats; }

void ResetPeaks() {
  for (int c = 0; c < kCallerCount; ++c) gStats.peak[c] = gStats.live[c];
  gStats.peakTotal = gStats.live[0] + gStats.live[1] + gStats.live[2];
}

std::vector<Allocation> ReadLog() {
  const bool was = gCounting;
  gCounting = false;
  std::vector<Allocation> log(gLog, gLog + gLogCount);
  gCounting = was;
  return log;
}

const char *CallerName(Caller c) {
  switch (c) {
    case Caller::PlugIn:
      return "plug-in";
    case Caller::Zlib:
      return "zlib";
    case Caller::Other:
      break;
  }
  return "host and benchmark";
}

}  // namespace bench

#ifndef ZQTX_BENCH_NO_ALLOC_HOOK
// The process-wide replacements. Each forwards to the C library's own allocator
// and, inside a window, records the block with the module that asked for it.
extern "C" {

void *malloc(std::size_t size) noexcept {
  void *p = __libc_malloc(size);
  if (bench::Watching())
    bench::Remember(p, size, bench::Classify(__builtin_return_address(0)), false);
  return p;
}

void *calloc(std::size_t count, std::size_t size) noexcept {
  void *p = __libc_calloc(count, size);
  if (bench::Watching()) {
    bench::Remember(p, count * size, bench::Classify(__builtin_return_address(0)), true);
  }
  return p;
}

void *realloc(void *old, std::size_t size) noexcept {
  void *p = __libc_realloc(old, size);
  if (bench::Watching() && (p != nullptr || size == 0)) {
    bench::Forget(old);
    bench::Remember(p, size, bench::Classify(__builtin_return_address(0)), false);
  }
  return p;
}

void free(void *p) noexcept {
  if (bench::Watching()) bench::Forget(p);
  __libc_free(p);
}

void *memalign(std::size_t alignment, std::size_t size) noexcept {
  void *p = __libc_memalign(alignment, size);
  if (bench::Watching())
    bench::Remember(p, size, bench::Classify(__builtin_return_address(0)), false);
  return p;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  void *p = __libc_memalign(alignment, size);
  if (bench::Watching())
    bench::Remember(p, size, bench::Classify(__builtin_return_address(0)), false);
  return p;
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void *p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  if (bench::Watching())
    bench::Remember(p, size, bench::Classify(__builtin_return_address(0)), false);
  *out = p;
  return 0;
}

}  // extern "C"
#endif
