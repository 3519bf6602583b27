// What the fuzz targets share: one stand-in host per process on the instrumented
// plug-in, a scratch folder, checks that stop the run with a message, zlib's own
// answers (zlib_reference.h) to compare the plug-in's with, and made-up data
// (test_data.h).
//
// The host lives as long as the process: libFuzzer keeps pointers into the
// coverage counters of the loaded plug-in, so it is never unloaded. Each target
// releases the strings it made and destroys the instances it created before an
// input ends, so nothing piles up from one input to the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "test_data.h"
#include "zlib_reference.h"

namespace fuzz {

host::Host &TheHost();

// A folder of this process's own for the files a target writes; removed at exit.
const std::string &ScratchDir();
std::string ScratchFile(const std::string &name);
void WriteBytes(const std::string &path, const std::string &bytes);

// Stops the run (so libFuzzer keeps the input) when `ok` is false.
void Check(bool ok, const char *what);
#define FUZZ_CHECK(condition) ::fuzz::Check((condition), #condition " at " __FILE__ ":" FUZZ_LINE)
#define FUZZ_LINE FUZZ_STR(__LINE__)
#define FUZZ_STR(x) FUZZ_STR2(x)
#define FUZZ_STR2(x) #x

// What DecompressZLibQTX must give, from zlib alone: false (nil) unless uncompress
// succeeds with a capacity of size + 1,024 bytes and produces at least one byte;
// the bytes go to *out.
bool ExpectedDecompress(const std::string &stream, std::int32_t size, std::string *out);

// Strings made for one input, released together when it goes.
class Strings {
 public:
  explicit Strings(host::Host &h) : host_(h) {}
  host::Value Arg(const std::string &bytes);  // a string argument
  host::Value Nil() { return host::Value::Nil(); }
  // The bytes of a string result (held until this goes); false for nil.
  bool Take(const host::Value &result, std::string *bytes);

 private:
  host::Host &host_;
  std::vector<host::ScopedString> held_;
};

}  // namespace fuzz
