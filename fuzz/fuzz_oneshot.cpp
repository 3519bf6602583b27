// DecompressZLibQTX with fuzzed bytes and a fuzzed size, and CompressZLibQTX on
// the same bytes, both checked against zlib's own answers.
//
// Input: one byte of choices, four bytes of size, one byte of level, then the
// bytes handed to the plug-in.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr std::uint32_t kBinary = 0xFFFF;

// Sizes around the content's length, small ones, and now and then any 32-bit
// value (up to 2 GiB, which the plug-in must allocate or refuse, never misread;
// rare, as a sanitizer takes long over such a block).
std::int32_t PickSize(std::uint8_t choice, std::int32_t raw, std::size_t contentLength) {
  switch (choice % 8) {
    case 0:
      return raw;
    case 1: {
      static const std::int32_t kEdges[] = {std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max(),
                                            -1025,
                                            -1024,
                                            -1023,
                                            -1,
                                            0,
                                            1};
      return kEdges[static_cast<std::uint32_t>(raw) % (sizeof kEdges / sizeof kEdges[0])];
    }
    case 2:
    case 3:
    case 4:
      return static_cast<std::int32_t>(raw % 4096);  // -4095 to 4095
    default: {
      const std::int64_t around = static_cast<std::int64_t>(contentLength) - 1024 + raw % 8;
      return static_cast<std::int32_t>(around);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  host::Host &h = fuzz::TheHost();
  fuzz::Strings strings(h);
  FuzzedDataProvider in(data, size);
  const std::uint8_t choices = in.ConsumeIntegral<std::uint8_t>();
  const std::int32_t rawSize = in.ConsumeIntegral<std::int32_t>();
  const std::int32_t level = in.ConsumeIntegralInRange<std::int32_t>(-3, 11);
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const bool nilBuffer = (choices & 0x80) != 0 && bytes.empty();

  // Decompression of the bytes as given.
  std::string content;
  std::string expected;
  const bool complete = support::zlib::Uncompress(bytes, UINT32_MAX, &content) == Z_OK;
  const std::int32_t outSize = PickSize(choices, rawSize, content.size());
  const host::Value buffer = nilBuffer ? strings.Nil() : strings.Arg(bytes);
  const host::Value result = h.call("DecompressZLibQTX", {buffer, outSize});
  std::string got;
  const bool haveResult = strings.Take(result, &got);
  bool expectResult = !nilBuffer && fuzz::ExpectedDecompress(bytes, outSize, &expected);
  // A block the process can't have (2 GiB in a 32-bit process) gives nil.
  if (sizeof(void *) < 8 && !haveResult && outSize > (1 << 26)) {
    expectResult = false;
    expected.clear();
  }
  FUZZ_CHECK(haveResult == expectResult);
  FUZZ_CHECK(got == expected);
  if (haveResult) FUZZ_CHECK(h.encoding(h.asString(result)) == kBinary);
  if (complete && haveResult) FUZZ_CHECK(got == content);

  // Compression of the same bytes: zlib's stream exactly, and back again.
  const host::Value packed = h.call("CompressZLibQTX", {buffer, level});
  std::string stream;
  const bool havePacked = strings.Take(packed, &stream);
  const bool validLevel = level >= -1 && level <= 9;
  FUZZ_CHECK(havePacked == (!nilBuffer && validLevel));
  if (havePacked) {
    FUZZ_CHECK(stream == support::zlib::Compress(bytes, level));
    const std::int32_t exact = static_cast<std::int32_t>(bytes.size()) - 1024;
    std::string back;
    const bool haveBack =
        strings.Take(h.call("DecompressZLibQTX", {strings.Arg(stream), exact}), &back);
    FUZZ_CHECK(haveBack == !bytes.empty());
    FUZZ_CHECK(back == bytes);
  }
  return 0;
}
