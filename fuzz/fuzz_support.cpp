#include "fuzz_support.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform.h"

namespace fuzz {
namespace {

struct Scratch {
  std::string path = host::platform::MakeTempDir("zqtxfuzz-");
  ~Scratch() { host::platform::RemoveTree(path); }
};

}  // namespace

host::Host &TheHost() {
  // Never destroyed: unloading the plug-in would pull its coverage counters out
  // from under libFuzzer. One copy of the binary serves the whole run.
  static host::Host *const h = [] {
    host::Options options;
    options.freshCopy = false;
    return new host::Host(ZQTX_FUZZ_PLUGIN, options);
  }();
  return *h;
}

// Loads the plug-in before the first input, so that libFuzzer counts its coverage
// from the start.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  TheHost();
  return 0;
}

const std::string &ScratchDir() {
  static const Scratch scratch;
  return scratch.path;
}

std::string ScratchFile(const std::string &name) {
  return host::platform::JoinPath(ScratchDir(), name);
}

void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  Check(static_cast<bool>(out), "the scratch file could not be written");
}

void Check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

host::Value Strings::Arg(const std::string &bytes) {
  held_.emplace_back(host_, bytes);
  return held_.back().value();
}

bool Strings::Take(const host::Value &result, std::string *bytes) {
  held_.emplace_back(host_, result);
  *bytes = held_.back().text().value_or(std::string());
  return !held_.back().nil();
}

bool ZlibCompress(const std::string &bytes, int level, std::string *out) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  out->assign(length, '\0');
  static const Bytef kEmpty[1] = {0};
  const Bytef *source = bytes.empty() ? kEmpty : reinterpret_cast<const Bytef *>(bytes.data());
  const int result = compress2(reinterpret_cast<Bytef *>(&(*out)[0]), &length, source,
                               static_cast<uLong>(bytes.size()), level);
  out->resize(result == Z_OK ? length : 0);
  return result == Z_OK;
}

int ZlibUncompress(const std::string &bytes, std::uint64_t capacity, std::string *out) {
  // Deflate expands at most 1032 to 1: past that bound a larger output changes
  // nothing, so the comparison needs no more memory than the input can fill.
  const std::uint64_t bound = 1100 * std::uint64_t{bytes.size()} + 4096;
  const std::uint64_t room = std::min(capacity, bound);
  // Kept from call to call: a fresh block of megabytes for each input costs more
  // than the rest of the input's work.
  static std::vector<Bytef> block;
  if (block.size() < room + 1) block.resize(static_cast<std::size_t>(room) + 1);
  uLongf length = static_cast<uLongf>(room);
  static const Bytef kEmpty[1] = {0};
  const Bytef *source = bytes.empty() ? kEmpty : reinterpret_cast<const Bytef *>(bytes.data());
  const int result = uncompress(block.data(), &length, source, static_cast<uLong>(bytes.size()));
  if (result == Z_OK) {
    out->assign(reinterpret_cast<const char *>(block.data()), length);
  } else {
    out->clear();
  }
  return result;
}

std::string NoiseBytes(std::size_t size, std::uint64_t seed) {
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  std::string out(size, '\0');
  for (char &c : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 32);
  }
  return out;
}

std::string GzipMember(const std::string &bytes, int level) {
  z_stream s{};
  Check(deflateInit2(&s, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK,
        "deflateInit2 for a gzip member");
  std::string out(deflateBound(&s, static_cast<uLong>(bytes.size())) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef *>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  Check(deflate(&s, Z_FINISH) == Z_STREAM_END, "deflate of a gzip member");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace fuzz
