/*
 * Runs zlib itself on strings and gzip files to give results the plug-in's can be compared with.
 * The string functions make one-shot or streaming calls, and the file functions read through
 * gzread; a failure comes back as an empty string, a result code, false or nullopt. Uncompress
 * keeps one static buffer between calls, so calls to it must not overlap on different threads.
 */
#include "zlib_reference.h"

#include <zlib.h>

#include <algorithm>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace support::zlib {
namespace {

// zlib wants an address even for no bytes.
const Bytef *Source(const std::string &bytes) {
  static const Bytef kEmpty[1] = {0};
  return bytes.empty() ? kEmpty : reinterpret_cast<const Bytef *>(bytes.data());
}

gzFile Open(const std::string &path) {
#if defined(_WIN32)
  // This first call only measures. It gives 0 for an empty path or one that is not valid UTF-8,
  // which then goes to gzopen byte for byte.
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                        static_cast<int>(path.size()), nullptr, 0);
  if (units > 0) {
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        &wide[0], units);
    return gzopen_w(wide.c_str(), "rb");
  }
#endif
  return gzopen(path.c_str(), "rb");
}

}  // namespace

std::string Compress(const std::string &bytes, int level) {
  // The bound covers the worst case. length goes in as the room available and comes back as the
  // bytes written.
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(length, '\0');
  const int result = compress2(reinterpret_cast<Bytef *>(&out[0]), &length, Source(bytes),
                               static_cast<uLong>(bytes.size()), level);
  out.resize(result == Z_OK ? length : 0);
  return out;
}

int Uncompress(const std::string &stream, std::uint64_t capacity, std::string *out) {
  // Deflate expands at most 1032 to 1: past that bound a larger output changes
  // nothing, so the call needs no more memory than the input can fill.
  const std::uint64_t bound = 1100 * std::uint64_t{stream.size()} + 4096;
  // A 10-byte stream has a bound of 1100 * 10 + 4096 = 15096, so a capacity of a million is cut to
  // that.
  const std::uint64_t room = std::min(capacity, bound);
  // Kept from call to call: a fresh block of megabytes for each call costs more
  // than the rest of the work of a short one.
  static std::vector<Bytef> block;
  // The block only grows, and the extra byte gives data() a real address even when room is 0.
  if (block.size() < room + 1) block.resize(static_cast<std::size_t>(room) + 1);
  uLongf length = static_cast<uLongf>(room);
  const int result =
      uncompress(block.data(), &length, Source(stream), static_cast<uLong>(stream.size()));
  if (result == Z_OK) {
    out->assign(reinterpret_cast<const char *>(block.data()), length);
  } else {
    out->clear();
  }
  return result;
}

std::optional<std::string> UncompressSized(const std::string &stream, std::int32_t size) {
  if (size < -1024) return std::nullopt;
  std::string out;
  // Widened before the addition, so a size near the 32-bit maximum cannot overflow; -1024 gives a
  // capacity of 0.
  const auto capacity = static_cast<std::uint64_t>(std::int64_t{size} + 1024);
  if (Uncompress(stream, capacity, &out) != Z_OK || out.empty()) return std::nullopt;
  return out;
}

std::string Deflate(const std::string &bytes, int level, int windowBits,
                    const std::string &dictionary) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  bool ok =
      dictionary.empty() ||
      deflateSetDictionary(&s, Source(dictionary), static_cast<uInt>(dictionary.size())) == Z_OK;
  // Asked after deflateInit2, so the bound counts the wrapper that windowBits chose. With that
  // much room a single Z_FINISH call can end the stream.
  std::string out(deflateBound(&s, static_cast<uLong>(bytes.size())) + 32, '\0');
  s.next_in = const_cast<Bytef *>(Source(bytes));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef *>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  ok = ok && deflate(&s, Z_FINISH) == Z_STREAM_END;
  out.resize(ok ? s.total_out : 0);
  deflateEnd(&s);
  return out;
}

bool Inflate(const std::string &stream, std::string *out) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return false;
  s.next_in = const_cast<Bytef *>(Source(stream));
  s.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> chunk(65536);
  int result = Z_OK;
  // A truncated stream cannot loop for ever: once a call makes no progress, inflate returns
  // Z_BUF_ERROR.
  while (result == Z_OK) {
    s.next_out = chunk.data();
    s.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&s, Z_NO_FLUSH);
    // Appended before the result is judged, so *out keeps the bytes that came before a fault.
    out->append(reinterpret_cast<const char *>(chunk.data()), chunk.size() - s.avail_out);
  }
  const bool complete = result == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return complete;
}

GzipRead ReadGzip(const std::string &path) {
  GzipRead r;
  gzFile f = Open(path);
  if (f == nullptr) return r;
  r.opened = true;
  char buffer[65536];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) {
    r.content.append(buffer, static_cast<std::size_t>(n));
  }
  r.compressed = gzdirect(f) == 0;
  int error = Z_OK;
  gzerror(f, &error);
  // gzclose stands first so that the file is closed whatever the other tests say; it also reports
  // a read that stopped in the middle of a gzip stream.
  r.complete = gzclose(f) == Z_OK && n == 0 && error == Z_OK;
  return r;
}

std::optional<std::string> Gunzip(const std::string &path, bool mustBeCompressed) {
  GzipRead r = ReadGzip(path);
  // A file that could not be opened has complete still false, so it gives nullopt too.
  if (!r.complete || (mustBeCompressed && !r.compressed)) return std::nullopt;
  return std::move(r.content);
}

}  // namespace support::zlib
