// GZipFileQTX reading a fuzzed file with Read, ReadByte, Position (get and set),
// Rewind, EOF, ErrorMessage and ErrorCode, beside zlib's own gz functions on the
// same file (opened with the same gzbuffer size). After every call the plug-in's
// result and Lasterror must be what the class's documentation derives from zlib's
// answer. Intact files are decoded whole by the plug-in, the others read by its
// zlib: both ways are compared with zlib's calls.
//
// Input: a byte that chooses how the file is made from the payload (as given, one
// gzip member, two members, a member with garbage after it, cut short or with a
// few bytes changed, or members longer than zlib's output buffer), the payload,
// then the calls, drawn from the end of the input.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "../plugin/gzipfile/whole_file.h"
#include "fuzz_support.h"

namespace {

// gzread's outcome is the same for every count at least one above what the file
// can give; the model reads no more than that, so it needs little memory.
std::size_t ModelCount(std::int32_t count, std::size_t fileSize) {
  const std::size_t most = 1100 * fileSize + 65536;
  const auto wanted = static_cast<std::size_t>(count);
  return wanted < most ? wanted : most;
}

// The class's documented behaviour, on zlib's gz functions.
struct Model {
  gzFile file = nullptr;
  std::int32_t lasterror = 0;
  std::size_t fileSize = 0;
  std::vector<unsigned char> buffer;

  ~Model() {
    if (file != nullptr) gzclose(file);
  }
  bool Open(const std::string &path, const char *mode) {
    if (file != nullptr) {
      lasterror = gzclose(file);
      file = nullptr;
      if (lasterror != 0) return false;
    }
    if (lasterror != 0) return false;
    lasterror = -1;
    file = gzopen(path.c_str(), mode);
    if (file == nullptr) return false;
    gzbuffer(file, zqtx::kGzipReadBuffer);
    lasterror = 0;
    return true;
  }
  void Close() {
    lasterror = file != nullptr ? gzclose(file) : 0;
    file = nullptr;
  }
  bool Read(std::int32_t count, std::string *bytes) {
    bytes->clear();
    lasterror = -1;
    if (file == nullptr || count <= 0) return false;
    const std::size_t n = ModelCount(count, fileSize);
    if (buffer.size() < n) buffer.resize(n);
    const int got = gzread(file, buffer.data(), static_cast<unsigned>(n));
    if (got < 0) return false;
    lasterror = 0;
    bytes->assign(reinterpret_cast<const char *>(buffer.data()), static_cast<std::size_t>(got));
    return got > 0;
  }
  std::int32_t ReadByte() {
    lasterror = -1;
    return file != nullptr ? gzgetc(file) : -1;
  }
  std::int32_t Position() const {
    return file != nullptr ? static_cast<std::int32_t>(gztell(file)) : -1;
  }
  void SetPosition(std::int32_t value) {
    if (file != nullptr) gzseek(file, value, SEEK_SET);
  }
  void Rewind() { lasterror = file != nullptr ? gzrewind(file) : -1; }
  bool Eof() {
    lasterror = -1;
    return file != nullptr ? gzeof(file) == 1 : true;
  }
  bool ErrorMessage(std::string *text) {
    lasterror = -1;
    text->clear();
    if (file == nullptr) return false;
    int code = 0;
    const char *message = gzerror(file, &code);
    if (message == nullptr) return false;
    *text = message;
    return !text->empty();
  }
  std::int32_t ErrorCode() {
    lasterror = -1;
    if (file == nullptr) return -1;
    int code = 0;
    gzerror(file, &code);
    return code;
  }
};

std::string MakeFile(FuzzedDataProvider &in, std::uint8_t how, const std::string &payload) {
  const int level = how % 10;
  std::string member = support::zlib::Deflate(payload, level, 31);
  switch ((how / 10) % 7) {
    case 0:
      return payload;
    case 1:
      return member;
    case 2:
      return member + support::zlib::Deflate(payload.substr(payload.size() / 2), level, 31);
    case 3:
      return member + payload.substr(0, 64);
    case 4:
      return member.substr(0, in.ConsumeIntegralInRange<std::size_t>(0, member.size()));
    case 6: {
      // Members whose content crosses zlib's output buffer, so that which reads
      // go through it, and what a seek takes from it, count.
      std::string longer;
      while (!payload.empty() && longer.size() < 2 * zqtx::kGzipReadBuffer + 7) longer += payload;
      return support::zlib::Deflate(longer, level == 0 ? 1 : level, 31) + member;
    }
    default:
      for (int edits = in.ConsumeIntegralInRange(1, 4); edits > 0; --edits) {
        const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, member.size() - 1);
        member[at] = static_cast<char>(member[at] ^ in.ConsumeIntegralInRange(1, 255));
      }
      return member;
  }
}

// Where a block of 2 GiB can't be had (a 32-bit process), Read may answer nil
// for a count that large before it reads anything; the model can't follow that,
// so counts stay below a size such a process can allocate. The fault-injection
// test covers Read's failed block.
constexpr std::int32_t kMostCount =
    sizeof(void *) < 8 ? (1 << 26) : std::numeric_limits<std::int32_t>::max();

std::int32_t Capped(std::int32_t count) { return count > kMostCount ? kMostCount : count; }

// Mostly counts a file can answer; now and then any 32-bit value (a count of up
// to 2 GiB is a buffer the plug-in must allocate, and slow under a sanitizer).
std::int32_t PickCount(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
    case 1:
    case 2:
      return in.ConsumeIntegralInRange<std::int32_t>(1, 64);
    case 3:
    case 4:
      return in.ConsumeIntegralInRange<std::int32_t>(1, 70000);
    case 5:  // around zlib's output buffer
      return in.ConsumeIntegralInRange<std::int32_t>(1, 4 * zqtx::kGzipReadBuffer);
    case 6:
      return in.ConsumeIntegral<std::int32_t>();
    default: {
      static const std::int32_t kEdges[] = {0, -1, -5, std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max()};
      return kEdges[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  host::Host &h = fuzz::TheHost();
  fuzz::Strings strings(h);
  FuzzedDataProvider in(data, size);
  const std::uint8_t how = in.ConsumeIntegral<std::uint8_t>();
  const std::size_t payloadLength = in.ConsumeIntegralInRange<std::size_t>(0, in.remaining_bytes());
  const std::string payload = in.ConsumeBytesAsString(payloadLength);
  const std::string bytes = MakeFile(in, how, payload);
  static const std::string path = fuzz::ScratchFile("read.gz");
  fuzz::WriteBytes(path, bytes);
  static const host::FolderItem file = h.makeFolderItem(path);

  host::Instance g = h.create("GZipFileQTX");
  Model model;
  model.fileSize = bytes.size();
  const auto open = [&](int which) {
    static const char *const kModes[] = {nullptr, "rb", "r", "rb9", "rT", "", "r+", "rbf"};
    const char *mode = kModes[which % 8];
    const host::Value modeArg = mode == nullptr ? strings.Nil() : strings.Arg(mode);
    const bool opened = h.call(g, "Open", {host::Value::Of(file), modeArg}).boolean;
    FUZZ_CHECK(opened == model.Open(path, mode == nullptr ? "rb" : mode));
  };
  open(how >> 5);

  for (int step = 0; step < 300 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 11)) {
      case 0:
      case 1: {
        const std::int32_t count = Capped(PickCount(in));
        std::string got;
        std::string expected;
        const bool have = strings.Take(h.call(g, "Read", {count}), &got);
        FUZZ_CHECK(have == model.Read(count, &expected));
        FUZZ_CHECK(got == expected);
        if (have) FUZZ_CHECK(got.size() <= static_cast<std::size_t>(count));
        break;
      }
      case 2:
        FUZZ_CHECK(h.callInt(g, "ReadByte") == model.ReadByte());
        break;
      case 3:
        FUZZ_CHECK(h.getInt(g, "Position") == model.Position());
        break;
      case 4: {
        const std::int32_t to = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(
                                                       -10, 4 * zqtx::kGzipReadBuffer)
                                                 : in.ConsumeIntegral<std::int32_t>();
        h.set(g, "Position", to);
        model.SetPosition(to);
        break;
      }
      case 5:
        h.call(g, "Rewind");
        model.Rewind();
        break;
      case 6:
        FUZZ_CHECK(h.get(g, "EOF").boolean == model.Eof());
        break;
      case 7: {
        std::string got;
        std::string expected;
        const bool have = strings.Take(h.get(g, "ErrorMessage"), &got);
        FUZZ_CHECK(have == model.ErrorMessage(&expected));
        FUZZ_CHECK(got == expected);
        break;
      }
      case 8:
        FUZZ_CHECK(h.getInt(g, "ErrorCode") == model.ErrorCode());
        break;
      case 9:
        open(in.ConsumeIntegral<std::uint8_t>());
        break;
      case 10:
        h.call(g, "Close");
        model.Close();
        break;
      default: {
        const std::int32_t value = in.ConsumeIntegralInRange<std::int32_t>(-2, 1);
        h.set(g, "Lasterror", value);
        model.lasterror = value;
        break;
      }
    }
    FUZZ_CHECK(h.getInt(g, "Lasterror") == model.lasterror);
    FUZZ_CHECK((h.getInt(g, "Handle") != 0) == (model.file != nullptr));
  }
  // Destroyed with the file open or not: the destructor closes it.
  h.destroy(g);
  return 0;
}
