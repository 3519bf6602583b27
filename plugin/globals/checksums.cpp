/*
 * Each of the four entry points pairs an algorithm with its own initial value and hands both to
 * one of two helpers, one for strings and one for memory blocks. The helper rejects unusable
 * input, runs the algorithm over the bytes where they lie and returns the result as the host's
 * Integer. Nothing is kept between calls: a caller continues a checksum by passing in the last
 * result.
 */
#include "globals/checksums.h"

#include "frame/host_functions.h"
#include "globals/checksum_core.h"

namespace zqtx {
namespace {

using Algorithm = std::uint32_t (*)(std::uint32_t, const unsigned char *, std::size_t);

// A checksum of 0xFFFFFFFF reaches the host as -1; the helpers' cast of start back to unsigned
// restores the same bits.
std::int32_t ToHost(std::uint32_t value) { return static_cast<std::int32_t>(value); }

std::int32_t StringChecksum(Algorithm algorithm, std::uint32_t initial, std::int32_t start,
                            HostString buf) {
  if (buf == nullptr) return ToHost(initial);
  const Bytes bytes = ReadHostString(buf);
  return ToHost(algorithm(static_cast<std::uint32_t>(start), bytes.data, bytes.size));
}

// Every request that would read outside the block gives the initial value and reads
// nothing. Without memoryBlockGetSize the range is the caller's promise.
std::int32_t MemoryChecksum(Algorithm algorithm, std::uint32_t initial, std::int32_t start,
                            MemoryBlock buf, std::int32_t offset, std::int32_t length) {
  // Signs are tested before the cast to size_t below, where a length of -1 would become a huge
  // count.
  if (buf == nullptr || offset < 0 || length < 0) return ToHost(initial);
  const auto *base = static_cast<const unsigned char *>(HostMemoryBlockPtr(buf));
  if (base == nullptr) return ToHost(initial);
  std::int32_t blockSize = 0;
  // Added in 64 bits, since offset 2147483647 plus length 1 would overflow 32. A range ending
  // exactly at the block's size passes.
  if (HostMemoryBlockSize(buf, &blockSize) &&
      std::int64_t{offset} + std::int64_t{length} > std::int64_t{blockSize}) {
    return ToHost(initial);
  }
  return ToHost(algorithm(static_cast<std::uint32_t>(start), base + offset,
                          static_cast<std::size_t>(length)));
}

}  // namespace

std::int32_t CRC32StringQTX(std::int32_t crc, HostString buf) {
  return StringChecksum(Crc32, kCrc32Initial, crc, buf);
}

std::int32_t Adler32StringQTX(std::int32_t adler, HostString buf) {
  return StringChecksum(Adler32, kAdler32Initial, adler, buf);
}

std::int32_t CRC32MemoryQTX(std::int32_t crc, MemoryBlock buf, std::int32_t offset,
                            std::int32_t length) {
  return MemoryChecksum(Crc32, kCrc32Initial, crc, buf, offset, length);
}

std::int32_t Adler32MemoryQTX(std::int32_t adler, MemoryBlock buf, std::int32_t offset,
                              std::int32_t length) {
  return MemoryChecksum(Adler32, kAdler32Initial, adler, buf, offset, length);
}

}  // namespace zqtx
