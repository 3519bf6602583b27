// GZipFileQTX against zlib's own gz* calls: each sequence of members runs through
// the class on one file and as direct gz* calls on another; after every step the
// Lasterror, ErrorCode, ErrorMessage and Position that the class gives must be what
// the direct calls give, and the two files must be the same bytes. Files read
// with the class against gzopen, gzbuffer and the same reads, seeks and rewinds on
// the same file: the intact ones, which the class decodes whole, and the ones it
// leaves to zlib (damaged, cut off, plain, too large).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "../plugin/gzipfile/whole_file.h"
#include "gzip_fixture.h"
#include "support.h"
#include "zlib_reference.h"

namespace {

using host::Instance;

struct Step {
  enum Kind { Write, WriteByte, SetParameter, Flush, Seek, Close } kind;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::string text;
};

Step W(const std::string &text) { return {Step::Write, 0, 0, text}; }
Step B(std::int32_t value) { return {Step::WriteByte, value, 0, ""}; }
Step P(std::int32_t level, std::int32_t strategy) {
  return {Step::SetParameter, level, strategy, ""};
}
Step F(std::int32_t flush) { return {Step::Flush, flush, 0, ""}; }
Step S(std::int32_t to) { return {Step::Seek, to, 0, ""}; }
Step C() { return {Step::Close, 0, 0, ""}; }

// What a program sees after a step.
struct Seen {
  std::int32_t lasterror = 0;
  std::int32_t position = -1;
  std::int32_t errorCode = -1;
  std::string errorMessage;  // the file's path replaced by <file>

  bool operator==(const Seen &o) const {
    return lasterror == o.lasterror && position == o.position && errorCode == o.errorCode &&
           errorMessage == o.errorMessage;
  }
};

std::ostream &operator<<(std::ostream &os, const Seen &s) {
  return os << "Lasterror " << s.lasterror << ", Position " << s.position << ", ErrorCode "
            << s.errorCode << ", ErrorMessage \"" << s.errorMessage << "\"";
}

std::string WithoutPath(std::string text, const std::string &path) {
  for (std::size_t at; (at = text.find(path)) != std::string::npos;) {
    text.replace(at, path.size(), "<file>");
  }
  return text;
}

bool Transparent(const std::string &mode) { return mode.find('T') != std::string::npos; }

// The same steps as direct gz* calls, with the Lasterror each member would store.
class Direct {
 public:
  Direct(const std::string &path, const std::string &mode)
      : path_(path), transparent_(Transparent(mode)), file_(gzopen(path.c_str(), mode.c_str())) {}
  ~Direct() {
    if (file_ != nullptr) gzclose(file_);
  }
  bool opened() const { return file_ != nullptr; }

  Seen Do(const Step &step) {
    switch (step.kind) {
      case Step::Write: {
        const unsigned length = static_cast<unsigned>(step.text.size());
        lasterror_ = gzwrite(file_, step.text.data(), length) == static_cast<int>(length) ? 0 : -1;
        break;
      }
      case Step::WriteByte:
        lasterror_ = gzputc(file_, step.a) != -1 ? 0 : -1;
        break;
      case Step::SetParameter:
#if ZLIB_VERNUM < 0x1300
        // Older releases crash here once bytes are written; later ones refuse.
        if (transparent_) {
          lasterror_ = Z_STREAM_ERROR;
          break;
        }
#endif
        lasterror_ = gzsetparams(file_, step.a, step.b);
        break;
      case Step::Flush:
        lasterror_ = gzflush(file_, step.a);
        break;
      case Step::Seek:
        gzseek(file_, step.a, SEEK_SET);
        break;
      case Step::Close:
        lasterror_ = gzclose(file_);
        file_ = nullptr;
        return {lasterror_, -1, -1, ""};
    }
    Seen seen{lasterror_, static_cast<std::int32_t>(gztell(file_)), 0, ""};
    const char *text = gzerror(file_, &seen.errorCode);
    seen.errorMessage = WithoutPath(text != nullptr ? text : "", path_);
    lasterror_ = -1;  // as the class's ErrorCode and ErrorMessage getters leave it
    return seen;
  }

 private:
  std::string path_;
  bool transparent_;
  gzFile file_;
  std::int32_t lasterror_ = 0;
};

class GZipZlibEquivalenceTest : public support::GZipFixture {
 protected:
  Seen Do(const Instance &g, const Step &step, const std::string &path) {
    switch (step.kind) {
      case Step::Write:
        Write(g, step.text);
        break;
      case Step::WriteByte:
        host().call(g, "WriteByte", {step.a});
        break;
      case Step::SetParameter:
        host().call(g, "SetParameter", {step.a, step.b});
        break;
      case Step::Flush:
        host().call(g, "Flush", {step.a});
        break;
      case Step::Seek:
        Seek(g, step.a);
        break;
      case Step::Close:
        Close(g);
        return {Lasterror(g), -1, -1, ""};
    }
    Seen seen{Lasterror(g), Position(g), host().getInt(g, "ErrorCode"), ""};
    seen.errorMessage =
        WithoutPath(Text(host().get(g, "ErrorMessage")).value_or(std::string()), path);
    return seen;
  }
};

struct Sequence {
  const char *name;
  const char *mode;
  std::vector<Step> steps;
  // Nonzero where zlib's own calls fill the gap of a seek made before the first
  // write from a buffer they never cleared: the first `heapGap` bytes of their
  // file are stray heap, where the class writes zeros. Only the uncompressed
  // bytes around the gap and the gzip header can then be compared. (Under
  // memcheck, zlib's reads of that buffer show as uninitialised, on the direct side.)
  std::int32_t heapGap = 0;
};

TEST_F(GZipZlibEquivalenceTest, EveryStepGivesWhatZlibsOwnCallsGive) {
  const std::string text = support::MixedBytes(3000, 7);
  const std::vector<Sequence> sequences = {
      // SetParameter before the first Write sets what the stream starts with.
      {"level 9 before writing", "wb", {P(9, 0), W(text), C()}},
      {"level 1, RLE before writing", "wb", {P(1, 2), W(text), C()}},
      {"level 0 on wb9 before writing", "wb9", {P(0, 0), W(text), C()}},
      {"level 10 refused at the first Write", "wb", {P(10, 0), W(text), C()}},
      {"strategy 9 refused at the first Write", "wb", {P(6, 9), W(text), C()}},
      {"refused, then a WriteByte", "wb", {P(10, 0), B(65), F(2), C()}},
      {"refused, then valid again", "wb", {P(10, 0), P(6, 0), W(text), C()}},
      {"no change on ab1", "ab1", {P(1, 0), W(text), C()}},
      {"level 9, filtered on ab1", "ab1", {P(9, 1), W(text), C()}},
      {"level 1 on wb1h", "wb1h", {P(1, 0), W(text), B(66), C()}},
      {"SetParameter on wbT", "wbT", {P(9, 0), W(text), C()}},
      // After the first Write.
      {"level 9 after writing", "wb", {W(text), P(9, 0), W(text), C()}},
      {"level 10 after writing", "wb", {W(text), P(10, 0), W(text), C()}},
      {"huffman after WriteByte", "wb9", {B(1), P(9, 2), W(text), F(3), W(text), C()}},
      {"SetParameter after writing on wbT", "wbT", {W(text), P(9, 0), C()}},
      {"flushes", "wb", {W(text), F(2), F(2), W(text), F(3), F(4), C()}},
      {"a flush value zlib refuses", "wb", {F(7), W(text), C()}},
      {"an empty Write", "wb", {W(""), P(9, 0), W(text), C()}},
      // Forward seeks before and after SetParameter.
      {"seek, then Write", "wb", {S(1000), W(text), C()}},
      {"level 9, seek, Write", "wb", {P(9, 0), S(1000), W(text), C()}},
      {"level 10, seek, Close", "wb", {P(10, 0), S(1000), C()}},
      {"level 10, seek, Write", "wb", {P(10, 0), S(1000), W(text), C()}},
      {"level 10, seek, valid again", "wb", {P(10, 0), S(1000), P(6, 0), C()}},
      {"seek, no change, seek back, level 9",
       "wb",
       {S(1000), P(-1, 0), S(0), P(9, 0), W(text), C()}},
      {"seek, seek back, Flush", "wb", {S(1000), S(0), F(2), W(text), C()}},
      {"Flush, seek, level 9", "wb", {F(2), S(1000), P(9, 0), W(text), C()}},
      {"Write, seek, finish", "wb", {W(text), S(5000), F(4), C()}},
      {"Write, seek, level 1, WriteByte", "wb", {W(text), S(6000), P(1, 0), B(7), C()}},
      {"seek, then Write on wbT", "wbT", {S(1000), W(text), C()}},
      {"backward seek refused", "wb", {W(text), S(10), W(text), C()}},
      // Where zlib's own calls fill the gap from the heap.
      {"seek, Close", "wb", {S(1000), C()}, 1000},
      {"seek, level 9, Write", "wb", {S(1000), P(9, 0), W(text), C()}, 1000},
      {"level 9, seek, Close", "wb", {P(9, 0), S(1000), C()}, 1000},
      {"seek, WriteByte", "wb", {S(1000), B(65), C()}, 1000},
      {"seek, Flush, Write", "wb", {S(1000), F(2), W(text), C()}, 1000},
      {"refused flush, seek, Close", "wb", {F(7), S(1000), C()}, 1000},
      {"empty Write, seek, Close", "wb", {W(""), S(100), C()}, 100},
      {"two seeks, level 1", "wb9", {S(100), S(300), P(1, 0), W(text), C()}, 300},
      {"seek, Close on wbT", "wbT", {S(1000), C()}, 1000},
      {"seek, Close on ab1", "ab1", {S(1000), C()}, 1000},
      {"seek, no change, level 1 on wb1h", "wb1h", {S(2000), P(1, 0), P(1, 2), W(text), C()}, 2000},
  };
  int n = 0;
  for (const Sequence &sequence : sequences) {
    SCOPED_TRACE(std::string(sequence.name) + " (" + sequence.mode + ")");
    ++n;
    const std::string mine = dir_.file("class" + std::to_string(n) + ".gz");
    const std::string theirs = dir_.file("zlib" + std::to_string(n) + ".gz");
    Instance g = New();
    ASSERT_TRUE(Open(g, mine, sequence.mode));
    Direct direct(theirs, sequence.mode);
    ASSERT_TRUE(direct.opened());
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      SCOPED_TRACE("after step " + std::to_string(i + 1));
      const Seen expected = direct.Do(sequence.steps[i]);
      EXPECT_EQ(Do(g, sequence.steps[i], mine), expected);
    }
    host().destroy(g);
    const std::string file = support::ReadFile(mine);
    const std::string reference = support::ReadFile(theirs);
    if (sequence.heapGap == 0) {
      EXPECT_TRUE(file == reference) << "the files differ";
      continue;
    }
    if (!Transparent(sequence.mode)) {
      EXPECT_EQ(file.substr(0, 10), reference.substr(0, 10)) << "the gzip headers differ";
    }
    const std::string data = support::zlib::ReadGzip(mine).content;
    std::string expected = support::zlib::ReadGzip(theirs).content;
    ASSERT_GE(expected.size(), static_cast<std::size_t>(sequence.heapGap));
    expected.replace(0, static_cast<std::size_t>(sequence.heapGap),
                     static_cast<std::size_t>(sequence.heapGap), '\0');
    EXPECT_TRUE(data == expected) << "the data differ beyond zlib's stray gap";
  }
}

// Reading: one step of a program, and what it sees afterwards.
struct ReadStep {
  enum Kind { Read, ReadAll, ReadByte, Seek, Rewind } kind;
  std::int32_t n = 0;
};

ReadStep R(std::int32_t count) { return {ReadStep::Read, count}; }
ReadStep All(std::int32_t piece) { return {ReadStep::ReadAll, piece}; }
ReadStep Byte() { return {ReadStep::ReadByte, 0}; }
ReadStep To(std::int32_t position) { return {ReadStep::Seek, position}; }
ReadStep Back() { return {ReadStep::Rewind, 0}; }

struct ReadSeen {
  std::optional<std::string> bytes;  // Read's result, ReadAll's pieces joined
  std::int32_t value = 0;            // ReadByte's result
  Seen seen;
  bool eof = false;

  bool operator==(const ReadSeen &o) const {
    return bytes == o.bytes && value == o.value && seen == o.seen && eof == o.eof;
  }
};

std::ostream &operator<<(std::ostream &os, const ReadSeen &s) {
  os << (s.bytes ? std::to_string(s.bytes->size()) + " bytes" : std::string("nil"));
  if (s.bytes && !s.bytes->empty()) {
    os << " (first " << static_cast<int>(static_cast<unsigned char>(s.bytes->front())) << ")";
  }
  return os << ", value " << s.value << ", " << s.seen << ", EOF " << s.eof;
}

// The reads as direct gz* calls, with the Lasterror each member would store.
class DirectReader {
 public:
  explicit DirectReader(const std::string &path) : path_(path), file_(gzopen(path.c_str(), "rb")) {
    if (file_ != nullptr) gzbuffer(file_, zqtx::kGzipReadBuffer);
  }
  ~DirectReader() {
    if (file_ != nullptr) gzclose(file_);
  }
  bool opened() const { return file_ != nullptr; }

  std::optional<std::string> Read(std::int32_t count) {
    std::string buffer(static_cast<std::size_t>(count), '\0');
    const int got = gzread(file_, &buffer[0], static_cast<unsigned>(count));
    lasterror_ = got >= 0 ? 0 : -1;
    if (got <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
  }

  ReadSeen Do(const ReadStep &step) {
    ReadSeen out;
    switch (step.kind) {
      case ReadStep::Read:
        out.bytes = Read(step.n);
        break;
      case ReadStep::ReadAll: {
        std::string all;
        while (std::optional<std::string> piece = Read(step.n)) all += *piece;
        out.bytes = all;
        break;
      }
      case ReadStep::ReadByte:
        out.value = gzgetc(file_);
        lasterror_ = -1;
        break;
      case ReadStep::Seek:
        gzseek(file_, step.n, SEEK_SET);
        break;
      case ReadStep::Rewind:
        lasterror_ = gzrewind(file_);
        break;
    }
    out.seen = {lasterror_, static_cast<std::int32_t>(gztell(file_)), 0, ""};
    out.eof = gzeof(file_) == 1;
    const char *text = gzerror(file_, &out.seen.errorCode);
    out.seen.errorMessage = WithoutPath(text != nullptr ? text : "", path_);
    lasterror_ = -1;  // as the class's EOF, ErrorCode and ErrorMessage getters leave it
    return out;
  }

  std::int32_t Close() {
    const std::int32_t result = gzclose(file_);
    file_ = nullptr;
    return result;
  }

 private:
  std::string path_;
  gzFile file_;
  std::int32_t lasterror_ = 0;
};

class GZipReadEquivalenceTest : public support::GZipFixture {
 protected:
  ReadSeen Do(const Instance &g, const ReadStep &step, const std::string &path) {
    ReadSeen out;
    switch (step.kind) {
      case ReadStep::Read:
        out.bytes = Read(g, step.n);
        break;
      case ReadStep::ReadAll: {
        // Also over damaged files, where the last Read leaves Lasterror -1.
        std::string all;
        while (std::optional<std::string> piece = Read(g, step.n)) all += *piece;
        out.bytes = all;
        break;
      }
      case ReadStep::ReadByte:
        out.value = ReadByte(g);
        break;
      case ReadStep::Seek:
        Seek(g, step.n);
        break;
      case ReadStep::Rewind:
        host().call(g, "Rewind");
        break;
    }
    out.seen = {Lasterror(g), Position(g), 0, ""};
    out.eof = host().get(g, "EOF").boolean;
    out.seen.errorCode = host().getInt(g, "ErrorCode");
    out.seen.errorMessage =
        WithoutPath(Text(host().get(g, "ErrorMessage")).value_or(std::string()), path);
    return out;
  }
};

// A gzip member built by hand: `flags` adds a name, a comment, an extra field and
// a header CRC as asked; `headerCrc` is added to the right header CRC, and
// `dataCrc` to the right CRC-32 of the content.
std::string Member(const std::string &content, unsigned flags, unsigned headerCrc = 0,
                   std::uint32_t dataCrc = 0, int level = 6) {
  std::string m = {'\x1f', '\x8b', '\x08', static_cast<char>(flags), 0, 0, 0, 0, 0, '\x03'};
  if ((flags & 4) != 0)
    m += std::string(
        "\x05\x00"
        "extra",
        7);
  if ((flags & 8) != 0) m += std::string("name.txt\0", 9);
  if ((flags & 16) != 0) m += std::string("a comment\0", 10);
  if ((flags & 2) != 0) {
    const unsigned crc =
        (crc32(0, reinterpret_cast<const Bytef *>(m.data()), static_cast<uInt>(m.size())) +
         headerCrc) &
        0xffff;
    m += static_cast<char>(crc & 0xff);
    m += static_cast<char>(crc >> 8);
  }
  m += support::zlib::Deflate(content, level, -15);
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(content.size())) +
      dataCrc);
  const auto length = static_cast<std::uint32_t>(content.size());
  for (const std::uint32_t word : {crc, length}) {
    for (int shift = 0; shift < 32; shift += 8) m += static_cast<char>((word >> shift) & 0xff);
  }
  return m;
}

std::string Gzip(const std::string &content, int level = 6) {
  return support::zlib::Deflate(content, level, 31);
}

TEST_F(GZipReadEquivalenceTest, EveryReadSeekAndRewindGivesWhatZlibsOwnCallsGive) {
  constexpr std::int32_t kOut = 2 * static_cast<std::int32_t>(zqtx::kGzipReadBuffer);
  // Long enough for members longer than zlib's output buffer.
  const std::string text = support::MixedBytes(2 * static_cast<std::size_t>(kOut) + 100000, 11);
  const std::string noise = support::RandomBytes(200000, 5);
  const std::string exact = text.substr(0, static_cast<std::size_t>(kOut));
  const std::string one = Gzip(text);
  std::string flipped = Gzip(text);
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  const std::string zeros(zqtx::kWholeFileCap + 1, '\0');

  struct File {
    const char *name;
    std::string bytes;
  };
  const std::vector<File> files = {
      // Decoded whole.
      {"one member of text", one},
      {"one member of noise, stored", Gzip(noise, 0)},
      {"one member of noise, level 6", Gzip(noise)},
      {"members, one empty", Gzip(text.substr(0, 70000)) + Gzip("") +
                                 Gzip(text.substr(70000, kOut + 5), 1) +
                                 Gzip(noise.substr(0, 1000))},
      {"a member that fills zlib's output buffer exactly, then another",
       Gzip(exact) + Gzip(exact) + Gzip(text.substr(0, 3))},
      {"many small members",
       [&] {
         std::string all;
         for (std::size_t at = 0; at < 40000; at += 997) all += Gzip(text.substr(at, 997));
         return all;
       }()},
      {"an empty member", Gzip("")},
      {"trailing bytes that are not gzip", one + "not a gzip member"},
      {"one trailing magic byte", one + "\x1f"},
      {"name, comment, extra field and header CRC", Member(text, 2 | 4 | 8 | 16)},
      {"a header CRC", Member(text.substr(0, 5000), 2)},
      // Read by zlib.
      {"a wrong header CRC", Member(text.substr(0, 5000), 2, 1)},
      {"a reserved header flag", Member(text.substr(0, 5000), 0x20)},
      {"a wrong data CRC", Member(text, 0, 0, 1)},
      {"a wrong length", one.substr(0, one.size() - 4) + "\x01\x02\x03\x04"},
      {"a changed byte in the deflate data", flipped},
      {"cut in the deflate data", one.substr(0, one.size() / 2)},
      {"cut in the trailer", one.substr(0, one.size() - 3)},
      {"cut in the header", one.substr(0, 6)},
      {"a second member cut off", one + Gzip(text).substr(0, 2000)},
      {"trailing bytes that start like gzip", one + "\x1f\x8b"},
      {"trailing gzip magic, then garbage", one + "\x1f\x8bnot really"},
      {"a plain file", text},
      {"an empty file", ""},
      {"a one-byte file", "\x1f"},
      {"content over the cap", Gzip(zeros, 1)},
  };

  const std::vector<std::vector<ReadStep>> sequences = {
      {All(65536), R(10), R(1)},
      {All(61), Back(), All(kOut + 1)},
      {R(kOut), R(kOut - 1), R(kOut + 7), R(3 * kOut), All(5000)},
      {R(100), Byte(), Byte(), R(kOut), Byte(), To(0), Byte(), All(70000)},
      // Seeks: forward inside and beyond zlib's buffer, back, past the end, to
      // a negative position (which drops a deferred seek).
      {To(5000), R(100), To(10), R(50), To(-5), R(10), To(100000000), R(10), To(3), R(4)},
      {R(10), To(1000), To(-1), R(5), To(kOut + 100), To(-1), R(5)},
      {R(10), To(200000), To(-1), R(5), To(150000), R(10), To(-3), R(3)},
      {To(123456), Byte(), To(123456), R(kOut), To(1), R(kOut * 2)},
      {All(4096), To(10), R(10), Back(), R(10), All(kOut)},
      {All(65536), To(100000000), R(1), Back(), R(20)},
      {Byte(), To(-7), To(140000), R(5), To(69995), R(10), To(70010), R(kOut + 3)},
      // A large read from the start of the second member of "members, one empty"
      // still fills zlib's buffer first: what is left in it shows in the seeks after.
      {R(70000), R(kOut + 3), To(70000 + kOut + 5), To(-1), R(5)},
  };

  int n = 0;
  for (const File &file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = dir_.file("read" + std::to_string(++n) + ".gz");
    support::WriteFile(path, file.bytes);
    for (std::size_t s = 0; s < sequences.size(); ++s) {
      SCOPED_TRACE("sequence " + std::to_string(s + 1));
      // A byte at a time through 32 MiB takes long and shows nothing new.
      if (s == 1 && file.bytes.size() > (1 << 20)) continue;
      Instance g = New();
      ASSERT_TRUE(Open(g, path, "rb"));
      DirectReader direct(path);
      ASSERT_TRUE(direct.opened());
      for (std::size_t i = 0; i < sequences[s].size(); ++i) {
        SCOPED_TRACE("after step " + std::to_string(i + 1));
        const ReadSeen expected = direct.Do(sequences[s][i]);
        EXPECT_EQ(Do(g, sequences[s][i], path), expected);
      }
      Close(g);
      EXPECT_EQ(Lasterror(g), direct.Close()) << "Close";
      host().destroy(g);
    }
  }
}

}  // namespace
