#include "globals/oneshot.h"

#include <zlib.h>

#include <cstddef>
#include <cstdlib>

#if ZQTX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "frame/host_functions.h"

namespace zqtx {
namespace {

constexpr std::int64_t kSizeSlack = 1024;  // how far `size` may fall short
constexpr std::int64_t kSpareBytes = 10;   // never part of the result

// Hands `written` bytes of `block` to the host when zlib succeeded, then frees it.
HostString FinishCall(int result, unsigned char *block, uLong written) {
  HostString s = result == Z_OK ? BuildResultString(block, written, kEncodingBinary) : nullptr;
  std::free(block);
  return s;
}

#if ZQTX_HAVE_LIBDEFLATE
// libdeflate's decompressor is a set of tables that takes longer to set up than a
// small stream takes to decompress, so one is kept for the life of the library.
// It lives in static storage, handed out through libdeflate's allocator hook
// (which only this copy of libdeflate, linked into the plug-in, sees): a call makes
// no allocation but its own block, and nothing is left to free at unload.
alignas(64) unsigned char gDecompressorStorage[16384];
bool gDecompressorStorageTaken = false;

void *TakeDecompressorStorage(std::size_t size) {
  if (gDecompressorStorageTaken || size > sizeof gDecompressorStorage) return nullptr;
  gDecompressorStorageTaken = true;
  return gDecompressorStorage;
}

void ReturnDecompressorStorage(void * /*storage*/) { gDecompressorStorageTaken = false; }

// Null when the storage is too small for this libdeflate: zlib does the work then.
libdeflate_decompressor *KeptDecompressor() {
  static libdeflate_decompressor *const decompressor = [] {
    libdeflate_set_memory_allocator(TakeDecompressorStorage, ReturnDecompressorStorage);
    return libdeflate_alloc_decompressor();
  }();
  return decompressor;
}
#endif

// One deflate stream kept for the life of the library and reset for each call.
// deflateReset makes it what deflateEnd and deflateInit at the same level would,
// so the bytes are compress2's, without setting up and releasing zlib's 268 KB of
// state on every call, which is most of a short call's time. The state lives in
// static storage handed out through zlib's allocator hooks (touched on first use):
// a call makes no allocation but its own block, and nothing is left to free at
// unload. Calls come one at a time, as for the kept decompressor.
alignas(64) unsigned char gDeflateStorage[278528];  // zlib's state at windowBits 15, memLevel 8
std::size_t gDeflateStorageUsed = 0;

voidpf TakeDeflateStorage(voidpf /*opaque*/, uInt items, uInt size) {
  const std::size_t bytes = (std::size_t{items} * size + 63) & ~std::size_t{63};
  if (bytes > sizeof gDeflateStorage - gDeflateStorageUsed) return Z_NULL;
  void *block = gDeflateStorage + gDeflateStorageUsed;
  gDeflateStorageUsed += bytes;
  return block;
}

// The storage is reused from its start by the next deflateInit.
void ReturnDeflateStorage(voidpf /*opaque*/, voidpf /*block*/) {}

z_stream gDeflate{};
bool gDeflateReady = false;
int gDeflateLevel = 0;

// The kept stream at `level`, ready for new input; null when zlib refuses the level
// or the storage is too small for this zlib (compress2 does the work then).
z_stream *KeptDeflate(int level) {
  if (gDeflateReady && gDeflateLevel == level && deflateReset(&gDeflate) == Z_OK) return &gDeflate;
  if (gDeflateReady) deflateEnd(&gDeflate);
  gDeflateReady = false;
  gDeflateStorageUsed = 0;
  gDeflate = z_stream{};
  gDeflate.zalloc = TakeDeflateStorage;
  gDeflate.zfree = ReturnDeflateStorage;
  if (deflateInit(&gDeflate, level) != Z_OK) return nullptr;
  gDeflateReady = true;
  gDeflateLevel = level;
  return &gDeflate;
}

// source deflated into block, as compress2 does it; Z_OK with *written set.
int Deflate(unsigned char *block, uLongf *written, const Bytef *source, std::size_t length,
            int level) {
  z_stream *z = KeptDeflate(level);
  if (z == nullptr) return compress2(block, written, source, static_cast<uLong>(length), level);
  // Host strings and their capacity stay below 4 GiB, so one deflate call does it all.
  z->next_in = const_cast<Bytef *>(source);
  z->avail_in = static_cast<uInt>(length);
  z->next_out = block;
  z->avail_out = static_cast<uInt>(*written);
  const int result = deflate(z, Z_FINISH);
  *written = z->total_out;
  return result == Z_STREAM_END ? Z_OK : Z_BUF_ERROR;
}

// The stream in source inflated into block, exactly as uncompress does it: true
// with *written set for a complete, intact stream whose content fits capacity.
// libdeflate's decompressor is patched to refuse every stream that zlib refuses.
bool Inflate(unsigned char *block, std::size_t capacity, const Bytef *source, std::size_t length,
             std::size_t *written) {
#if ZQTX_HAVE_LIBDEFLATE
  if (libdeflate_decompressor *d = KeptDecompressor()) {
    std::size_t used = 0;  // bytes after the stream are ignored
    return libdeflate_zlib_decompress_ex(d, source, length, block, capacity, &used, written) ==
           LIBDEFLATE_SUCCESS;
  }
#endif
  uLongf out = static_cast<uLongf>(capacity);
  if (uncompress(block, &out, source, static_cast<uLong>(length)) != Z_OK) return false;
  *written = out;
  return true;
}

}  // namespace

HostString CompressZLibQTX(HostString buf, std::int32_t level) {
  if (buf == nullptr) return nullptr;
  const Bytes source = ReadHostString(buf);
  // Computed in 64 bits: for any 32-bit input length this fits 32 bits unsigned.
  const std::uint64_t capacity = std::uint64_t{source.size} + source.size / 8 + 12;
  if (capacity > static_cast<uLong>(-1) || capacity > SIZE_MAX) return nullptr;
  auto *block = static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(capacity), 1));
  if (block == nullptr) return nullptr;
  uLongf written = static_cast<uLongf>(capacity);
  // zlib takes a non-null source even for empty input.
  static const Bytef kEmpty[1] = {0};
  const int result =
      Deflate(block, &written, source.data != nullptr ? source.data : kEmpty, source.size, level);
  return FinishCall(result, block, written);
}

HostString DecompressZLibQTX(HostString buf, std::int32_t size) {
  if (buf == nullptr) return nullptr;
  // Below -1,024 the capacity would be negative: treated like every other failure.
  if (size < -kSizeSlack) return nullptr;
  const Bytes source = ReadHostString(buf);
  const std::uint64_t capacity = static_cast<std::uint64_t>(size + kSizeSlack);
  const std::uint64_t blockSize = capacity + kSpareBytes;
  if (blockSize > SIZE_MAX || capacity > static_cast<uLong>(-1)) return nullptr;
  auto *block = static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(blockSize), 1));
  if (block == nullptr) return nullptr;
  static const Bytef kEmpty[1] = {0};
  std::size_t written = 0;
  const bool ok = Inflate(block, static_cast<std::size_t>(capacity),
                          source.data != nullptr ? source.data : kEmpty, source.size, &written);
  return FinishCall(ok ? Z_OK : Z_DATA_ERROR, block, static_cast<uLong>(written));
}

}  // namespace zqtx
