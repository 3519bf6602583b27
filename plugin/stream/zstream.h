// The class data of both streaming classes and the members they share.
//
// Both classes move bytes through two fixed per-instance buffers: pieces of at most
// kInputBufferSize bytes go in with SetInput, zlib writes into the output buffer
// from its start, and GetOutput hands what is waiting to the host and empties it.
// Nothing is raised to the host: zlib's results go to `error` (property Error) and
// zlib's texts to ErrorMessage. The host calls one member at a time.
//
// An instance without buffers (after Close, or when the constructor could not
// allocate them) never touches a buffer: SetInput answers false, GetOutput nil,
// InputAvail and OutputSize 0, and InitZip, ProcessZip and EndZip store
// Z_STREAM_ERROR (-2). Before the first InitZip the output buffer counts as empty.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

namespace zqtx {

constexpr std::size_t kInputBufferSize = 65536;
constexpr std::size_t kOutputBufferSize = 131072;

struct ZStreamData {
  std::int32_t error;           // last result of InitZip, ProcessZip or EndZip (property Error)
  z_stream stream;              // the instance's zlib stream; allocator fields stay zero
  unsigned char *inputBuffer;   // kInputBufferSize bytes from the constructor, or null
  unsigned char *outputBuffer;  // kOutputBufferSize bytes from the constructor, or null
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit layout the host's property tables were written for.
static_assert(offsetof(ZStreamData, error) == 0, "error at 0");
static_assert(offsetof(ZStreamData, stream.total_in) == 12, "total_in at 12");
static_assert(offsetof(ZStreamData, stream.total_out) == 24, "total_out at 24");
static_assert(sizeof(ZStreamData) == 68, "ZStreamData is 68 bytes");
#endif

// Field-access properties: the host reads and writes these 32-bit Integers itself.
// "TotalInput": bytes consumed since the last InitZip (zlib counts on from a value
// a program assigns). "TotalOutput": bytes produced since the last InitZip.
// "Error": the last result of InitZip, ProcessZip or EndZip; an assigned value
// stands until one of them runs again.
PropertyDefinition StreamTotalInputProperty();
PropertyDefinition StreamTotalOutputProperty();
PropertyDefinition StreamErrorProperty();

// Constructor: allocates both buffers zero-filled, the output one half a page from
// the input one (see zstream.cpp). An allocation that fails leaves
// that buffer null and the instance without buffers; nothing is reported.
void StreamConstructor(void *instance);

// "Close", also the destructor. Ends a zlib stream that is still open, of either
// class, then frees both buffers. `error` is left as it is. Calling it again, or
// the destructor after it, does nothing more.
void StreamClose(void *instance);

// "SetInput(data as string) as boolean"
// Copies data to the start of the input buffer and makes it the waiting input:
// input not yet consumed is dropped, not added to. False, changing nothing, for a
// nil or empty data, more than 65,536 bytes, or an instance without buffers. Works
// with or without an open stream; `error` is not changed.
bool StreamSetInput(void *instance, HostString data);

// "GetOutput as string"
// The bytes waiting in the output buffer, tagged binary, and the buffer emptied.
// Nil, changing nothing, when none are waiting (also before the first InitZip) or
// without buffers. When the host can't make the string the result is nil and the
// bytes are discarded all the same.
HostString StreamGetOutput(void *instance);

// "InputAvail as integer"
// Bytes given by SetInput and not yet consumed; 0 without buffers.
std::int32_t StreamInputAvail(void *instance);

// "OutputSize as integer"
// Bytes waiting in the output buffer, 0 to 131,072; 0 before the first InitZip and
// without buffers.
std::int32_t StreamOutputSize(void *instance);

// Read-only property "ErrorMessage" (String): zlib's text for the last error it
// reported since the stream started, tagged Mac Roman; nil when it set none. The
// text can outlast the error: zlib clears it only when a stream starts.
HostString StreamErrorMessage(void *instance);

// For the classes' own members.
ZStreamData *StreamData(void *instance, const ClassDefinition &record);
// Both buffers are present.
bool HasBuffers(const ZStreamData &data);
// Points the stream at the buffers: no input waiting, the whole output buffer free.
void ResetStreamBuffers(ZStreamData &data);

}  // namespace zqtx
