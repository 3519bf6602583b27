// ZLibDecompressQTX over fuzzed input cut into fuzzed pieces, with fuzzed
// interleavings of its members, beside a model of the same instance made of
// zlib's own inflate and two buffers of the same sizes. After every call the
// plug-in's answers must be the model's: Error, InputAvail, OutputSize, the
// totals, ErrorMessage and every byte GetOutput hands over.
//
// Input: a byte that chooses what the compressed data is (the bytes as given,
// zlib's stream of them, or that stream with a few bytes changed), then the
// members to call, drawn from the end of the input.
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
  ~Model() { Release(); }
  void Release() {
    if (stream.state != nullptr) inflateEnd(&stream);
  }

  void InitZip() {
    if (!buffers) {
      error = Z_STREAM_ERROR;
      return;
    }
    Release();
    PointAtBuffers();
    error = inflateInit(&stream);
  }
  void ProcessZip() { error = buffers ? inflate(&stream, Z_NO_FLUSH) : Z_STREAM_ERROR; }
  void EndZip() { error = buffers ? inflateEnd(&stream) : Z_STREAM_ERROR; }
  void Close() {
    Release();
    buffers = false;
  }
};

std::string CompressedData(FuzzedDataProvider &in, std::uint8_t mode, const std::string &bytes) {
  if (mode % 3 == 0) return bytes;
  std::string stream = support::zlib::Compress(bytes, static_cast<int>(mode % 10));
  if (mode % 3 == 2 && !stream.empty()) {
    for (int edits = in.ConsumeIntegralInRange(1, 4); edits > 0; --edits) {
      const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, stream.size() - 1);
      stream[at] = static_cast<char>(stream[at] ^ in.ConsumeIntegralInRange(1, 255));
    }
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  host::Host &h = fuzz::TheHost();
  fuzz::Strings strings(h);
  FuzzedDataProvider in(data, size);
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
  const std::size_t payloadLength = in.ConsumeIntegralInRange<std::size_t>(0, in.remaining_bytes());
  const std::string payload = in.ConsumeBytesAsString(payloadLength);
  const std::string compressed = CompressedData(in, mode, payload);
  std::size_t next = 0;  // where the next piece of `compressed` starts

  host::Instance z = h.create("ZLibDecompressQTX");
  Model model;
  for (int step = 0; step < 400 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:
        h.call(z, "InitZip");
        model.InitZip();
        break;
      case 1: {  // the next piece, of a fuzzed length
        std::string piece;
        const int kind = in.ConsumeIntegralInRange(0, 15);
        const std::string *given = &piece;
        if (kind == 0) {
          given = nullptr;
        } else if (kind == 1) {
          piece.assign(kInputSize + 1, 'x');
        } else if (kind != 2) {
          const std::size_t length =
              kind == 3 ? kInputSize : in.ConsumeIntegralInRange<std::size_t>(1, 4096);
          piece = compressed.substr(std::min(next, compressed.size()), length);
        }
        const bool accepted = fuzz::SetInput(h, z, strings, given, &model);
        if (accepted) next += piece.size();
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
      case 7:
        h.call(z, "EndZip");
        model.EndZip();
        break;
      case 8: {  // a program that assigns the field-access properties
        fuzz::AssignStreamField(h, z, in, &model);
        break;
      }
      default:
        if (in.ConsumeBool()) {
          h.call(z, "Close");
          model.Close();
        } else {
          fuzz::CompareMessage(h, z, strings, model);
        }
        break;
    }
    fuzz::CompareFields(h, z, model);
  }
  // Destroyed in whatever state the calls left it: an open stream included.
  h.destroy(z);
  return 0;
}
