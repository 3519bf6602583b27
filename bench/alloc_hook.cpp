/*
 * Replaces the process's malloc family and, while a window is open, charges blocks to the module
 * whose code asked for them. IdentifyPlugIn finds the address ranges that Classify compares return
 * addresses with; StartCounting then clears the table and opens the window. Remember enters a new
 * block in a hash table keyed by address, and Forget takes it out again and lowers the live bytes.
 * This recording path uses fixed arrays and allocates nothing, so the replacements do not re-enter
 * themselves.
 */
#include "alloc_hook.h"

#ifndef ZQTX_BENCH_NO_ALLOC_HOOK
#include <elf.h>
#include <link.h>
#endif

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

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
// zlib is linked into the plug-in, so its code is a set of functions inside the
// plug-in's range: sorted, found by binary search (the hook must not allocate).
constexpr std::size_t kZlibRoom = 1024;
Range gZlib[kZlibRoom];
std::size_t gZlibCount = 0;

// upper_bound gives the first function starting above `a`, so only the one before it can hold the
// address. With [100, 200) and [300, 400), 350 yields the end and the second range matches; 250
// yields the second, and the first ends too early.
bool InZlib(std::uintptr_t a) {
  const Range *begin = gZlib;
  const Range *end = begin + gZlibCount;
  const Range *r =
      std::upper_bound(begin, end, a, [](std::uintptr_t v, const Range &x) { return v < x.low; });
  return r != begin && (r - 1)->contains(a);
}

// Blocks allocated while counting, found again when freed (linear probing,
// backward-shift deletion). Large enough for everything a benchmark keeps alive.
struct Slot {
  std::uintptr_t address;  // 0: empty
  std::size_t size;
  // Who allocated the block, not who frees it: Forget takes the bytes off this caller.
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

// Drops the low four bits, zero in 16-byte aligned blocks, and multiplies to spread neighbours;
// the product's top 18 bits are the index. The 18 here and in kSlots must change together.
std::size_t SlotOf(std::uintptr_t a) { return (a >> 4) * 0x9E3779B97F4A7C15ull >> (64 - 18); }

// Until IdentifyPlugIn has run, gPlugIn contains no address and the answer is Other. Only the
// direct caller counts: if operator new lives in another module, the plug-in's `new` is charged to
// Other.
[[maybe_unused]] Caller Classify(const void *returnAddress) {
  const auto a = reinterpret_cast<std::uintptr_t>(returnAddress);
  if (!gPlugIn.contains(a)) return Caller::Other;
  return InZlib(a) ? Caller::Zlib : Caller::PlugIn;
}

// A null result is not counted. If half the table is probed without finding an empty slot, the
// block still shows in calls, largest and the log, but not in live or the peaks.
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
      // Taken at each insertion because the callers' peaks may fall at different times: if PlugIn
      // reaches 100 and frees it before Zlib reaches 80, the peaks are 100 and 80 but peakTotal is
      // 100.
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
  // No entry: the block predates the window or found no slot, so live does not include it and must
  // not be lowered.
  if (gSlots[i].address == 0) return;
  gStats.live[static_cast<int>(gSlots[i].caller)] -= gSlots[i].size;
  // Backward-shift deletion keeps every later entry reachable from its home slot.
  std::size_t hole = i;
  std::size_t j = i;
  for (;;) {
    j = (j + 1) & (kSlots - 1);
    if (gSlots[j].address == 0) break;
    const std::size_t home = SlotOf(gSlots[j].address);
    // An entry stays if its home lies after the hole and up to j, because a search starting there
    // would miss the hole. With hole 5 and j 7, home 5 moves and home 6 stays. After wrapping,
    // with hole 262143 and j 1, home 262143 moves and home 0 stays.
    const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      gSlots[hole] = gSlots[j];
      hole = j;
    }
  }
  gSlots[hole].address = 0;
}

[[maybe_unused]] bool Watching() { return gCounting && !gInHook; }

#ifndef ZQTX_BENCH_NO_ALLOC_HOOK
struct FindRange {
  std::uintptr_t target;
  Range found;
  std::uintptr_t base;
  std::string path;
};

// Spans the module's loaded segments from lowest start to highest end. Without any, low stays
// above high and nothing matches. Returning 1 ends dl_iterate_phdr's walk.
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
    find->base = info->dlpi_addr;
    find->path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    return 1;
  }
  return 0;
}

// If no module holds the address, the zero range remains and nothing is later classed as PlugIn or
// Zlib.
FindRange ModuleOf(const void *address) {
  FindRange find{reinterpret_cast<std::uintptr_t>(address), {0, 0}, 0, {}};
  dl_iterate_phdr(FindModule, &find);
  return find;
}

// zlib's own functions in the plug-in's symbol table: the static ones listed under
// zlib's source files, and its hidden API (which the linker lists after all files).
bool IsZlibFile(const std::string &name) {
  static const char *const files[] = {
      "compress.c", "deflate.c", "gzclose.c",  "gzlib.c", "gzread.c",  "gzwrite.c", "infback.c",
      "inffast.c",  "inflate.c", "inftrees.c", "trees.c", "uncompr.c", "zutil.c"};
  for (const char *f : files)
    if (name == f) return true;
  return false;
}

bool IsZlibName(const char *name) {
  static const char *const prefixes[] = {"deflate",     "inflate",          "gz",     "compress",
                                         "uncompress",  "zcalloc",          "zcfree", "zError",
                                         "zlibVersion", "zlibCompileFlags", "_tr_"};
  for (const char *p : prefixes)
    if (std::strncmp(name, p, std::strlen(p)) == 0) return true;
  return false;
}

// Reads the plug-in file's symbol table (the plug-in is built unstripped for the
// benchmark). Without one, zlib's allocations stay counted as the plug-in's.
void FindZlibIn(const std::string &path, std::uintptr_t base) {
  gZlibCount = 0;
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(ElfW(Ehdr))) return;
  ElfW(Ehdr) eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  // The offset is checked before it is subtracted, which could otherwise wrap. section() relies on
  // this test for each k below e_shnum.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_shentsize != sizeof(ElfW(Shdr)) ||
      eh.e_shoff > file.size() || (file.size() - eh.e_shoff) / sizeof(ElfW(Shdr)) < eh.e_shnum)
    return;
  auto section = [&](std::size_t k) {
    ElfW(Shdr) sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + k * sizeof sh, sizeof sh);
    return sh;
  };
  std::vector<Range> found;
  for (std::size_t k = 0; k < eh.e_shnum; ++k) {
    const ElfW(Shdr) symtab = section(k);
    if (symtab.sh_type != SHT_SYMTAB || symtab.sh_link >= eh.e_shnum) continue;
    const ElfW(Shdr) strtab = section(symtab.sh_link);
    if (symtab.sh_offset > file.size() || symtab.sh_size > file.size() - symtab.sh_offset ||
        strtab.sh_offset > file.size() || strtab.sh_size > file.size() - strtab.sh_offset)
      return;
    const char *strings = file.data() + strtab.sh_offset;
    // Gives a name only if its terminating zero lies inside the string table, since the callers
    // read up to it.
    auto nameOf = [&](std::size_t at) -> const char * {
      return at < strtab.sh_size && std::memchr(strings + at, 0, strtab.sh_size - at) != nullptr
                 ? strings + at
                 : "";
    };
    std::string currentFile;
    for (std::size_t off = 0; off + sizeof(ElfW(Sym)) <= symtab.sh_size; off += sizeof(ElfW(Sym))) {
      ElfW(Sym) sym;
      std::memcpy(&sym, file.data() + symtab.sh_offset + off, sizeof sym);
      const int type = ELF64_ST_TYPE(sym.st_info);
      if (type == STT_FILE) {
        currentFile = nameOf(sym.st_name);
        continue;
      }
      if (type != STT_FUNC || sym.st_size == 0) continue;
      const bool local = ELF64_ST_BIND(sym.st_info) == STB_LOCAL;
      if ((local && IsZlibFile(currentFile)) || IsZlibName(nameOf(sym.st_name)))
        found.push_back({base + sym.st_value, base + sym.st_value + sym.st_size});
    }
  }
  // InZlib's search needs address order, which a symbol table does not promise. Two names for one
  // function give equal neighbours, which still match. Past kZlibRoom the highest addresses are
  // dropped and count as PlugIn.
  std::sort(found.begin(), found.end(),
            [](const Range &a, const Range &b) { return a.low < b.low; });
  for (const Range &r : found) {
    if (gZlibCount == kZlibRoom) break;
    gZlib[gZlibCount++] = r;
  }
}

#endif

}  // namespace

bool Installed() {
#ifdef ZQTX_BENCH_NO_ALLOC_HOOK
  return false;
#else
  return true;
#endif
}

void IdentifyPlugIn([[maybe_unused]] const void *anyAddressInPlugIn) {
#ifndef ZQTX_BENCH_NO_ALLOC_HOOK
  // Reading the file and filling the vector allocate too; with gInHook set, an open window does
  // not record them.
  gInHook = true;
  const FindRange plugIn = ModuleOf(anyAddressInPlugIn);
  gPlugIn = plugIn.found;
  FindZlibIn(plugIn.path, plugIn.base);
  gInHook = false;
#endif
}

// Counting is switched on last, over an empty table. Remember also caps the log at kLogRoom, so
// keepLog = 1000 keeps at most 256 entries.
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
  // The vector's own allocation would otherwise be counted and could add an entry to gLog.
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

// The return address is taken in each replacement itself, where it points into the code that
// called malloc. Taken in a separate, non-inlined helper, it would point back into the replacement
// and hide the real caller.
void *malloc(std::size_t size) noexcept {
  void *p = __libc_malloc(size);
  if (bench::Watching())
    bench::Remember(p, size, bench::Classify(__builtin_return_address(0)), false);
  return p;
}

void *calloc(std::size_t count, std::size_t size) noexcept {
  void *p = __libc_calloc(count, size);
  if (bench::Watching()) {
    // If the product overflows, __libc_calloc returns null and Remember ignores the wrapped size.
    bench::Remember(p, count * size, bench::Classify(__builtin_return_address(0)), true);
  }
  return p;
}

void *realloc(void *old, std::size_t size) noexcept {
  void *p = __libc_realloc(old, size);
  // A failed realloc leaves the old block alive, so its entry stays; size 0 may free it and return
  // null, so the entry goes. Forgetting first keeps both sizes out of the peak: growing 100 to 150
  // bytes peaks at 150, not 250.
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
  // The second test wants a single bit set: 24 is a multiple of 8, but 24 & 23 is 16, so it is
  // refused.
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
