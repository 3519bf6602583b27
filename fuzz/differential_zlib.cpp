// DecompressZLibQTX, which decompresses with libdeflate, against zlib's uncompress
// on the same bytes and the same size: the same content, or nil exactly where
// uncompress fails. And the checksums the plug-in's zlib runs on (libdeflate's,
// answering zlib's adler32 and crc32) against plain zlib's, on the same bytes from
// the same start.
//
// Random bytes almost never end in the right Adler-32, and then both sides simply
// refuse them. So most inputs are taken as raw deflate data and wrapped here in a
// zlib header and the Adler-32 of what one of the two decompressors makes of the
// data: the stream is then intact for that side, and only the deflate structure
// can make the two disagree.
//
// Input: one byte of choices, four bytes of size, then the bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

// The routed checksums, built under zlib's prefixed names beside plain zlib.
extern "C" {
uLong z_adler32_z(uLong adler, const Bytef *buf, z_size_t len);
uLong z_crc32_z(uLong crc, const Bytef *buf, z_size_t len);
}

namespace {

std::uint32_t Adler(const std::string &bytes) {
  return static_cast<std::uint32_t>(
      adler32_z(1, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
}

std::string Wrap(const std::string &deflate, std::uint32_t adler, std::uint8_t header) {
  // Mostly the usual header; sometimes one of the others that zlib accepts or not.
  static const unsigned char kHeaders[][2] = {{0x78, 0x9C}, {0x78, 0x01}, {0x78, 0xDA},
                                              {0x08, 0x1D}, {0x78, 0xBB}, {0x88, 0x98}};
  const unsigned char *h = kHeaders[header % (sizeof kHeaders / sizeof kHeaders[0])];
  std::string s(reinterpret_cast<const char *>(h), 2);
  s += deflate;
  for (int shift = 24; shift >= 0; shift -= 8)
    s.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return s;
}

// Room for the content of one raw decode, reused from input to input.
std::vector<unsigned char> &Scratch() {
  static std::vector<unsigned char> scratch(1 << 20);
  return scratch;
}

// zlib's content of raw deflate data; false when it refuses the data.
bool ZlibRaw(const std::string &deflate, std::string *out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflate.data()));
  z.avail_in = static_cast<uInt>(deflate.size());
  z.next_out = Scratch().data();
  z.avail_out = static_cast<uInt>(Scratch().size());
  const int result = inflate(&z, Z_FINISH);
  out->assign(reinterpret_cast<const char *>(Scratch().data()), z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END;
}

// libdeflate's content of raw deflate data (the same patched library the plug-in
// has inside it); false when it refuses the data.
bool LibdeflateRaw(const std::string &deflate, std::string *out) {
  static libdeflate_decompressor *const d = libdeflate_alloc_decompressor();
  std::size_t used = 0;
  std::size_t written = 0;
  const libdeflate_result r = libdeflate_deflate_decompress_ex(
      d, deflate.data(), deflate.size(), Scratch().data(), Scratch().size(), &used, &written);
  if (r != LIBDEFLATE_SUCCESS) written = 0;
  out->assign(reinterpret_cast<const char *>(Scratch().data()), written);
  return r == LIBDEFLATE_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  host::Host &h = fuzz::TheHost();
  fuzz::Strings strings(h);
  FuzzedDataProvider in(data, size);
  const std::uint8_t choices = in.ConsumeIntegral<std::uint8_t>();
  const std::int32_t rawSize = in.ConsumeIntegral<std::int32_t>();
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  // Any start, Adler-32 halves of 65,521 or more included, at lengths on both sides
  // of the cut-overs to libdeflate.
  const auto start = static_cast<uLong>(static_cast<std::uint32_t>(rawSize));
  const auto *p = reinterpret_cast<const Bytef *>(bytes.data());
  for (std::size_t n : {bytes.size(), bytes.size() / 2, bytes.size() % 128}) {
    FUZZ_CHECK(z_adler32_z(start, p, n) == adler32_z(start, p, n));
    FUZZ_CHECK(z_crc32_z(start, p, n) == crc32_z(start, p, n));
  }

  std::string stream = bytes;
  std::string content;
  switch (choices % 4) {
    case 0:  // the bytes as they are
      break;
    case 1: {  // intact for zlib
      ZlibRaw(bytes, &content);
      stream = Wrap(bytes, Adler(content), choices >> 5);
      break;
    }
    case 2: {  // intact for libdeflate
      LibdeflateRaw(bytes, &content);
      stream = Wrap(bytes, Adler(content), choices >> 5);
      break;
    }
    default: {  // intact for zlib, with bytes after the stream
      ZlibRaw(bytes, &content);
      stream = Wrap(bytes, Adler(content), choices >> 5) + bytes.substr(0, bytes.size() % 7);
      break;
    }
  }

  // Sizes around the content's length (where too small turns into enough), small
  // ones, and the raw value now and then.
  std::int32_t outSize;
  switch ((choices >> 2) % 4) {
    case 0:
      outSize = static_cast<std::int32_t>(rawSize % 70000);
      break;
    case 1:
      outSize = rawSize >= -1100 && rawSize < (1 << 17) ? rawSize : 1 << 16;
      break;
    default:
      outSize = static_cast<std::int32_t>(content.size()) - 1026 + rawSize % 4;
      break;
  }

  std::string expected;
  const bool expectResult = fuzz::ExpectedDecompress(stream, outSize, &expected);
  std::string got;
  const bool haveResult =
      strings.Take(h.call("DecompressZLibQTX", {strings.Arg(stream), outSize}), &got);
  FUZZ_CHECK(haveResult == expectResult);
  FUZZ_CHECK(got == expected);
  return 0;
}
