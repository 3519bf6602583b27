// zlib's own answers, for comparison with the plug-in's: what any zlib or gzip
// reader and writer does. Shared by the tests, the fuzz targets and the
// benchmarks; it needs nothing but zlib.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace support::zlib {

// `bytes` as compress2 packs them at `level`; empty when zlib refuses (a zlib
// stream is never empty).
std::string Compress(const std::string &bytes, int level);

// What uncompress makes of `stream` with room for `capacity` bytes: its result
// code, and in *out the bytes it wrote (none unless it succeeded).
int Uncompress(const std::string &stream, std::uint64_t capacity, std::string *out);

// The one-shot decompression of `stream` for a declared content length of
// `size`: uncompress into room for size + 1,024 bytes. Nullopt when uncompress
// fails, when it gives no bytes, and for a size below -1,024.
std::optional<std::string> UncompressSized(const std::string &stream, std::int32_t size);

// `bytes` deflated at `level` with `windowBits` (8 to 15 zlib, -8 to -15 raw, 24
// to 31 gzip) against an optional preset dictionary, finished; empty when zlib
// refuses.
std::string Deflate(const std::string &bytes, int level, int windowBits,
                    const std::string &dictionary = "");

// Inflates a complete zlib stream into *out; false unless it is one, with nothing
// after it.
bool Inflate(const std::string &stream, std::string *out);

// A file read back with gzopen and gzread. The path is UTF-8 (on Windows a name
// that is not UTF-8 is opened by its bytes, in the ANSI code page).
struct GzipRead {
  bool opened = false;      // gzopen found the file
  std::string content;      // what gzread gave, up to its end or an error
  bool complete = false;    // read to its end without an error
  bool compressed = false;  // gzip data, not a plain file that reads as itself
};
GzipRead ReadGzip(const std::string &path);

// The content of a gzip file as zlib reads it back; nullopt unless it reads to its
// end without an error. A file that is not gzip at all reads as itself, unless
// `mustBeCompressed`.
std::optional<std::string> Gunzip(const std::string &path, bool mustBeCompressed = true);

}  // namespace support::zlib
