// Load that a long-running program puts on the plug-in: ten thousand instances of
// each class through every state, a stream of a gibibyte through the compressor
// and the decompressor in constant memory, and hundreds of gzip files open at once,
// each completed by its destructor.
//
// The stream's length depends on the build: 1 GiB natively, less where every byte
// costs many times more (sanitizer builds, Windows builds run under Wine). The
// variable ZQTX_STRESS_STREAM_MIB sets it for any build.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support.h"
#include "zlib_reference.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZQTX_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQTX_STRESS_SANITIZED 1
#endif
#endif

namespace {

using host::Instance;
using host::Value;

using support::kCompressor;
using support::kDecompressor;
using support::kGZip;
constexpr std::size_t kInputSize = 65536;
constexpr int kInstances = 10000;
constexpr int kAliveAtOnce = 100;

std::uint64_t StreamBytes() {
  if (const char *mib = std::getenv("ZQTX_STRESS_STREAM_MIB"); mib != nullptr && *mib != '\0') {
    return std::strtoull(mib, nullptr, 10) << 20;
  }
#if defined(ZQTX_STRESS_SANITIZED)
  return std::uint64_t{64} << 20;
#elif defined(_WIN32)
  return std::uint64_t{128} << 20;
#else
  return std::uint64_t{1} << 30;
#endif
}

// The process's resident memory in bytes, where the system tells it cheaply; a
// sanitizer's allocator holds freed blocks back, so there it tells nothing.
std::optional<std::uint64_t> ResidentBytes() {
#if defined(__linux__) && !defined(ZQTX_STRESS_SANITIZED)
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (statm >> size >> resident) return resident * 4096;
#endif
  return std::nullopt;
}

// The same bytes for the same seed, however they are asked for, made 64 KiB at a
// time so that a gibibyte is checked without being held: text-like words with
// random bytes among them.
class Source {
 public:
  explicit Source(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15u + 1) {}
  std::string Next(std::size_t n) {
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
      if (at_ == block_.size()) Refill();
      const std::size_t take = std::min(n - out.size(), block_.size() - at_);
      out.append(block_, at_, take);
      at_ += take;
    }
    return out;
  }

 private:
  void Refill() {
    static const char kWords[16][9] = {"the str ", "eam of  ", "bytes in", " pieces ",
                                       "zlib    ", "deflate ", "01234567", "\n\n\n\n\n\n\n\n",
                                       "window  ", "buffer  ", "AAAAAAAA", "tail end",
                                       "host    ", "plug-in ", "Integer ", "string  "};
    block_.assign(65536, '\0');
    for (std::size_t at = 0; at < block_.size(); at += 8) {
      const std::uint64_t r = Random();
      if ((r & 3) == 0) {
        for (std::size_t i = 0; i < 8; ++i) block_[at + i] = static_cast<char>(r >> (8 * i));
      } else {
        std::copy(kWords[(r >> 2) & 15], kWords[(r >> 2) & 15] + 8,
                  block_.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    at_ = 0;
  }
  std::uint64_t Random() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint64_t state_;
  std::string block_;
  std::size_t at_ = 0;
};

class StressTest : public support::HostTest {
 protected:
  // Destroys a batch in an order unlike the one it was made in.
  void DestroyScrambled(std::vector<Instance> *batch) {
    for (std::size_t i = 0; i < batch->size(); i += 2) host().destroy((*batch)[i]);
    for (std::size_t i = batch->size(); i-- > 0;) {
      if (i % 2 == 1) host().destroy((*batch)[i]);
    }
    batch->clear();
  }
};

std::optional<std::string> ZlibUncompress(const std::string &stream, std::size_t length) {
  std::string out;
  if (support::zlib::Uncompress(stream, length + 1, &out) != Z_OK) return std::nullopt;
  return out;
}

// Ten thousand instances of each streaming class, a hundred alive at a time, each
// taken to one of the states and destroyed there; the runs that complete must
// give zlib's own data back.
TEST_F(StressTest, TenThousandStreamingInstancesInEveryState) {
  const std::string data = support::MixedBytes(3000, 2);
  const std::string stream = support::zlib::Compress(data, 6);
  for (const char *className : {kCompressor, kDecompressor}) {
    SCOPED_TRACE(className);
    const bool compressor = std::string(className) == kCompressor;
    std::vector<Instance> batch;
    int completed = 0;
    for (int i = 0; i < kInstances; ++i) {
      Instance z = host().create(className);
      const int state = i % 8;
      if (state >= 1) {
        if (compressor) {
          Call(z, "InitZip", {state % 2 == 0 ? 9 : 1});
        } else {
          Call(z, "InitZip");
        }
      }
      if (state >= 2) SetInput(z, compressor ? data : stream);
      if (state >= 3) Call(z, "ProcessZip");
      if (state == 4) Call(z, "Close");
      if (state >= 5) {
        std::string out = Drain(z);
        Call(z, "EndZip");
        out += Drain(z);
        if (state == 5) {
          const std::optional<std::string> back =
              compressor ? ZlibUncompress(out, data.size()) : std::optional<std::string>(out);
          EXPECT_TRUE(back == data) << "instance " << i;
          ++completed;
        }
      }
      if (state == 6) {
        Call(z, "EndZip");  // a second end, refused
        EXPECT_EQ(Error(z), -2);
      }
      if (state == 7) Call(z, "Close");
      batch.push_back(z);
      if (batch.size() == kAliveAtOnce) DestroyScrambled(&batch);
    }
    DestroyScrambled(&batch);
    EXPECT_EQ(completed, kInstances / 8);
  }
  EXPECT_EQ(host().liveInstances(), 0);
}

// Ten thousand gzip instances, a hundred alive at a time: never opened, blocked,
// reading, writing, closed, or with Handle assigned by hand. Every file written is
// complete once its instance is gone.
TEST_F(StressTest, TenThousandGZipInstancesInEveryState) {
  support::TempDir dir;
  const std::string readable = dir.file("readable.gz");
  const std::string content = support::MixedBytes(2000, 4);
  {
    gzFile f = gzopen(readable.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, content.data(), static_cast<unsigned>(content.size()));
    gzclose(f);
  }
  std::vector<Instance> batch;
  std::vector<std::pair<std::string, std::string>> written;  // path, content
  for (int i = 0; i < kInstances; ++i) {
    Instance g = host().create(kGZip);
    const std::string path = dir.file("w" + std::to_string(i % kAliveAtOnce) + ".gz");
    switch (i % 6) {
      case 0:
        break;
      case 1:
        EXPECT_FALSE(Open(g, dir.file("missing/x.gz"), "rb"));
        break;
      case 2:
        ASSERT_TRUE(Open(g, readable, "rb"));
        EXPECT_EQ(Take(host().call(g, "Read", {100})), content.substr(0, 100));
        break;
      case 3: {
        const std::string text = content.substr(static_cast<std::size_t>(i % 1000));
        ASSERT_TRUE(Open(g, path, i % 2 == 0 ? "wb" : "wb1"));
        Write(g, text);
        written.emplace_back(path, text);
        break;
      }
      case 4:
        ASSERT_TRUE(Open(g, path, "wb"));
        Write(g, "closed");
        Call(g, "Close");
        written.emplace_back(path, "closed");
        break;
      default:
        host().set(g, "Handle", i);
        Write(g, "no file");
        break;
    }
    batch.push_back(g);
    if (batch.size() == kAliveAtOnce) {
      DestroyScrambled(&batch);
      for (const auto &[file, text] : written)
        EXPECT_TRUE(support::zlib::Gunzip(file) == text) << file;
      written.clear();
    }
  }
  DestroyScrambled(&batch);
  for (const auto &[file, text] : written) EXPECT_TRUE(support::zlib::Gunzip(file) == text) << file;
  EXPECT_EQ(host().liveInstances(), 0);
  EXPECT_EQ(host().openPathLocks(), 0);
}

// A long stream through a compressor straight into a decompressor, piece by
// piece as a program would feed them: the output is the input byte for byte,
// the totals and checksum hold, and memory stays where it was after the start.
TEST_F(StressTest, GibibyteStreamRoundTripsInConstantMemory) {
  const std::uint64_t total = StreamBytes();
  Source source(1);
  Source expected(1);
  std::uint64_t checked = 0;
  bool mismatch = false;
  std::uint32_t adler = 1;
  Instance c = host().create(kCompressor);
  Instance d = host().create(kDecompressor);
  Call(c, "InitZip", {1});
  Call(d, "InitZip");
  ASSERT_EQ(Error(c), Z_OK);
  ASSERT_EQ(Error(d), Z_OK);
  const int strings = host().liveStrings();

  // Hands compressed bytes to the decompressor and checks what comes out.
  std::int32_t inflateResult = Z_OK;
  auto inflate = [&](const std::string &compressed) {
    for (std::size_t at = 0; at < compressed.size(); at += kInputSize) {
      ASSERT_TRUE(SetInput(d, compressed.substr(at, kInputSize)));
      do {
        Call(d, "ProcessZip");
        inflateResult = Error(d);
        const std::string out = Drain(d);
        if (!mismatch && expected.Next(out.size()) != out) {
          mismatch = true;
          ADD_FAILURE() << "output differs within bytes " << checked << " to "
                        << checked + out.size();
        }
        checked += out.size();
      } while (Int(d, "InputAvail") > 0 && inflateResult == Z_OK);
      ASSERT_TRUE(inflateResult == Z_OK || inflateResult == Z_STREAM_END) << inflateResult;
    }
  };

  std::optional<std::uint64_t> residentAfterStart;
  std::uint64_t fed = 0;
  while (fed < total && !mismatch) {
    const std::string piece =
        source.Next(static_cast<std::size_t>(std::min<std::uint64_t>(kInputSize, total - fed)));
    adler = static_cast<std::uint32_t>(adler32(adler, reinterpret_cast<const Bytef *>(piece.data()),
                                               static_cast<uInt>(piece.size())));
    ASSERT_TRUE(SetInput(c, piece));
    fed += piece.size();
    do {
      Call(c, "ProcessZip");
      ASSERT_EQ(Error(c), Z_OK);
      if (Int(c, "OutputSize") > 0) inflate(Drain(c));
    } while (Int(c, "InputAvail") > 0);
    ASSERT_FALSE(HasFatalFailure());
    if (!residentAfterStart && fed >= total / 16) residentAfterStart = ResidentBytes();
    ASSERT_LE(host().liveStrings(), strings);
  }
  inflate(Drain(c));
  ASSERT_FALSE(HasFatalFailure());
  for (int round = 0; round < 100; ++round) {
    Call(c, "EndZip");
    inflate(Drain(c));
    if (Error(c) != Z_BUF_ERROR) break;
  }
  EXPECT_EQ(Error(c), Z_OK);
  EXPECT_EQ(inflateResult, Z_STREAM_END);
  EXPECT_EQ(checked, total);
  EXPECT_FALSE(mismatch);
  // The counters are 32-bit Integers to the host: the low half of the count.
  EXPECT_EQ(static_cast<std::uint32_t>(host().getInt(c, "TotalInput")),
            static_cast<std::uint32_t>(total));
  EXPECT_EQ(static_cast<std::uint32_t>(host().getInt(d, "TotalOutput")),
            static_cast<std::uint32_t>(total));
  EXPECT_EQ(static_cast<std::uint32_t>(host().getInt(c, "CRC")), adler);
  Call(d, "EndZip");
  EXPECT_EQ(Error(d), Z_OK);
  EXPECT_EQ(host().liveStrings(), strings);
  const std::optional<std::uint64_t> residentAtEnd = ResidentBytes();
  if (residentAfterStart && residentAtEnd) {
    EXPECT_LT(*residentAtEnd, *residentAfterStart + (std::uint64_t{16} << 20))
        << "resident memory grew from " << *residentAfterStart << " to " << *residentAtEnd;
  }
  host().destroy(c);
  host().destroy(d);
}

// Hundreds of gzip files open at once in as many instances, written to in turns
// with Write, WriteByte and Flush; half destroyed one by one, the rest by the
// host's end. Each file is a complete gzip file holding everything written to it.
TEST_F(StressTest, ManyOpenGZipFilesAreCompletedByTheirDestructors) {
  constexpr int kFiles = 300;
  constexpr int kRounds = 12;
  support::TempDir dir;
  std::vector<Instance> open;
  std::vector<std::string> contents(kFiles);
  const char *const kModes[] = {"wb", "wb1", "wb9", "wbf", "wbh", "wb6R"};
  for (int i = 0; i < kFiles; ++i) {
    Instance g = host().create(kGZip);
    ASSERT_TRUE(Open(g, dir.file("f" + std::to_string(i) + ".gz"), kModes[i % 6])) << i;
    open.push_back(g);
  }
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kFiles; ++i) {
      const Instance &g = open[static_cast<std::size_t>(i)];
      std::string &content = contents[static_cast<std::size_t>(i)];
      const std::string piece =
          support::MixedBytes(static_cast<std::size_t>(100 + (i * 37 + round * 101) % 3000),
                              static_cast<std::uint32_t>(i * kRounds + round + 1));
      Write(g, piece);
      ASSERT_EQ(host().getInt(g, "Lasterror"), 0);
      content += piece;
      if ((i + round) % 5 == 0) {
        Call(g, "WriteByte", {i + round});
        content += static_cast<char>((i + round) & 0xFF);
      }
      if ((i + round) % 7 == 0) Call(g, "Flush", {2});
    }
  }
  for (int i = 0; i < kFiles; i += 2) host().destroy(open[static_cast<std::size_t>(i)]);
  ResetHost();
  for (int i = 0; i < kFiles; ++i) {
    const std::optional<std::string> file =
        support::zlib::Gunzip(dir.file("f" + std::to_string(i) + ".gz"));
    ASSERT_TRUE(file.has_value()) << "file " << i << " is not a complete gzip file";
    EXPECT_TRUE(*file == contents[static_cast<std::size_t>(i)]) << "file " << i;
  }
}

}  // namespace
