// GZipFileQTX writing a file with fuzzed Write, WriteByte, Flush, SetParameter and
// Position (get and set) calls, in a fuzzed mode: once the instance is gone, the
// file read back with zlib must hold exactly the bytes written, with zeros where
// a forward seek left a gap, and every call must have reported success.
//
// Input: a byte that chooses the mode, then the calls, drawn from the end of the
// input, with the bytes they write from its start.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  host::Host &h = fuzz::TheHost();
  fuzz::Strings strings(h);
  FuzzedDataProvider in(data, size);
  static const char *const kModes[] = {"wb", "wb1", "wb9", "wbT", "wbh", "wbR", "wbF", "w"};
  const char *mode = kModes[in.ConsumeIntegral<std::uint8_t>() % 8];
  static const std::string path = fuzz::ScratchFile("written.gz");
  std::remove(path.c_str());
  static const host::FolderItem file = h.makeFolderItem(path);

  host::Instance g = h.create("GZipFileQTX");
  FUZZ_CHECK(h.call(g, "Open", {host::Value::Of(file), strings.Arg(mode)}).boolean);
  // zlib's account: the bytes it has taken, and a forward seek not yet carried
  // out. A seek is measured from the bytes taken and replaces one still pending;
  // one that would go back is refused and drops the pending one as well.
  std::string expected;
  std::uint64_t pending = 0;
  const auto carryOut = [&] {
    expected.append(static_cast<std::size_t>(pending), '\0');
    pending = 0;
  };
  const bool transparent = std::string(mode).find('T') != std::string::npos;
  for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0:
      case 1: {
        const std::string bytes =
            in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 3000));
        h.call(g, "Write", {strings.Arg(bytes)});
        FUZZ_CHECK(h.getInt(g, "Lasterror") == 0);
        if (!bytes.empty()) {  // zlib does nothing at all for no bytes
          carryOut();
          expected += bytes;
        }
        break;
      }
      case 2: {
        const std::int32_t value = in.ConsumeIntegral<std::int32_t>();
        h.call(g, "WriteByte", {value});
        FUZZ_CHECK(h.getInt(g, "Lasterror") == 0);
        carryOut();
        expected += static_cast<char>(value & 0xFF);
        break;
      }
      case 3: {
        const std::int32_t flush = in.ConsumeIntegralInRange<std::int32_t>(0, 4);
        h.call(g, "Flush", {flush});
        FUZZ_CHECK(h.getInt(g, "Lasterror") == 0);
        carryOut();
        break;
      }
      case 4: {
        // Only with no seek pending: whether zlib carries one out here depends on
        // whether the parameters change, which the content does not show.
        if (pending != 0) break;
        const std::int32_t level = in.ConsumeIntegralInRange<std::int32_t>(-1, 9);
        const std::int32_t strategy = in.ConsumeIntegralInRange<std::int32_t>(0, 4);
        h.call(g, "SetParameter", {level, strategy});
        FUZZ_CHECK(h.getInt(g, "Lasterror") == (transparent ? Z_STREAM_ERROR : Z_OK));
        break;
      }
      case 5: {
        const std::int32_t to = in.ConsumeIntegralInRange<std::int32_t>(
            -5, static_cast<std::int32_t>(expected.size() + pending) + 70000);
        h.set(g, "Position", to);
        const std::int64_t offset = std::int64_t{to} - static_cast<std::int64_t>(expected.size());
        pending = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
        break;
      }
      default:
        FUZZ_CHECK(h.getInt(g, "Position") == static_cast<std::int32_t>(expected.size() + pending));
        break;
    }
  }
  carryOut();
  if (in.ConsumeBool()) {
    h.call(g, "Close");
    FUZZ_CHECK(h.getInt(g, "Lasterror") == 0);
  }
  h.destroy(g);
  // Once the instance is gone, zlib reads the file back to its end without an error.
  const std::optional<std::string> content = support::zlib::Gunzip(path, false);
  FUZZ_CHECK(content.has_value());
  FUZZ_CHECK(*content == expected);
  return 0;
}
