// The members that all three classes register: one implementation each. None reads
// the instance, so each gives the same result in any state of any class.
#pragma once

#include <cstdint>

#include "frame/records.h"

namespace zqtx {

// "Adler32(start as integer, data as string) as integer"
// start continued over data's bytes; a nil or empty data gives start.
std::int32_t SharedAdler32(void *instance, std::int32_t start, HostString data);

// "CRC32(start as integer, data as string) as integer"
// start continued over data's bytes; a nil or empty data gives start.
std::int32_t SharedCRC32(void *instance, std::int32_t start, HostString data);

// Read-only property "Version" (String): the linked zlib's version text, tagged
// ASCII; nil only when zlib gives none or the host can't build the string.
HostString SharedVersion(void *instance);

// The table entries each class lists: Adler32 before CRC32, then Version.
MethodDefinition SharedAdler32Method();
MethodDefinition SharedCRC32Method();
PropertyDefinition SharedVersionProperty();

}  // namespace zqtx
