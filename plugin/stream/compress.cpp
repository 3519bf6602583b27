/*
 * Registers a host class that compresses data in steps through zlib's deflate. InitZip must
 * succeed first; then ProcessZip takes input given to SetInput, and EndZip finishes the stream.
 * These calls share the instance's ZStreamData and leave their zlib result in its error field.
 */
#include "stream/compress.h"

#include <zlib.h>

#include "frame/registry.h"
#include "globals/shared_members.h"
#include "stream/zstream.h"

namespace zqtx {
namespace {

ZStreamData *Data(void *instance) { return StreamData(instance, gZLibCompressClass); }

PropertyDefinition gProperties[] = {
    StreamTotalInputProperty(),
    StreamTotalOutputProperty(),
    StreamErrorProperty(),
    SharedVersionProperty(),
    Property("ErrorMessage", "String", StreamErrorMessage),
    Property("CRC", "Integer", CompressCRC),
};

MethodDefinition gMethods[] = {
    Method(StreamClose, "Close"),
    Method(CompressProcessZip, "ProcessZip"),
    Method(CompressEndZip, "EndZip"),
    Method(CompressInitZip, "InitZip(level as integer)"),
    Method(StreamSetInput, "SetInput(data as string) as boolean"),
    Method(StreamGetOutput, "GetOutput as string"),
    Method(StreamInputAvail, "InputAvail as integer"),
    Method(StreamOutputSize, "OutputSize as integer"),
    SharedAdler32Method(),
    SharedCRC32Method(),
};

}  // namespace

ClassDefinition gZLibCompressClass = Class("ZLibCompressQTX", sizeof(ZStreamData),
                                           StreamConstructor, StreamClose, gProperties, gMethods);

void CompressInitZip(void *instance, std::int32_t level) {
  ZStreamData *data = Data(instance);
  if (!HasBuffers(*data)) {
    data->error = Z_STREAM_ERROR;
    return;
  }
  // deflateInit would take over the stream and leak the old state.
  if (data->stream.state != nullptr) deflateEnd(&data->stream);
  ResetStreamBuffers(*data);
  // A level outside -1 to 9 gives Z_STREAM_ERROR, with the previous stream already ended.
  data->error = deflateInit(&data->stream, level);
}

void CompressProcessZip(void *instance) {
  ZStreamData *data = Data(instance);
  // With Z_NO_FLUSH zlib may take input and hold it back, so a successful call need not produce
  // output.
  data->error = HasBuffers(*data) ? deflate(&data->stream, Z_NO_FLUSH) : Z_STREAM_ERROR;
}

void CompressEndZip(void *instance) {
  ZStreamData *data = Data(instance);
  if (!HasBuffers(*data)) {
    data->error = Z_STREAM_ERROR;
    return;
  }
  const int finish = deflate(&data->stream, Z_FINISH);
  if (finish == Z_STREAM_END) {
    // deflateEnd clears the state, so a further ProcessZip or EndZip gives Z_STREAM_ERROR until
    // the next InitZip.
    data->error = deflateEnd(&data->stream);
  } else if (finish == Z_OK) {
    // The buffer filled before the end: ending now would drop the bytes that had no
    // room, so the stream stays open for GetOutput and another EndZip.
    data->error = Z_BUF_ERROR;
  } else {
    data->error = finish;
  }
}

std::int32_t CompressCRC(void *instance) {
  // deflateInit selects the zlib format, so this is the Adler-32 of the input consumed so far.
  // Values from 0x80000000 up come out negative: 0xFFFFFFFF reads as -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(Data(instance)->stream.adler));
}

}  // namespace zqtx
