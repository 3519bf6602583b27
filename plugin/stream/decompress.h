// ZLibDecompressQTX: decompresses a zlib-format stream piece by piece through the
// shared buffers of stream/zstream.h. Only the zlib format is accepted; data that
// needs a preset dictionary can't be decompressed past Z_NEED_DICT.
//
// Calling order: InitZip; for each piece of at most 65,536 compressed bytes
// SetInput, then ProcessZip and GetOutput in turn while InputAvail is above 0 and
// Error is 0 (a piece can expand to far more than the output buffer holds: a new
// SetInput would drop the rest); the ProcessZip that reaches the end of the data
// stores 1. Then GetOutput for the last bytes, and EndZip. The GetOutput strings,
// joined in order, are the decompressed data.
#pragma once

#include "frame/records.h"

namespace zqtx {

// "InitZip"
// Starts a decompression stream, with the window size its header declares. A
// stream still open is ended first. Input given before is dropped and the output
// buffer is emptied. Error: Z_OK; Z_MEM_ERROR (-4) when zlib can't allocate its
// state; Z_STREAM_ERROR (-2) without buffers.
void DecompressInitZip(void *instance);

// "ProcessZip"
// Inflates the waiting input into the free part of the output buffer, without
// flushing, until the input is used up, the buffer is full, the end of the data is
// reached or an error is met. Bytes after the end of the data stay unconsumed
// (InputAvail counts them). Error: Z_OK; Z_STREAM_END (1) at the end of the data,
// and again on every later call; Z_NEED_DICT (2) for data that needs a preset
// dictionary; Z_DATA_ERROR (-3) for damaged or non-zlib input (gzip data is refused
// at its header), with zlib's text in ErrorMessage; Z_BUF_ERROR (-5) when no
// progress was possible (no input waiting, or the output buffer full); Z_MEM_ERROR
// (-4); Z_STREAM_ERROR (-2) without an open stream or without buffers.
void DecompressProcessZip(void *instance);

// "EndZip"
// Ends the stream wherever it stands: it does not check that the end of the data
// was reached (only a ProcessZip that stored 1 shows that). Waiting output stays
// for GetOutput. Error: Z_OK for an open stream; Z_STREAM_ERROR (-2) without one
// (so a second EndZip stores -2) or without buffers.
void DecompressEndZip(void *instance);

}  // namespace zqtx
