// The class data of both streaming classes and the members they share.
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

}  // namespace zqtx
