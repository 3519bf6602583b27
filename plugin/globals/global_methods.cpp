// The global method table, in the order the host receives it.
#include "frame/registry.h"
#include "globals/checksums.h"
#include "globals/oneshot.h"

namespace zqtx {

// Each row's text must keep the parameter order and types of its function: integer stands for
// std::int32_t, string for HostString and memoryblock for MemoryBlock.
MethodDefinition gGlobalMethods[] = {
    Method(CompressZLibQTX, "CompressZLibQTX(buf as string,level as integer) as string"),
    Method(DecompressZLibQTX, "DecompressZLibQTX(buf as string,size as integer) as string"),
    Method(CRC32StringQTX, "CRC32StringQTX(crc as integer, buf as string) as integer"),
    Method(Adler32StringQTX, "Adler32StringQTX(adler as integer, buf as string) as integer"),
    Method(CRC32MemoryQTX,
           "CRC32MemoryQTX(crc as integer, buf as memoryblock, offset as integer, length as "
           "integer) as integer"),
    Method(Adler32MemoryQTX,
           "Adler32MemoryQTX(adler as integer, buf as memoryblock, offset as integer, length as "
           "integer) as integer"),
};

// Counted here because the extern declaration has no bound for sizeof to use. That declaration,
// included above, also gives this const external linkage.
const std::size_t kGlobalMethodCount = sizeof gGlobalMethods / sizeof gGlobalMethods[0];

}  // namespace zqtx
