// What the two streaming fuzz targets share: a program assigning the field-access
// properties, mirrored in the target's zlib model, and the checks of what a program
// reads against that model.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host.h"

namespace fuzz {

constexpr std::size_t kInputSize = 65536;
constexpr std::size_t kOutputSize = 131072;

// What both streaming classes keep, as their documentation describes it: the two
// buffers and zlib's stream over them. Each target's model adds its own zlib calls
// (InitZip, ProcessZip, EndZip, Close).
struct BufferModel {
  bool buffers = true;
  bool started = false;  // InitZip has pointed the stream at the buffers
  std::int32_t error = 0;
  z_stream stream{};
  std::vector<unsigned char> input = std::vector<unsigned char>(kInputSize);
  std::vector<unsigned char> output = std::vector<unsigned char>(kOutputSize);

  // What InitZip does before it starts zlib: the stream points at the empty buffers.
  void PointAtBuffers() {
    stream.next_in = input.data();
    stream.avail_in = 0;
    stream.next_out = output.data();
    stream.avail_out = kOutputSize;
    started = true;
  }
  bool SetInput(const std::string *piece) {
    if (piece == nullptr || !buffers || piece->empty() || piece->size() > kInputSize) return false;
    std::memcpy(input.data(), piece->data(), piece->size());
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(piece->size());
    return true;
  }
  std::size_t Waiting() const { return buffers && started ? kOutputSize - stream.avail_out : 0; }
  bool GetOutput(std::string *bytes) {
    const std::size_t n = Waiting();
    bytes->assign(reinterpret_cast<const char *>(output.data()), n);
    if (n == 0) return false;
    stream.next_out = output.data();
    stream.avail_out = kOutputSize;
    return true;
  }
  std::int32_t InputAvail() const {
    return buffers ? static_cast<std::int32_t>(stream.avail_in) : 0;
  }
};

// The host writes a 32-bit Integer at the field's offset: on a 64-bit target that
// is the low half of zlib's count.
inline void AssignLow32(uLong *field, std::int32_t value) {
  const std::uint64_t high = static_cast<std::uint64_t>(*field) & 0xFFFFFFFF00000000u;
  *field = static_cast<uLong>(high | static_cast<std::uint32_t>(value));
}

// Assigns Error, TotalInput or TotalOutput of `z` a fuzzed value, and the same
// field of the model (anything with an `error` and a z_stream `stream`).
template <typename Model>
void AssignStreamField(host::Host &h, const host::Instance &z, FuzzedDataProvider &in,
                       Model *model) {
  const std::int32_t value = in.ConsumeIntegral<std::int32_t>();
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      h.set(z, "Error", value);
      model->error = value;
      break;
    case 1:
      h.set(z, "TotalInput", value);
      AssignLow32(&model->stream.total_in, value);
      break;
    default:
      h.set(z, "TotalOutput", value);
      AssignLow32(&model->stream.total_out, value);
      break;
  }
}

// GetOutput of `z` against the model's: the same bytes, or nil on both sides.
template <typename Model>
void CompareOutput(host::Host &h, const host::Instance &z, Strings &strings, Model *model) {
  std::string got;
  std::string expected;
  const bool have = strings.Take(h.call(z, "GetOutput"), &got);
  FUZZ_CHECK(have == model->GetOutput(&expected));
  FUZZ_CHECK(got == expected);
}

// SetInput of `piece` (nil for null) against the model's; whether it was taken.
template <typename Model>
bool SetInput(host::Host &h, const host::Instance &z, Strings &strings, const std::string *piece,
              Model *model) {
  const bool accepted =
      h.call(z, "SetInput", {piece == nullptr ? strings.Nil() : strings.Arg(*piece)}).boolean;
  FUZZ_CHECK(accepted == model->SetInput(piece));
  return accepted;
}

// ErrorMessage against zlib's message in the model: nil where zlib has none.
template <typename Model>
void CompareMessage(host::Host &h, const host::Instance &z, Strings &strings, const Model &model) {
  std::string message;
  const bool have = strings.Take(h.get(z, "ErrorMessage"), &message);
  FUZZ_CHECK(have == (model.stream.msg != nullptr));
  if (have) FUZZ_CHECK(message == model.stream.msg);
}

// After every step: the fields and counts a program reads, against the model's.
template <typename Model>
void CompareFields(host::Host &h, const host::Instance &z, const Model &model) {
  FUZZ_CHECK(h.getInt(z, "Error") == model.error);
  FUZZ_CHECK(h.callInt(z, "InputAvail") == model.InputAvail());
  FUZZ_CHECK(h.callInt(z, "OutputSize") == static_cast<std::int32_t>(model.Waiting()));
  FUZZ_CHECK(h.getInt(z, "TotalInput") == static_cast<std::int32_t>(model.stream.total_in));
  FUZZ_CHECK(h.getInt(z, "TotalOutput") == static_cast<std::int32_t>(model.stream.total_out));
}

}  // namespace fuzz
