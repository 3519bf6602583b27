// ZLibCompressQTX over fuzzed data cut into fuzzed pieces, with fuzzed
// interleavings of its members and levels, beside a model of the same instance
// made of zlib's own deflate and two buffers of the same sizes. After every call
// the plug-in's answers must be the model's: Error, InputAvail, OutputSize, the
// totals, CRC, ErrorMessage and every byte GetOutput hands over. And whenever a
// stream ends with Error 0, the bytes handed over since its InitZip inflate to
// exactly the bytes it consumed: no compressed byte is dropped, however full the
// output buffer was when EndZip came.
//
// Input: the data to compress, then the members to call, drawn from the end of
// the input.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "stream_fields.h"

namespace {

using fuzz::kInputSize;

// The instance as the plug-in's documentation describes it.
struct Model : fuzz::BufferModel {
  // What the current stream consumed and handed over, for the round trip.
  std::string consumed;
  std::string handedOver;
  bool tracking = false;

  ~Model() { Release(); }
  void Release() {
    if (stream.state != nullptr) deflateEnd(&stream);
  }

  void InitZip(int level) {
    if (!buffers) {
      error = Z_STREAM_ERROR;
      return;
    }
    Release();
    PointAtBuffers();
    error = deflateInit(&stream, level);
    consumed.clear();
    handedOver.clear();
    tracking = error == Z_OK;
  }
  // Runs zlib on the stream, noting what it consumed.
  int Deflate(int flush) {
    const unsigned char *before = stream.next_in;
    const int result = deflate(&stream, flush);
    if (before != nullptr && stream.next_in > before) {
      consumed.append(reinterpret_cast<const char *>(before),
                      static_cast<std::size_t>(stream.next_in - before));
    }
    return result;
  }
  void ProcessZip() { error = buffers ? Deflate(Z_NO_FLUSH) : Z_STREAM_ERROR; }
  void EndZip() {
    if (!buffers) {
      error = Z_STREAM_ERROR;
      return;
    }
    const int finish = Deflate(Z_FINISH);
    if (finish == Z_STREAM_END) {
      error = deflateEnd(&stream);
    } else if (finish == Z_OK) {
      error = Z_BUF_ERROR;  // the stream stays open: no byte is dropped
    } else {
      error = finish;
    }
  }
  bool GetOutput(std::string *bytes) {
    const bool have = BufferModel::GetOutput(bytes);
    if (have && tracking) handedOver += *bytes;
    return have;
  }
  void Close() {
    Release();
    buffers = false;
    tracking = false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  host::Host &h = fuzz::TheHost();
  fuzz::Strings strings(h);
  FuzzedDataProvider in(data, size);
  const std::size_t payloadLength = in.ConsumeIntegralInRange<std::size_t>(0, in.remaining_bytes());
  std::string payload = in.ConsumeBytesAsString(payloadLength);
  // Stretched now and then, so that output can outgrow the output buffer.
  if (in.ConsumeBool() && !payload.empty()) {
    std::string grown;
    for (std::uint32_t i = 0; grown.size() < 200000; ++i) {
      grown += payload;
      grown += static_cast<char>(i * 2654435761u >> 24);
    }
    payload = grown;
  }
  std::size_t next = 0;

  host::Instance z = h.create("ZLibCompressQTX");
  Model model;
  for (int step = 0; step < 400 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0: {
        const std::int32_t level = in.ConsumeIntegralInRange<std::int32_t>(-2, 10);
        h.call(z, "InitZip", {level});
        model.InitZip(level);
        break;
      }
      case 1: {
        std::string piece;
        const int kind = in.ConsumeIntegralInRange(0, 15);
        const std::string *given = &piece;
        if (kind == 0) {
          given = nullptr;
        } else if (kind == 1) {
          piece.assign(kInputSize + 1, 'x');
        } else if (kind == 2) {
          // empty
        } else if (kind == 3) {
          piece = support::RandomBytes(kInputSize, static_cast<std::uint32_t>(next) +
                                                       1);  // a full piece that doesn't compress
        } else {
          const std::size_t length =
              kind == 4 ? kInputSize : in.ConsumeIntegralInRange<std::size_t>(1, 4096);
          piece = payload.substr(std::min(next, payload.size()), length);
        }
        const bool accepted = fuzz::SetInput(h, z, strings, given, &model);
        if (accepted && kind != 3) next += piece.size();
        break;
      }
      case 2:
      case 3:
      case 4:
        h.call(z, "ProcessZip");
        model.ProcessZip();
        break;
      case 5:
      case 6:
        fuzz::CompareOutput(h, z, strings, &model);
        break;
      case 7: {
        h.call(z, "EndZip");
        const bool wasOpen = model.stream.state != nullptr;
        model.EndZip();
        if (wasOpen && model.error == Z_OK && model.tracking) {
          // The stream is complete: what was handed over plus what waits is the
          // whole zlib stream of what was consumed.
          const std::string waiting(reinterpret_cast<const char *>(model.output.data()),
                                    model.Waiting());
          std::string back;
          FUZZ_CHECK(support::zlib::Inflate(model.handedOver + waiting, &back));
          FUZZ_CHECK(back == model.consumed);
          model.tracking = false;
        }
        break;
      }
      case 8: {
        fuzz::AssignStreamField(h, z, in, &model);
        break;
      }
      default:
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
          h.call(z, "Close");
          model.Close();
        } else {
          fuzz::CompareMessage(h, z, strings, model);
        }
        break;
    }
    fuzz::CompareFields(h, z, model);
    FUZZ_CHECK(static_cast<std::uint32_t>(h.getInt(z, "CRC")) ==
               static_cast<std::uint32_t>(model.stream.adler));
  }
  h.destroy(z);
  return 0;
}
