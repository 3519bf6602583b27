#include "stream/zstream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/host_functions.h"
#include "frame/registry.h"

namespace zqtx {
namespace {

// A shared member can't tell which class its instance belongs to; the host gives
// both classes the same class-data offset for that reason, so either record serves.
ZStreamData *SharedData(void *instance) { return StreamData(instance, gZLibCompressClass); }

// Before the first InitZip the stream has never been pointed at the output buffer.
bool OutputStarted(const ZStreamData &data) {
  return HasBuffers(data) && data.stream.next_out != nullptr;
}

// Where the output buffer starts relative to the input buffer, modulo a 4 KiB page.
// Inflating stored blocks copies from the input buffer to a few bytes past the same
// offset of the output buffer; with glibc's memcpy (rep movsb) on AMD processors a
// copy whose destination lies 1 to 31 bytes past its source modulo 4 KiB runs at a
// tenth of its speed, and two blocks allocated in turn end up just there (16 bytes
// apart, the heap's chunk header). Half a page apart keeps those copies clear of it.
constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kOutputPageOffset = kPage / 2;
// The slack that lets the output buffer start at any 16-byte step of a page; the
// step taken is stored just below the buffer, to free the block.
constexpr std::size_t kOutputSlack = kPage;
constexpr std::size_t kStep = 16;

// Without an input buffer the instance has no buffers either way; the output one is
// still taken, as it always is, and freed by Close.
unsigned char *AllocateOutputBuffer(const unsigned char *input) {
  auto *block = static_cast<unsigned char *>(std::calloc(kOutputBufferSize + kOutputSlack, 1));
  if (block == nullptr) return nullptr;
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(block) + kStep;
  const std::uintptr_t want = reinterpret_cast<std::uintptr_t>(input) + kOutputPageOffset;
  // From one step in (room for the stored step) to one page further at most.
  const std::size_t skip = kStep + (((want - from) % kPage) & ~(kStep - 1));
  unsigned char *buffer = block + skip;
  std::memcpy(buffer - sizeof skip, &skip, sizeof skip);
  return buffer;
}

void FreeOutputBuffer(unsigned char *buffer) {
  if (buffer == nullptr) return;
  std::size_t skip = 0;
  std::memcpy(&skip, buffer - sizeof skip, sizeof skip);
  std::free(buffer - skip);
}

std::size_t WaitingOutput(const ZStreamData &data) {
  if (!OutputStarted(data) || data.stream.avail_out > kOutputBufferSize) return 0;
  return kOutputBufferSize - data.stream.avail_out;
}

}  // namespace

ZStreamData *StreamData(void *instance, const ClassDefinition &record) {
  return ClassData<ZStreamData>(instance, record);
}

bool HasBuffers(const ZStreamData &data) {
  return data.inputBuffer != nullptr && data.outputBuffer != nullptr;
}

void ResetStreamBuffers(ZStreamData &data) {
  data.stream.next_in = data.inputBuffer;
  data.stream.avail_in = 0;
  data.stream.next_out = data.outputBuffer;
  data.stream.avail_out = static_cast<uInt>(kOutputBufferSize);
}

PropertyDefinition StreamTotalInputProperty() {
  return FieldProperty("TotalInput", offsetof(ZStreamData, stream.total_in));
}

PropertyDefinition StreamTotalOutputProperty() {
  return FieldProperty("TotalOutput", offsetof(ZStreamData, stream.total_out));
}

PropertyDefinition StreamErrorProperty() {
  return FieldProperty("Error", offsetof(ZStreamData, error));
}

void StreamConstructor(void *instance) {
  ZStreamData *data = SharedData(instance);
  data->inputBuffer = static_cast<unsigned char *>(std::calloc(kInputBufferSize, 1));
  data->outputBuffer = AllocateOutputBuffer(data->inputBuffer);
}

void StreamClose(void *instance) {
  ZStreamData *data = SharedData(instance);
  if (data->stream.state != nullptr) {
    // zlib answers Z_STREAM_ERROR, and frees nothing, when deflateEnd is given a
    // state that is not a compression state; only an inflate stream is left then.
    if (deflateEnd(&data->stream) == Z_STREAM_ERROR) inflateEnd(&data->stream);
  }
  std::free(data->inputBuffer);
  data->inputBuffer = nullptr;
  FreeOutputBuffer(data->outputBuffer);
  data->outputBuffer = nullptr;
}

bool StreamSetInput(void *instance, HostString data) {
  ZStreamData *d = SharedData(instance);
  if (data == nullptr || !HasBuffers(*d)) return false;
  const Bytes bytes = ReadHostString(data);
  if (bytes.data == nullptr || bytes.size == 0 || bytes.size > kInputBufferSize) return false;
  std::memcpy(d->inputBuffer, bytes.data, bytes.size);
  d->stream.next_in = d->inputBuffer;
  d->stream.avail_in = static_cast<uInt>(bytes.size);
  return true;
}

HostString StreamGetOutput(void *instance) {
  ZStreamData *data = SharedData(instance);
  const std::size_t waiting = WaitingOutput(*data);
  if (waiting == 0) return nullptr;
  HostString result = BuildResultString(data->outputBuffer, waiting, kEncodingBinary);
  data->stream.next_out = data->outputBuffer;
  data->stream.avail_out = static_cast<uInt>(kOutputBufferSize);
  return result;
}

std::int32_t StreamInputAvail(void *instance) {
  const ZStreamData *data = SharedData(instance);
  if (!HasBuffers(*data)) return 0;
  return static_cast<std::int32_t>(data->stream.avail_in);
}

std::int32_t StreamOutputSize(void *instance) {
  return static_cast<std::int32_t>(WaitingOutput(*SharedData(instance)));
}

HostString StreamErrorMessage(void *instance) {
  const char *text = SharedData(instance)->stream.msg;
  if (text == nullptr) return nullptr;
  return BuildResultString(text, std::strlen(text), kEncodingMacRoman);
}

}  // namespace zqtx
