// Blocks the size of a whole gzip file or of its content (up to kWholeFileCap),
// filled at once by a read or by the decoder.
//
// Fresh memory costs a page fault per 4 KiB page on first touch, which for such a
// block took longer than decoding into it. On Linux a block of 2 MiB or more is
// therefore aligned to 2 MiB and marked for transparent huge pages, so the kernel
// can fault it in 2 MiB at a time; where huge pages are off, or elsewhere, it is
// ordinary heap memory. Either way it comes from malloc and goes back with free.
#pragma once

#include <cstddef>

namespace zqtx {

// As malloc.
void *AllocateLarge(std::size_t size);

// As realloc: null, with the block unchanged, when it can't grow.
void *ResizeLarge(void *block, std::size_t size);

// As free.
void FreeLarge(void *block);

}  // namespace zqtx
