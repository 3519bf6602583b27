/*
 * Presents the ZLibDecompressQTX class to the host and runs zlib's inflate calls on the z_stream
 * kept in each instance. SetInput, GetOutput and the buffers come from the Stream functions shared
 * with the compressor, so the code here only starts, advances and ends the stream. Each of those
 * three steps stores its result in `error` and touches zlib only when both buffers exist.
 */
#include "stream/decompress.h"

#include <zlib.h>

#include "frame/registry.h"
#include "globals/shared_members.h"
#include "stream/zstream.h"

namespace zqtx {
namespace {

ZStreamData *Data(void *instance) { return StreamData(instance, gZLibDecompressClass); }

// ErrorMessage stands before Version here, the reverse of the compressor's order.
PropertyDefinition gProperties[] = {
    StreamTotalInputProperty(), StreamTotalOutputProperty(),
    StreamErrorProperty(),      Property("ErrorMessage", "String", StreamErrorMessage),
    SharedVersionProperty(),
};

MethodDefinition gMethods[] = {
    Method(StreamClose, "Close"),
    Method(DecompressProcessZip, "ProcessZip"),
    Method(DecompressEndZip, "EndZip"),
    Method(DecompressInitZip, "InitZip"),
    Method(StreamSetInput, "SetInput(data as string) as boolean"),
    Method(StreamGetOutput, "GetOutput as string"),
    Method(StreamInputAvail, "InputAvail as integer"),
    Method(StreamOutputSize, "OutputSize as integer"),
    SharedAdler32Method(),
    SharedCRC32Method(),
};

}  // namespace

ClassDefinition gZLibDecompressClass = Class("ZLibDecompressQTX", sizeof(ZStreamData),
                                             StreamConstructor, StreamClose, gProperties, gMethods);

void DecompressInitZip(void *instance) {
  ZStreamData *data = Data(instance);
  if (!HasBuffers(*data)) {
    data->error = Z_STREAM_ERROR;
    return;
  }
  // inflateInit would take over the stream and leak the old state.
  if (data->stream.state != nullptr) inflateEnd(&data->stream);
  // Emptying the buffers before inflateInit means that even a failed start leaves no output of the
  // earlier stream waiting.
  ResetStreamBuffers(*data);
  data->error = inflateInit(&data->stream);
}

void DecompressProcessZip(void *instance) {
  ZStreamData *data = Data(instance);
  data->error = HasBuffers(*data) ? inflate(&data->stream, Z_NO_FLUSH) : Z_STREAM_ERROR;
}

void DecompressEndZip(void *instance) {
  ZStreamData *data = Data(instance);
  // inflateEnd frees the state and nulls it but leaves next_out and avail_out alone, so GetOutput
  // can still fetch the last bytes.
  data->error = HasBuffers(*data) ? inflateEnd(&data->stream) : Z_STREAM_ERROR;
}

}  // namespace zqtx
