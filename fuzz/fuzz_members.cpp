// Random member calls with random arguments on random instances of all three
// classes, created and destroyed at random, in every state; global methods among
// them. Arguments are nil, empty, huge, negative or plain; the field-access
// properties (Handle, Lasterror, Error, TotalInput, TotalOutput) are assigned by
// hand, Handle also with another instance's value. Members are found from what the
// plug-in registered, so a new member is fuzzed without a change here.
//
// Besides the sanitizers, every call is held to what holds for it in any state:
// results within their ranges and tagged as documented, Lasterror -1 after the
// members that always set it, no folder-item path left locked.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr std::int32_t kInputSize = 65536;
constexpr std::int32_t kOutputSize = 131072;
constexpr std::uint32_t kBinary = 0xFFFF;
constexpr std::uint32_t kASCII = 0x0600;
constexpr std::uint32_t kMacRoman = 0;
constexpr std::size_t kMostInstances = 8;

const char *const kClasses[] = {"ZLibCompressQTX", "GZipFileQTX", "ZLibDecompressQTX"};

// Host objects that can't be released: made once for the whole run.
struct Fixtures {
  std::vector<host::FolderItem> folders;
  std::vector<host::MemoryBlock> blocks;
  std::string readable;    // a gzip file, written afresh for each input
  std::string readableGz;  // its bytes
  std::string stream;      // a zlib stream, for the decompressors

  explicit Fixtures(host::Host &h) {
    const std::string text = "Text for the fuzzer, made to compress: abcabcabcabc 0123456789\n";
    std::string content;
    for (int i = 0; i < 64; ++i) content += text;
    readable = fuzz::ScratchFile("readable.gz");
    readableGz = support::zlib::Deflate(content, 6, 31);
    stream = support::zlib::Compress(content, 6);
    const std::vector<std::string> paths = {
      readable,
      fuzz::ScratchFile("written.gz"),
      fuzz::ScratchFile("other.gz"),
      fuzz::ScratchFile("no such folder/x.gz"),
      fuzz::ScratchDir(),
      "",
      fuzz::ScratchFile("zero") + std::string(1, '\0') + "byte.gz",
#if !defined(_WIN32)
      "/dev/full",
#endif
    };
    for (const std::string &p : paths) folders.push_back(h.makeFolderItem(p));
    blocks.push_back(h.makeMemoryBlock(""));
    blocks.push_back(h.makeMemoryBlock("123456789"));
    blocks.push_back(h.makeMemoryBlock(std::string(70000, 'm')));
    blocks.push_back(h.makeNullMemoryBlock(16));
  }
};

Fixtures &TheFixtures(host::Host &h) {
  static Fixtures *const fixtures = new Fixtures(h);
  return *fixtures;
}

struct Live {
  host::Instance instance;
  std::vector<std::int32_t> ids;  // every Handle a successful Open stored
};

class Run {
 public:
  Run(host::Host &h, FuzzedDataProvider &in)
      : h_(h), in_(in), strings_(h), fixtures_(TheFixtures(h)) {}

  ~Run() {
    for (Live &live : live_) Destroy(live);
  }

  void Step() {
    switch (in_.ConsumeIntegralInRange(0, 11)) {
      case 0:
        if (live_.size() < kMostInstances) {
          live_.push_back({h_.create(kClasses[in_.ConsumeIntegralInRange(0, 2)]), {}});
        }
        break;
      case 1:
        if (!live_.empty()) {
          const std::size_t i = in_.ConsumeIntegralInRange<std::size_t>(0, live_.size() - 1);
          Destroy(live_[i]);
          live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case 2:
        CallGlobal();
        break;
      case 3:
        Get();
        break;
      case 4:
        Set();
        break;
      default:
        CallMethod();
        break;
    }
    FUZZ_CHECK(h_.openPathLocks() == 0);
    FUZZ_CHECK(h_.strayUnlocks() == 0);
  }

 private:
  Live *Pick() {
    if (live_.empty()) return nullptr;
    return &live_[in_.ConsumeIntegralInRange<std::size_t>(0, live_.size() - 1)];
  }

  std::int32_t Integer() {
    switch (in_.ConsumeIntegralInRange(0, 4)) {
      case 0:
        return in_.ConsumeIntegralInRange<std::int32_t>(-3, 10);
      case 1:
        return in_.ConsumeIntegralInRange<std::int32_t>(0, 300);
      case 2:
        return in_.ConsumeIntegral<std::int32_t>();
      default: {
        static const std::int32_t kEdges[] = {0,
                                              -1,
                                              -1024,
                                              -1025,
                                              kInputSize,
                                              kInputSize + 1,
                                              kOutputSize,
                                              std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max()};
        return kEdges[in_.ConsumeIntegralInRange<std::size_t>(0, 8)];
      }
    }
  }

  host::Value String() {
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        return strings_.Nil();
      case 1:
        return strings_.Arg("");
      case 2:
        return strings_.Arg(std::string(static_cast<std::size_t>(kInputSize), 'a'));
      case 3:
        return strings_.Arg(std::string(static_cast<std::size_t>(kInputSize) + 1, 'b'));
      case 4:
        return strings_.Arg(fixtures_.stream.substr(
            0, in_.ConsumeIntegralInRange<std::size_t>(1, fixtures_.stream.size())));
      case 5: {
        static const char *const kModes[] = {"rb",  "wb",  "ab", "wb9", "wb1h", "wbT", "abT",
                                             "wbf", "wbR", "r",  "w",   "a",    "rw",  "wb+",
                                             "x",   "wx",  "we", "rb0", "w9T",  "r9",  "wb-1"};
        return strings_.Arg(kModes[in_.ConsumeIntegralInRange<std::size_t>(0, 20)]);
      }
      default:
        return strings_.Arg(in_.ConsumeRandomLengthString(300));
    }
  }

  host::Value Argument(const std::string &type) {
    if (type == "integer") return Integer();
    if (type == "string") return String();
    if (type == "boolean") return host::Value::Bool(in_.ConsumeBool());
    if (type == "memoryblock") {
      const std::size_t n = fixtures_.blocks.size();
      const std::size_t i = in_.ConsumeIntegralInRange<std::size_t>(0, n);
      return i == n ? host::Value::Nil() : host::Value::Of(fixtures_.blocks[i]);
    }
    if (type == "folderitem") {
      const std::size_t n = fixtures_.folders.size();
      const std::size_t i = in_.ConsumeIntegralInRange<std::size_t>(0, n);
      return i == n ? host::Value::Nil() : host::Value::Of(fixtures_.folders[i]);
    }
    fuzz::Check(false, ("a parameter of an unknown type: " + type).c_str());
    return {};
  }

  std::vector<host::Value> Arguments(const host::Declaration &d) {
    std::vector<host::Value> args;
    for (const std::string &type : d.parameterTypes) args.push_back(Argument(type));
    return args;
  }

  // The bytes of a string result, which is then released with the input.
  bool Text(const host::Value &v, std::string *bytes, std::uint32_t encoding) {
    if (v.kind != host::Value::Kind::String) return false;
    const bool have = strings_.Take(v, bytes);
    if (have) FUZZ_CHECK(h_.encoding(h_.asString(v)) == encoding);
    return have;
  }

  void CallGlobal() {
    const std::vector<host::MethodRecord> &globals = h_.globalMethods();
    const host::MethodRecord &m =
        globals[in_.ConsumeIntegralInRange<std::size_t>(0, globals.size() - 1)];
    const host::Value result = h_.call(m.declaration.name, Arguments(m.declaration));
    std::string bytes;
    Text(result, &bytes, kBinary);
  }

  void CallMethod() {
    Live *live = Pick();
    if (live == nullptr) return;
    const host::Instance &z = live->instance;
    const host::ClassRecord &c = h_.classRecord(z.className);
    const host::MethodRecord &m =
        c.methods[in_.ConsumeIntegralInRange<std::size_t>(0, c.methods.size() - 1)];
    const std::string &name = m.declaration.name;
    const bool gzip = z.className == "GZipFileQTX";
    const std::int32_t waiting = gzip ? 0 : h_.callInt(z, "OutputSize");
    std::vector<host::Value> args = Arguments(m.declaration);
    if (gzip && name == "Read" && args[0].integer > (1 << 24)) {
      // /dev/full reads as endless zeros, so a count of 2 GiB is met in full: a
      // 2 GiB block and a 2 GiB string at once. fuzz_gzip_read covers such counts
      // on files of bounded size.
      args[0].integer = 1 << 24;
    }
    const host::Value result = h_.call(z, name, args);
    std::string bytes;
    if (gzip) {
      if (name == "Open" && result.boolean) live->ids.push_back(h_.getInt(z, "Handle"));
      if (name == "Read" && Text(result, &bytes, kBinary)) {
        FUZZ_CHECK(args[0].integer > 0);
        FUZZ_CHECK(bytes.size() <= static_cast<std::size_t>(args[0].integer));
        FUZZ_CHECK(h_.getInt(z, "Lasterror") == 0);
      }
      if (name == "ReadByte") {
        FUZZ_CHECK(result.integer >= -1 && result.integer <= 255);
        FUZZ_CHECK(h_.getInt(z, "Lasterror") == -1);
      }
    } else {
      if (name == "GetOutput") {
        const bool have = Text(result, &bytes, kBinary);
        FUZZ_CHECK(static_cast<std::int32_t>(bytes.size()) == waiting);
        FUZZ_CHECK(have == (waiting > 0));
        FUZZ_CHECK(h_.callInt(z, "OutputSize") == 0);
      }
      if (name == "InputAvail") FUZZ_CHECK(result.integer >= 0 && result.integer <= kInputSize);
      if (name == "OutputSize") FUZZ_CHECK(result.integer >= 0 && result.integer <= kOutputSize);
      if (name == "SetInput" && result.boolean) {
        FUZZ_CHECK(h_.callInt(z, "InputAvail") ==
                   static_cast<std::int32_t>(h_.text(h_.asString(args[0])).size()));
      }
    }
  }

  void Get() {
    Live *live = Pick();
    if (live == nullptr) return;
    const host::Instance &z = live->instance;
    const host::ClassRecord &c = h_.classRecord(z.className);
    const host::PropertyRecord &p =
        c.properties[in_.ConsumeIntegralInRange<std::size_t>(0, c.properties.size() - 1)];
    const bool gzip = z.className == "GZipFileQTX";
    const host::Value v = h_.get(z, p.name);
    std::string bytes;
    if (p.name == "Version") {
      FUZZ_CHECK(Text(v, &bytes, kASCII));
    } else if (p.name == "ErrorMessage") {
      Text(v, &bytes, gzip ? kASCII : kMacRoman);
    }
    if (gzip && (p.name == "EOF" || p.name == "ErrorMessage" || p.name == "ErrorCode")) {
      FUZZ_CHECK(h_.getInt(z, "Lasterror") == -1);
    }
  }

  void Set() {
    Live *live = Pick();
    if (live == nullptr) return;
    const host::Instance &z = live->instance;
    const host::ClassRecord &c = h_.classRecord(z.className);
    std::vector<const host::PropertyRecord *> writable;
    for (const host::PropertyRecord &p : c.properties) {
      if (p.fieldAccess() || p.setter != 0) writable.push_back(&p);
    }
    if (writable.empty()) return;
    const host::PropertyRecord &p =
        *writable[in_.ConsumeIntegralInRange<std::size_t>(0, writable.size() - 1)];
    std::int32_t value = Integer();
    if (p.name == "Handle" && in_.ConsumeBool()) {
      // Another instance's file, or one this instance opened before.
      const Live *other = Pick();
      if (other != nullptr && !other->ids.empty()) value = other->ids.back();
    }
    if (p.name == "Position") {
      // A forward seek on a file being written writes zeros up to there: kept to a
      // size that does not turn one input into minutes of compression.
      value = in_.ConsumeIntegralInRange<std::int32_t>(-10, 1 << 20);
    }
    h_.set(z, p.name, value);
  }

  void Destroy(Live &live) {
    // A program that abandoned a file by assigning Handle still owns it: hand each
    // one back to the instance and close it, so that files don't pile up from
    // input to input. The file open last is left to the destructor.
    if (live.instance.className == "GZipFileQTX" && !live.ids.empty()) {
      const std::int32_t current = h_.getInt(live.instance, "Handle");
      for (std::int32_t id : live.ids) {
        if (id == current) continue;
        h_.set(live.instance, "Handle", id);
        h_.call(live.instance, "Close");
      }
      h_.set(live.instance, "Handle", current);
    }
    h_.destroy(live.instance);
  }

  host::Host &h_;
  FuzzedDataProvider &in_;
  fuzz::Strings strings_;
  Fixtures &fixtures_;
  std::vector<Live> live_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  host::Host &h = fuzz::TheHost();
  Fixtures &fixtures = TheFixtures(h);
  fuzz::WriteBytes(fixtures.readable, fixtures.readableGz);
  FuzzedDataProvider in(data, size);
  {
    Run run(h, in);
    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) run.Step();
  }
  FUZZ_CHECK(h.liveInstances() == 0);
  FUZZ_CHECK(h.openPathLocks() == 0);
  return 0;
}
