// The plug-in's zlib decodes with the wider inflate_fast of patches/zlib/; plain
// zlib keeps its own. Both run here side by side, the plug-in's under zlib's
// prefixed names (z_inflate, ...), on streams made for that loop's edges: matches
// at every short distance and of lengths around its piece sizes, copies out of a
// window that wraps, output room that ends inside a match, and input that ends
// inside a code. They get the same calls with the same buffers; after every call
// each field a caller reads must be the same, and the bytes written too. Input
// pieces are heap blocks of their exact size, so a read past one is caught by the
// sanitizers, and the output room is followed by a guard that no write may touch.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support.h"
#include "zlib_reference.h"

extern "C" {
int z_inflateInit2_(z_streamp strm, int windowBits, const char *version, int streamSize);
int z_inflate(z_streamp strm, int flush);
int z_inflateEnd(z_streamp strm);
int z_inflateBackInit_(z_streamp strm, int windowBits, unsigned char *window, const char *version,
                       int streamSize);
int z_inflateBack(z_streamp strm, in_func in, void *inDesc, out_func out, void *outDesc);
int z_inflateBackEnd(z_streamp strm);
}

namespace {

// --- Deflate data made by hand: a fixed-code block of chosen literals and matches.

class BitWriter {
 public:
  void Put(std::uint32_t value, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i) PutBit((value >> i) & 1);
  }
  void PutCode(std::uint32_t code, int length) {  // Huffman codes: most significant first
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
  }
  std::string Finish() {
    if (used_ != 0) bytes_.push_back(static_cast<char>(current_));
    current_ = 0;
    used_ = 0;
    return bytes_;
  }

 private:
  void PutBit(std::uint32_t bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      bytes_.push_back(static_cast<char>(current_));
      current_ = 0;
      used_ = 0;
    }
  }
  std::string bytes_;
  std::uint32_t current_ = 0;
  int used_ = 0;
};

constexpr int kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistanceBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                 33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A raw deflate stream of one final fixed-code block, and the content it decodes to.
class FixedBlock {
 public:
  FixedBlock() { bits_.Put(0b011, 3); }  // final block, fixed codes

  void Literal(unsigned char byte) {
    Symbol(byte);
    content_.push_back(static_cast<char>(byte));
  }
  // A match of `length` (3 to 258) from `distance` (1 to 32768) bytes back.
  void Match(int length, int distance) {
    int l = 28;
    while (kLengthBase[l] > length) --l;
    if (length == 258) l = 28;
    Symbol(257 + l);
    bits_.Put(static_cast<std::uint32_t>(length - kLengthBase[l]), kLengthExtra[l]);
    int d = 29;
    while (kDistanceBase[d] > distance) --d;
    bits_.PutCode(static_cast<std::uint32_t>(d), 5);
    bits_.Put(static_cast<std::uint32_t>(distance - kDistanceBase[d]), kDistanceExtra[d]);
    for (int i = 0; i < length; ++i) content_.push_back(content_[content_.size() - distance]);
  }
  std::size_t size() const { return content_.size(); }
  const std::string &content() const { return content_; }
  std::string Finish() {
    Symbol(256);
    return bits_.Finish();
  }

 private:
  void Symbol(int s) {
    if (s < 144) {
      bits_.PutCode(static_cast<std::uint32_t>(0x30 + s), 8);
    } else if (s < 256) {
      bits_.PutCode(static_cast<std::uint32_t>(0x190 + s - 144), 9);
    } else if (s < 280) {
      bits_.PutCode(static_cast<std::uint32_t>(s - 256), 7);
    } else {
      bits_.PutCode(static_cast<std::uint32_t>(0xC0 + s - 280), 8);
    }
  }
  BitWriter bits_;
  std::string content_;
};

std::uint32_t Next(std::uint64_t *state) {  // a small fixed generator: same data everywhere
  *state = *state * 6364136223846793005u + 1442695040888963407u;
  return static_cast<std::uint32_t>(*state >> 33);
}

// Every distance from 1 to 40, each with lengths below, at and above the copy's
// pieces (8 and 16 bytes) and up to the longest match, after fresh literals.
FixedBlock EveryShortDistance() {
  static const int kLengths[] = {3,  4,  5,  6,  7,   8,   9,   10,  11,  12,  13,  14, 15, 16,
                                 17, 18, 23, 24, 25,  31,  32,  33,  40,  47,  48,  49, 63, 64,
                                 65, 95, 96, 97, 127, 128, 129, 200, 255, 256, 257, 258};
  FixedBlock b;
  std::uint64_t seed = 1;
  for (int distance = 1; distance <= 40; ++distance) {
    for (const int length : kLengths) {
      for (int i = 0; i < distance; ++i) b.Literal(static_cast<unsigned char>(Next(&seed)));
      b.Match(length, distance);
    }
  }
  return b;
}

// Matches of random lengths from random distances up to `maxDistance`, between
// runs of literals: with a small window, most of them reach into it and many
// across its wrap.
FixedBlock RandomMatches(std::size_t size, int maxDistance, std::uint64_t seed) {
  FixedBlock b;
  while (b.size() < size) {
    if (b.size() < 3 || Next(&seed) % 4 == 0) {
      b.Literal(
          static_cast<unsigned char>(Next(&seed) % 4 == 0 ? Next(&seed) : 'a' + Next(&seed) % 8));
      continue;
    }
    const int reach = static_cast<int>(std::min<std::size_t>(b.size(), maxDistance));
    const std::uint32_t pick = Next(&seed);
    const int distance = pick % 8 == 0 ? reach - static_cast<int>(Next(&seed) % 16) % reach
                                       : 1 + static_cast<int>(Next(&seed) % reach);
    const int length = pick % 3 == 0 ? 250 + static_cast<int>(Next(&seed) % 9)
                                     : 3 + static_cast<int>(Next(&seed) % 40);
    b.Match(length, distance);
  }
  return b;
}

// --- Running both inflates.

struct Inflater {
  int (*init)(z_streamp, int, const char *, int);
  int (*run)(z_streamp, int);
  int (*end)(z_streamp);
};
const Inflater kPlain{inflateInit2_, inflate, inflateEnd};
const Inflater kPlugIn{z_inflateInit2_, z_inflate, z_inflateEnd};

constexpr unsigned char kGuard = 0xA5;
constexpr std::size_t kGuardSize = 64;

struct Side {
  explicit Side(const Inflater *with) : zlib(with) {}
  const Inflater *zlib;
  z_stream z{};
  std::vector<unsigned char> out;  // the output room of a call, then a guard
  std::string got;
  int result = Z_OK;
};

// How the calls are cut: input pieces and output room, each taken in turn.
struct Cuts {
  const char *name;
  std::vector<std::size_t> pieces;
  std::vector<std::size_t> rooms;
};

const std::vector<Cuts> &AllCuts() {
  static const std::vector<Cuts> cuts = {
      {"whole input, large room", {1u << 30}, {1u << 20}},
      {"1-byte pieces", {1}, {1u << 20}},
      {"pieces around the refill's word", {6, 7, 8, 9, 10, 11, 12, 13, 17}, {1u << 16}},
      {"room just over a match", {4096}, {258, 259, 260, 265, 272, 273, 274, 280, 290, 300}},
      {"tiny room", {64}, {1, 2, 3, 7, 16, 100, 257}},
      {"small pieces, small room", {7, 9, 31}, {258, 270, 290, 333, 517, 1000}},
      {"piece and room sizes from a generator", {0}, {0}},
  };
  return cuts;
}

std::size_t Take(const std::vector<std::size_t> &sizes, std::size_t call, std::uint64_t *seed,
                 std::size_t random) {
  if (sizes[0] == 0) return 1 + Next(seed) % random;
  return sizes[call % sizes.size()];
}

void ExpectSameFields(const Side &a, const Side &b, const std::string &where) {
  EXPECT_EQ(a.result, b.result) << where;
  EXPECT_EQ(a.z.avail_in, b.z.avail_in) << where;
  EXPECT_EQ(a.z.avail_out, b.z.avail_out) << where;
  EXPECT_EQ(a.z.total_in, b.z.total_in) << where;
  EXPECT_EQ(a.z.total_out, b.z.total_out) << where;
  EXPECT_EQ(a.z.data_type, b.z.data_type) << where;
  EXPECT_EQ(a.z.adler, b.z.adler) << where;
  EXPECT_EQ(a.z.msg == nullptr, b.z.msg == nullptr) << where;
  if (a.z.msg != nullptr && b.z.msg != nullptr) {
    EXPECT_STREQ(a.z.msg, b.z.msg) << where;
  }
}

// Runs `stream` through both inflates with the same calls; returns plain zlib's
// content and result.
std::pair<std::string, int> RunBoth(const std::string &stream, int windowBits, const Cuts &cuts) {
  Side sides[2] = {Side(&kPlain), Side(&kPlugIn)};
  for (Side &s : sides) {
    EXPECT_EQ(s.zlib->init(&s.z, windowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))),
              Z_OK);
  }
  std::uint64_t seed = 7;
  std::size_t at = 0;
  std::unique_ptr<unsigned char[]> piece;  // both read the same block
  std::size_t checked = 0;                 // output found the same so far
  for (std::size_t call = 0; call < 5'000'000; ++call) {
    const std::string where = std::string(cuts.name) + ", call " + std::to_string(call);
    if (sides[0].z.avail_in == 0 && at < stream.size()) {
      const std::size_t n = std::min(Take(cuts.pieces, call, &seed, 40), stream.size() - at);
      piece.reset(new unsigned char[n]);
      std::memcpy(piece.get(), stream.data() + at, n);
      at += n;
      for (Side &s : sides) {
        s.z.next_in = piece.get();
        s.z.avail_in = static_cast<uInt>(n);
      }
    }
    const std::size_t room = Take(cuts.rooms, call, &seed, 700);
    for (Side &s : sides) {
      if (s.out.size() < room + kGuardSize) s.out.resize(room + kGuardSize);
      unsigned char *guard = s.out.data() + room;
      std::fill(guard, guard + kGuardSize, kGuard);
      s.z.next_out = s.out.data();
      s.z.avail_out = static_cast<uInt>(room);
      s.result = s.zlib->run(&s.z, Z_NO_FLUSH);
      s.got.append(reinterpret_cast<const char *>(s.out.data()), room - s.z.avail_out);
      EXPECT_TRUE(
          std::all_of(guard, guard + kGuardSize, [](unsigned char c) { return c == kGuard; }))
          << where << ": a write past the output room";
    }
    ExpectSameFields(sides[0], sides[1], where);
    if (sides[0].got.size() != sides[1].got.size() ||
        std::memcmp(sides[0].got.data() + checked, sides[1].got.data() + checked,
                    sides[0].got.size() - checked) != 0) {
      ADD_FAILURE() << where << ": different output";
      break;
    }
    checked = sides[0].got.size();
    if (::testing::Test::HasFailure()) break;
    const bool stuck =
        sides[0].result == Z_BUF_ERROR && at == stream.size() && sides[0].z.avail_out != 0;
    if ((sides[0].result != Z_OK && sides[0].result != Z_BUF_ERROR) || stuck) break;
  }
  for (Side &s : sides) s.zlib->end(&s.z);
  return {sides[0].got, sides[0].result};
}

// Text from the corpus: a novel, a play, a web page and C source.
std::string Text() {
  std::string text;
  for (const char *name : {"alice29.txt", "asyoulik.txt", "cp.html", "fields.c"}) {
    text += support::ReadCorpus(name);
  }
  return text;
}

struct Stream {
  std::string name;
  std::string bytes;
  int windowBits;
  std::string content;  // what it decodes to; unused for the damaged ones
};

std::vector<Stream> MadeStreams() {
  std::vector<Stream> streams;
  {
    FixedBlock b = EveryShortDistance();
    const std::string content = b.content();
    streams.push_back({"every distance 1 to 40", b.Finish(), -15, content});
  }
  for (const int bits : {9, 10, 15}) {
    FixedBlock b = RandomMatches(bits == 15 ? 300000 : 60000, 1 << bits, 11 + bits);
    const std::string content = b.content();
    streams.push_back(
        {"random matches, window of 2^" + std::to_string(bits), b.Finish(), -bits, content});
  }
  // zlib's own streams: dynamic codes, two-level tables, stored blocks.
  const std::string text = Text();
  const std::string random = support::RandomBytes(100000, 3);
  for (const int level : {1, 6, 9}) {
    streams.push_back({"text, level " + std::to_string(level),
                       support::zlib::Deflate(text, level, 15), 15, text});
  }
  streams.push_back({"text, window of 2^9", support::zlib::Deflate(text, 9, 9), 9, text});
  streams.push_back({"text, gzip", support::zlib::Deflate(text, 6, 31), 31, text});
  streams.push_back({"random bytes", support::zlib::Deflate(random, 6, 15), 15, random});
  return streams;
}

TEST(InflateFastTest, SameResultsAsZlibOnEveryCut) {
  for (const Stream &s : MadeStreams()) {
    SCOPED_TRACE(s.name);
    for (const Cuts &cuts : AllCuts()) {
      const auto [content, result] = RunBoth(s.bytes, s.windowBits, cuts);
      EXPECT_EQ(result, Z_STREAM_END) << cuts.name;
      EXPECT_TRUE(content == s.content) << cuts.name << ": not the content";
      if (HasFailure()) return;
    }
  }
}

// Damaged streams: invalid codes, distances too far back and streams cut short,
// where the loop must stop with zlib's message at zlib's place.
TEST(InflateFastTest, SameErrorsAsZlibOnDamagedStreams) {
  std::vector<Stream> damaged;
  for (const Stream &s : MadeStreams()) {
    std::uint64_t seed = s.bytes.size();
    for (int n = 0; n < 6; ++n) {
      std::string bytes = s.bytes;
      const std::size_t at = Next(&seed) % bytes.size();
      bytes[at] = static_cast<char>(bytes[at] ^ (1 + Next(&seed) % 255));
      damaged.push_back(
          {s.name + ", byte " + std::to_string(at) + " changed", bytes, s.windowBits, ""});
    }
    damaged.push_back(
        {s.name + ", cut short", s.bytes.substr(0, s.bytes.size() * 2 / 3), s.windowBits, ""});
  }
  // A window of 2^9 given a stream that reaches 2^15 back.
  damaged.push_back({"distance past the window",
                     support::zlib::Deflate(Text().substr(0, 100000), 9, -15), -9, ""});
  int refused = 0;
  for (const Stream &s : damaged) {
    SCOPED_TRACE(s.name);
    for (const Cuts &cuts : AllCuts()) {
      const int result = RunBoth(s.bytes, s.windowBits, cuts).second;
      if (cuts.name == AllCuts()[0].name && result == Z_DATA_ERROR) ++refused;
      if (HasFailure()) return;
    }
  }
  // Most must end in an error, or zlib's checks are not reached.
  EXPECT_GT(refused, static_cast<int>(damaged.size()) / 2);
}

// inflateBack decodes into its window itself, where the bytes past a match are
// still to be read by later ones: there the loop must copy exactly.
struct BackSide {
  int (*init)(z_streamp, int, unsigned char *, const char *, int);
  int (*run)(z_streamp, in_func, void *, out_func, void *);
  int (*end)(z_streamp);
};

struct BackInput {
  const std::string *stream;
  std::size_t at = 0;
  std::size_t piece;
  std::unique_ptr<unsigned char[]> block;
};

unsigned BackRead(void *desc, unsigned char **buf) {
  auto *in = static_cast<BackInput *>(desc);
  const std::size_t n = std::min(in->piece, in->stream->size() - in->at);
  in->block.reset(new unsigned char[n == 0 ? 1 : n]);
  std::memcpy(in->block.get(), in->stream->data() + in->at, n);
  in->at += n;
  *buf = in->block.get();
  return static_cast<unsigned>(n);
}

int BackWrite(void *desc, unsigned char *buf, unsigned length) {
  static_cast<std::string *>(desc)->append(reinterpret_cast<const char *>(buf), length);
  return 0;
}

TEST(InflateFastTest, InflateBackGetsZlibsContent) {
  const BackSide sides[] = {{inflateBackInit_, inflateBack, inflateBackEnd},
                            {z_inflateBackInit_, z_inflateBack, z_inflateBackEnd}};
  for (const Stream &s : MadeStreams()) {
    if (s.windowBits > 0) continue;  // inflateBack reads raw deflate data
    SCOPED_TRACE(s.name);
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{9}}) {
      std::string got[2];
      int result[2];
      for (int i = 0; i < 2; ++i) {
        z_stream z{};
        std::vector<unsigned char> window(std::size_t{1} << -s.windowBits);
        ASSERT_EQ(sides[i].init(&z, -s.windowBits, window.data(), ZLIB_VERSION,
                                static_cast<int>(sizeof(z_stream))),
                  Z_OK);
        BackInput in{&s.bytes, 0, piece, nullptr};
        result[i] = sides[i].run(&z, BackRead, &in, BackWrite, &got[i]);
        sides[i].end(&z);
      }
      EXPECT_EQ(result[0], Z_STREAM_END) << piece;
      EXPECT_EQ(result[1], result[0]) << piece;
      EXPECT_TRUE(got[0] == s.content) << piece << ": plain zlib";
      EXPECT_TRUE(got[1] == got[0]) << piece << ": not zlib's content";
    }
  }
}

}  // namespace
