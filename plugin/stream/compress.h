// ZLibCompressQTX: compresses a stream of any length into the zlib format, piece by
// piece, through the shared buffers of stream/zstream.h.
//
// Calling order: InitZip(level); for each piece of at most 65,536 bytes SetInput and
// ProcessZip, with GetOutput whenever OutputSize is above 0, and GetOutput and
// ProcessZip again while InputAvail is above 0; then GetOutput, EndZip and
// GetOutput, repeating EndZip and GetOutput while Error is -5. The GetOutput
// strings, joined in order, are the zlib stream.
#pragma once

#include <cstdint>

#include "frame/records.h"

namespace zqtx {

// "InitZip(level as integer)"
// Starts a compression stream at level (-1 for zlib's default 6, or 0 to 9), with a
// 32 KiB window, memory level 8 and the default strategy. A stream still open is
// ended first. Input given before is dropped and the output buffer is emptied.
// Error: Z_OK; Z_STREAM_ERROR (-2) for a level outside -1 to 9, or without buffers;
// Z_MEM_ERROR (-4) when zlib can't allocate its state.
void CompressInitZip(void *instance, std::int32_t level);

// "ProcessZip"
// Compresses the waiting input into the free part of the output buffer, without
// flushing. Error: Z_OK; Z_BUF_ERROR (-5) when no progress was possible (output
// buffer full, or no input waiting and nothing to write); Z_STREAM_ERROR (-2)
// without an open stream, once finishing has begun, or without buffers.
void CompressProcessZip(void *instance);

// "EndZip"
// Finishes the stream into whatever room the output buffer has, and ends it only
// once every compressed byte is in the buffer; no compressed byte is ever dropped.
// Error: Z_OK when the stream finished and ended (the last bytes wait for
// GetOutput); Z_BUF_ERROR (-5) when the output buffer ran out of room, with the
// stream left open: GetOutput, then EndZip again; Z_STREAM_ERROR (-2) without an
// open stream (so a second EndZip stores -2) or without buffers.
void CompressEndZip(void *instance);

// Read-only property "CRC" (Integer): the Adler-32 (not a CRC-32) of the
// uncompressed bytes consumed so far, the value the zlib trailer carries. 0 before
// the first InitZip, 1 right after it, kept after EndZip until the next InitZip.
std::int32_t CompressCRC(void *instance);

}  // namespace zqtx
