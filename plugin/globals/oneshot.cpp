#include "globals/oneshot.h"

#include <zlib.h>

#include <cstdlib>

#include "frame/host_functions.h"

namespace zqtx {
namespace {

constexpr std::int64_t kSizeSlack = 1024;   // how far `size` may fall short
constexpr std::int64_t kSpareBytes = 10;    // never part of the result

// Hands `written` bytes of `block` to the host when zlib succeeded, then frees it.
HostString FinishCall(int result, unsigned char *block, uLong written) {
  HostString s = result == Z_OK ? BuildResultString(block, written, kEncodingBinary) : nullptr;
  std::free(block);
  return s;
}

}  // namespace

HostString CompressZLibQTX(HostString buf, std::int32_t level) {
  if (buf == nullptr) return nullptr;
  const Bytes source = ReadHostString(buf);
  // Computed in 64 bits: for any 32-bit input length this fits 32 bits unsigned.
  const std::uint64_t capacity = std::uint64_t{source.size} + source.size / 8 + 12;
  if (capacity > static_cast<uLong>(-1) || capacity > SIZE_MAX) return nullptr;
  auto *block = static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(capacity), 1));
  if (block == nullptr) return nullptr;
  uLongf written = static_cast<uLongf>(capacity);
  // zlib takes a non-null source even for empty input.
  static const Bytef kEmpty[1] = {0};
  const int result = compress2(block, &written, source.data != nullptr ? source.data : kEmpty,
                               static_cast<uLong>(source.size), level);
  return FinishCall(result, block, written);
}

HostString DecompressZLibQTX(HostString buf, std::int32_t size) {
  if (buf == nullptr) return nullptr;
  // Below -1,024 the capacity would be negative: treated like every other failure.
  if (size < -kSizeSlack) return nullptr;
  const Bytes source = ReadHostString(buf);
  const std::uint64_t capacity = static_cast<std::uint64_t>(size + kSizeSlack);
  const std::uint64_t blockSize = capacity + kSpareBytes;
  if (blockSize > SIZE_MAX || capacity > static_cast<uLong>(-1)) return nullptr;
  auto *block = static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(blockSize), 1));
  if (block == nullptr) return nullptr;
  uLongf written = static_cast<uLongf>(capacity);
  static const Bytef kEmpty[1] = {0};
  const int result = uncompress(block, &written, source.data != nullptr ? source.data : kEmpty,
                                static_cast<uLong>(source.size));
  return FinishCall(result, block, written);
}

}  // namespace zqtx
