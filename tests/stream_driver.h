// Drives ZLibCompressQTX and ZLibDecompressQTX through the stand-in host in the calling
// orders their documentation gives, for the stream_*_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support.h"

namespace streamtest {

constexpr std::size_t kInputSize = 65536;
constexpr std::int32_t kOutputSize = 131072;

using support::kCompressor;
using support::kDecompressor;

// What a decompression run saw.
struct Inflated {
  std::string data;                    // the joined GetOutput strings
  bool reachedEnd = false;             // some ProcessZip stored 1
  std::int32_t lastError = 0;          // Error after the last ProcessZip
  std::int32_t inputLeft = 0;          // InputAvail after the last ProcessZip
  std::int32_t totalInput = 0;         // TotalInput before EndZip
  std::int32_t totalOutput = 0;        // TotalOutput before EndZip
  std::int32_t endError = 0;           // Error after EndZip
  std::optional<std::string> message;  // ErrorMessage before EndZip
};

class StreamTest : public support::HostTest {
 protected:
  host::Instance Make(const char *className) { return host().create(className); }

  // Runs of many megabytes stay in constant memory: every string the driver makes or
  // receives is released once it has been used.
  std::optional<std::string> Message(const host::Instance &z) {
    return Take(host().get(z, "ErrorMessage"));
  }
  std::uint32_t SharedAdler32(const host::Instance &z, const std::string &data) {
    const host::ScopedString arg(host(), data);
    return static_cast<std::uint32_t>(host().callInt(z, "Adler32", {1, arg.value()}));
  }

  // A complete compression in the documented order: InitZip(level), then Deflate.
  std::string Compress(const host::Instance &z, const std::string &data, int level,
                       std::size_t pieceSize = kInputSize) {
    Call(z, "InitZip", {level});
    EXPECT_EQ(Error(z), Z_OK) << "InitZip(" << level << ")";
    return Deflate(z, data, pieceSize);
  }

  // The rest of a compression, on a compressor whose InitZip has run: per piece
  // SetInput and ProcessZip, taking output whenever some is waiting and going on
  // while input is left; then GetOutput, and EndZip with GetOutput until Error is
  // no longer -5. Checks Error along the way; the joined output is the result.
  std::string Deflate(const host::Instance &z, const std::string &data,
                      std::size_t pieceSize = kInputSize) {
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += pieceSize) {
      const std::string piece = data.substr(at, pieceSize);
      if (!SetInput(z, piece)) {
        ADD_FAILURE() << "SetInput refused a piece of " << piece.size() << " bytes";
        return out;
      }
      do {
        Call(z, "ProcessZip");
        if (Error(z) != Z_OK) {
          ADD_FAILURE() << "ProcessZip stored " << Error(z) << " at offset " << at;
          return out;
        }
        if (Int(z, "OutputSize") > 0) out += Drain(z);
      } while (Int(z, "InputAvail") > 0);
    }
    out += Drain(z);
    for (int round = 0;; ++round) {
      Call(z, "EndZip");
      out += Drain(z);
      if (Error(z) != Z_BUF_ERROR) break;
      if (round > 100) {
        ADD_FAILURE() << "EndZip keeps storing -5";
        break;
      }
    }
    EXPECT_EQ(Error(z), Z_OK) << "EndZip";
    return out;
  }

  std::string Compress(const std::string &data, int level, std::size_t pieceSize = kInputSize) {
    host::Instance z = Make(kCompressor);
    std::string out = Compress(z, data, level, pieceSize);
    host().destroy(z);
    return out;
  }

  // A complete decompression in the documented order: InitZip; per piece SetInput,
  // then ProcessZip and GetOutput in turn while input is left and Error is 0; the
  // last GetOutput and EndZip. Stops feeding pieces once Error is not 0.
  Inflated Decompress(const host::Instance &u, const std::string &compressed,
                      std::size_t pieceSize = kInputSize) {
    Inflated r;
    Call(u, "InitZip");
    EXPECT_EQ(Error(u), Z_OK) << "InitZip";
    for (std::size_t at = 0; at < compressed.size() && r.lastError == Z_OK; at += pieceSize) {
      const std::string piece = compressed.substr(at, pieceSize);
      if (!SetInput(u, piece)) {
        ADD_FAILURE() << "SetInput refused a piece of " << piece.size() << " bytes";
        break;
      }
      do {
        Call(u, "ProcessZip");
        r.lastError = Error(u);
        r.inputLeft = Int(u, "InputAvail");
        if (r.lastError == Z_STREAM_END) r.reachedEnd = true;
        r.data += Drain(u);
      } while (r.inputLeft > 0 && r.lastError == Z_OK);
    }
    r.data += Drain(u);
    r.totalInput = Prop(u, "TotalInput");
    r.totalOutput = Prop(u, "TotalOutput");
    r.message = Message(u);
    Call(u, "EndZip");
    r.endError = Error(u);
    return r;
  }

  Inflated Decompress(const std::string &compressed, std::size_t pieceSize = kInputSize) {
    host::Instance u = Make(kDecompressor);
    Inflated r = Decompress(u, compressed, pieceSize);
    host().destroy(u);
    return r;
  }

  // The one-shot global decompressor, given the content's length.
  std::optional<std::string> OneShotDecompress(const std::string &compressed, std::size_t length) {
    const host::ScopedString arg(host(), compressed);
    return Take(host().call("DecompressZLibQTX", {arg.value(), static_cast<int>(length)}));
  }
  std::optional<std::string> OneShotCompress(const std::string &data, int level) {
    const host::ScopedString arg(host(), data);
    return Take(host().call("CompressZLibQTX", {arg.value(), level}));
  }
};

// Compares long byte strings without printing megabytes on failure.
inline ::testing::AssertionResult SameBytes(const std::string &actual,
                                            const std::string &expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at " << (mismatch.first - actual.begin());
}

}  // namespace streamtest
