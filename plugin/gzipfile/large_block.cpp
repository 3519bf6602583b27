#include "gzipfile/large_block.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zqtx {
namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::uintptr_t kPage = 4096;

// The whole pages of the block. A refusal (huge pages compiled out or turned off)
// leaves ordinary pages, which is all the mark asks for.
void MarkHuge(void *block, std::size_t size) {
  const auto from = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kPage - 1);
  if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}
#endif

}  // namespace

void *AllocateLarge(std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size >= kHugePage) {
    void *block = nullptr;
    if (posix_memalign(&block, kHugePage, size) != 0) return nullptr;
    MarkHuge(block, size);
    return block;
  }
#endif
  return std::malloc(size);
}

void *ResizeLarge(void *block, std::size_t size) {
  void *grown = std::realloc(block, size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (grown != nullptr && size >= kHugePage) MarkHuge(grown, size);
#endif
  return grown;
}

void FreeLarge(void *block) { std::free(block); }

}  // namespace zqtx
