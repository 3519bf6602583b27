#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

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

bool ExpectedDecompress(const std::string &stream, std::int32_t size, std::string *out) {
  const std::optional<std::string> content = support::zlib::UncompressSized(stream, size);
  *out = content.value_or(std::string());
  return content.has_value();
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

}  // namespace fuzz
