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
// loops are as fast or faster, so short inputs stay on zlib. libdeflate 1.23 on an
// AVX2 machine, mean over all 64 start alignments, ns per call, x86-64 / i686:
// CRC-32 at 15 bytes 18 / 25 against zlib's 18 / 22 (a byte loop in both), at 16
// bytes 6 / 12 against 19 / 23; Adler-32 at 63 bytes 23 / 41 against 24 / 34 (its
// vector loop takes 64 bytes at a time), at 64 bytes 9 / 17 against 23 / 30, and
// faster at every length measured from there to 256 bytes.
constexpr std::size_t kCrc32LibdeflateFrom = 16;
constexpr std::size_t kAdler32LibdeflateFrom = 64;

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
