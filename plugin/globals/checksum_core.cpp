#include "globals/checksum_core.h"

#if ZQTX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace zqtx {
namespace {

// zlib answers a null buffer with the initial value; zero bytes of a real buffer
// give the start value as zlib itself reduces it (Adler-32 halves of 65,521 or more).
const unsigned char kEmpty[1] = {0};

const unsigned char *NonNull(const unsigned char *data) { return data != nullptr ? data : kEmpty; }

#if ZQTX_HAVE_LIBDEFLATE
constexpr std::uint32_t kAdlerBase = 65521;  // the largest prime below 65,536
#endif

}  // namespace

#if ZQTX_HAVE_LIBDEFLATE

// Every 32-bit start is a valid CRC-32 state, so libdeflate and zlib agree on all.
std::uint32_t Crc32(std::uint32_t start, const unsigned char *data, std::size_t size) {
  return libdeflate_crc32(start, NonNull(data), size);
}

// A start whose halves are 65,521 or more is no Adler-32 value; zlib still takes it
// and reduces it as it goes. For one byte zlib subtracts 65,521 at most once from
// each half, which can leave the second half unreduced; that step is done here as
// zlib does it. For any other length zlib's result is fully reduced, so it equals
// the checksum continued from the reduced halves, which libdeflate computes.
std::uint32_t Adler32(std::uint32_t start, const unsigned char *data, std::size_t size) {
  std::uint32_t sum1 = start & 0xFFFF;
  std::uint32_t sum2 = start >> 16;
  if (size == 1) {
    sum1 += NonNull(data)[0];
    if (sum1 >= kAdlerBase) sum1 -= kAdlerBase;
    sum2 += sum1;
    if (sum2 >= kAdlerBase) sum2 -= kAdlerBase;
    return sum1 | (sum2 << 16);
  }
  sum1 %= kAdlerBase;
  sum2 %= kAdlerBase;
  return libdeflate_adler32(sum1 | (sum2 << 16), NonNull(data), size);
}

#else

std::uint32_t Crc32(std::uint32_t start, const unsigned char *data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(start, NonNull(data), size));
}

std::uint32_t Adler32(std::uint32_t start, const unsigned char *data, std::size_t size) {
  return static_cast<std::uint32_t>(adler32_z(start, NonNull(data), size));
}

#endif

}  // namespace zqtx
