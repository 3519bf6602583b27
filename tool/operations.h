// Each operation of the tool as a short script of member calls on the plug-in, in
// the calling order that its documentation gives a host program. Bytes come from a
// Source and go to a Sink, so that the same script serves files, pipes and the demo.
// Every failure throws ToolError with a message for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files.h"
#include "session.h"

namespace tool {

// Told the number of input bytes consumed as an operation goes.
using Tick = std::function<void(std::uint64_t bytes)>;

// The streaming classes' piece size: SetInput takes at most this many bytes.
constexpr std::size_t kPieceSize = 65536;

// zlib format through ZLibCompressQTX; the level is zlib's (-1, 0 to 9).
void StreamCompress(Session &session, const Source &in, const Sink &out, int level,
                    const Tick &tick = {});

struct StreamEnd {
  std::uint64_t output = 0;    // decompressed bytes
  std::uint64_t trailing = 0;  // input bytes after the end of the zlib stream
};
// zlib format through ZLibDecompressQTX. Throws for damaged, truncated or
// dictionary-needing input.
StreamEnd StreamDecompress(Session &session, const Source &in, const Sink &out,
                           const Tick &tick = {});

// The most one call of the one-shot members takes or gives back: a host string's
// length, less the 1,024 bytes of room that DecompressZLibQTX adds to `size`.
constexpr std::uint64_t kOneShotLimit = 2147483647 - 1024;

// The whole input through CompressZLibQTX.
std::string OneShotCompress(Session &session, const std::string &data, int level);
// The whole input through DecompressZLibQTX, given the content's length (the
// member's `size` argument; it may fall short by up to 1,024 bytes). Nullopt for the
// member's nil, which stands for every failure, and for empty content too.
std::optional<std::string> OneShotDecompress(Session &session, const std::string &data,
                                             std::int32_t size);

// The gzip mode text for writing: "wb", the level digit, the strategy letter.
std::string GzipWriteMode(int level, const std::string &strategy);
// Writes a gzip file at `path` through GZipFileQTX (the mode "ab..." appends to what
// is there, for a descriptor that others write through too).
void GzipWrite(Session &session, const std::string &path, const std::string &mode, const Source &in,
               const Tick &tick = {});
// Reads the gzip file at `path` through GZipFileQTX, checking the end of the data.
// Returns the number of bytes read.
std::uint64_t GzipRead(Session &session, const std::string &path, const Sink &out,
                       const Tick &tick = {});

enum class ChecksumKind { CRC32, Adler32 };
// The checksum of the input through CRC32MemoryQTX or Adler32MemoryQTX, over pieces
// of a memory block, each result the start value of the next piece.
std::uint32_t Checksum(Session &session, ChecksumKind kind, const Source &in,
                       const Tick &tick = {});
// The same over a string's bytes through CRC32StringQTX or Adler32StringQTX.
std::uint32_t StringChecksum(Session &session, ChecksumKind kind, const std::string &data);

}  // namespace tool
