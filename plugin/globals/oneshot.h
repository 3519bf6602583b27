// One-shot compression and decompression of a whole string, in the zlib format.
#pragma once

#include <cstdint>

#include "frame/records.h"

namespace zqtx {

// "CompressZLibQTX(buf as string,level as integer) as string"
// The zlib stream of buf at level (-1 or 0 to 9, handed to compress2 unchanged),
// tagged binary. Nil for a nil buf, a level zlib refuses, or no memory. An empty
// non-nil buf gives the 8-byte stream of empty input. The call allocates one
// zero-filled block of n + n/8 + 12 bytes; buf is read in place. zlib's deflate
// state (268 KB) is one stream kept in the library's static storage from the first
// call on and reset for each call, so its bytes are compress2's.
HostString CompressZLibQTX(HostString buf, std::int32_t level);

// "DecompressZLibQTX(buf as string,size as integer) as string"
// The content of the zlib stream in buf, tagged binary; bytes after the stream are
// ignored. The output capacity is size + 1,024 bytes (one zero-filled block of
// size + 1,034). Nil for a nil buf, a size below -1,024 (zlib is not called), a
// content longer than the capacity, damaged or non-zlib input, a stream needing a
// preset dictionary, empty content, or no memory.
HostString DecompressZLibQTX(HostString buf, std::int32_t size);

}  // namespace zqtx
