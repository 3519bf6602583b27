/*
 * Continues checksums over host strings, reports zlib's version and builds the table entries that
 * offer these members. Unlike the global string functions, the checksum members make no nil test
 * of their own: null data goes on to the checksum core, which swaps in an empty buffer so that
 * start carries on.
 */
#include "globals/shared_members.h"

#include <zlib.h>

#include <cstring>

#include "frame/host_functions.h"
#include "globals/checksum_core.h"

namespace zqtx {

std::int32_t SharedAdler32(void * /*instance*/, std::int32_t start, HostString data) {
  const Bytes bytes = ReadHostString(data);
  return static_cast<std::int32_t>(Adler32(static_cast<std::uint32_t>(start), bytes.data, bytes.size));
}

std::int32_t SharedCRC32(void * /*instance*/, std::int32_t start, HostString data) {
  const Bytes bytes = ReadHostString(data);
  return static_cast<std::int32_t>(Crc32(static_cast<std::uint32_t>(start), bytes.data, bytes.size));
}

HostString SharedVersion(void * /*instance*/) {
  const char *text = zlibVersion();
  if (text == nullptr) return nullptr;
  return BuildResultString(text, std::strlen(text), kEncodingASCII);
}

// Returned by value, so each class table holds its own record.
MethodDefinition SharedAdler32Method() {
  return Method(SharedAdler32, "Adler32(start as integer, data as string) as integer");
}

MethodDefinition SharedCRC32Method() {
  return Method(SharedCRC32, "CRC32(start as integer, data as string) as integer");
}

PropertyDefinition SharedVersionProperty() { return Property("Version", "String", SharedVersion); }

}  // namespace zqtx
