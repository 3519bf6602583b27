// GZipFileQTX against zlib's own gz* calls: each sequence of members runs through
// the class on one file and as direct gz* calls on another; after every step the
// Lasterror, ErrorCode, ErrorMessage and Position that the class gives must be what
// the direct calls give, and the two files must be the same bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace
