// CRC-32 and Adler-32 of host strings and memory-block ranges, computed in place:
// no copy, no allocation. Checksums are unsigned 32-bit values carried in the
// host's signed Integer with the same bit pattern; a start value that came from an
// earlier result continues the checksum.
#pragma once

#include <cstdint>

#include "frame/records.h"

namespace zqtx {

// "CRC32StringQTX(crc as integer, buf as string) as integer"
// crc continued over buf's bytes. A nil buf gives 0 whatever crc is; an empty
// non-nil buf gives crc.
std::int32_t CRC32StringQTX(std::int32_t crc, HostString buf);

// "Adler32StringQTX(adler as integer, buf as string) as integer"
// As CRC32StringQTX, with Adler-32; a nil buf gives 1.
std::int32_t Adler32StringQTX(std::int32_t adler, HostString buf);

// "CRC32MemoryQTX(crc as integer, buf as memoryblock, offset as integer, length as integer) as integer"
// crc continued over `length` bytes of the block from `offset`. Never reads outside
// the block: a nil block gives 0; a negative offset or length, a null block address,
// or (when the host has memoryBlockGetSize) a range past the block's end gives the
// initial value 0 and reads nothing. A length of 0 gives crc.
std::int32_t CRC32MemoryQTX(std::int32_t crc, MemoryBlock buf, std::int32_t offset,
                            std::int32_t length);

// "Adler32MemoryQTX(adler as integer, buf as memoryblock, offset as integer, length as integer) as integer"
// As CRC32MemoryQTX, with Adler-32 and the initial value 1.
std::int32_t Adler32MemoryQTX(std::int32_t adler, MemoryBlock buf, std::int32_t offset,
                              std::int32_t length);

}  // namespace zqtx
