#include "globals/checksum_core.h"

#include <zlib.h>

namespace zqtx {
namespace {

// zlib answers a null buffer with the initial value; zero bytes of a real buffer
// give the start value as zlib itself reduces it (Adler-32 halves of 65,521 or more).
const unsigned char kEmpty[1] = {0};

const unsigned char *NonNull(const unsigned char *data) { return data != nullptr ? data : kEmpty; }

}  // namespace

// zlib's own names, which the plug-in's zlib answers with libdeflate's code from the
// lengths it is faster on (zlibchecksums/checksum_routes.c): the members take the
// route zlib's inflate, deflate and gzip checks take.
std::uint32_t Crc32(std::uint32_t start, const unsigned char *data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(start, NonNull(data), size));
}

std::uint32_t Adler32(std::uint32_t start, const unsigned char *data, std::size_t size) {
  return static_cast<std::uint32_t>(adler32_z(start, NonNull(data), size));
}

}  // namespace zqtx
