#include "globals/checksum_core.h"

#include <zlib.h>

#if ZQTX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace zqtx {
namespace {

// zlib answers a null buffer with the initial value; zero bytes of a real buffer
// give the start value as zlib itself reduces it (Adler-32 halves of 65,521 or more).
const unsigned char kEmpty[1] = {0};

const unsigned char *NonNull(const unsigned char *data) { return data != nullptr ? data : kEmpty; }

#if ZQTX_HAVE_LIBDEFLATE
// libdeflate's vector code is faster from these lengths on; below them zlib's own
// loops are as fast or faster, so short inputs stay on zlib. Measured per length over
// all 64 start alignments: CRC-32 at 15 bytes 20 ns on libdeflate against 18 on zlib,
// at 16 bytes 6 against 19; Adler-32 at 80 bytes 36 against 31, at 96 bytes 32
// against 37 (slower at 4 alignments of 64), from 160 bytes on faster at every one.
constexpr std::size_t kCrc32LibdeflateFrom = 16;
constexpr std::size_t kAdler32LibdeflateFrom = 96;

constexpr std::uint32_t kAdlerBase = 65521;  // the largest prime below 65,536
#endif

}  // namespace

// Every 32-bit start is a valid CRC-32 state, so libdeflate and zlib agree on all.
std::uint32_t Crc32(std::uint32_t start, const unsigned char *data, std::size_t size) {
#if ZQTX_HAVE_LIBDEFLATE
  if (size >= kCrc32LibdeflateFrom) return libdeflate_crc32(start, data, size);
#endif
  return static_cast<std::uint32_t>(crc32_z(start, NonNull(data), size));
}

// A start whose halves are 65,521 or more is no Adler-32 value; zlib still takes it
// and reduces it as it goes. From 16 bytes on zlib's result is fully reduced, so it
// equals the checksum continued from the reduced halves, which libdeflate computes.
std::uint32_t Adler32(std::uint32_t start, const unsigned char *data, std::size_t size) {
#if ZQTX_HAVE_LIBDEFLATE
  if (size >= kAdler32LibdeflateFrom) {
    const std::uint32_t sum1 = (start & 0xFFFF) % kAdlerBase;
    const std::uint32_t sum2 = (start >> 16) % kAdlerBase;
    return libdeflate_adler32(sum1 | (sum2 << 16), data, size);
  }
#endif
  return static_cast<std::uint32_t>(adler32_z(start, NonNull(data), size));
}

}  // namespace zqtx
