// CompressZLibQTX and DecompressZLibQTX through the host.
#include <zlib.h>

#include "support.h"
#include "zlib_reference.h"

namespace {

using host::Value;

// Calls the plug-in's two one-shot global methods through the host and holds their results against
// zlib itself. Compress and Decompress turn an absent optional into a Nil argument and hand back
// the host's result as an optional string, so a refused call shows up as one without a value.
// Reference builds streams without the plug-in, which lets each direction be checked on its own.
// The tests cover levels, the output capacity derived from the stated size, damaged streams, empty
// input and incompressible data.
class OneShotTest : public support::HostTest {
 protected:
  // An empty string still goes in as a string; only nullopt becomes Nil, so the two cases stay
  // distinct.
  std::optional<std::string> Compress(const std::optional<std::string> &s, std::int32_t level) {
    return Text(host().call("CompressZLibQTX", {s ? Str(*s) : Value::Nil(), level}));
  }
  std::optional<std::string> Decompress(const std::optional<std::string> &s, std::int32_t size) {
    return Text(host().call("DecompressZLibQTX", {s ? Str(*s) : Value::Nil(), size}));
  }
  static std::string Reference(const std::string &s, int level = 6) {
    return support::zlib::Compress(s, level);
  }
};

TEST_F(OneShotTest, NilInputGivesNilForAnyLevelOrSize) {
  // The values serve as level and as size in turn, mixing acceptable and refused ones: Nil input
  // must decide the result before either number matters.
  for (std::int32_t v : {-1, 0, 6, 9, 10, -1024, 0x7FFFFFFF}) {
    EXPECT_FALSE(Compress(std::nullopt, v).has_value()) << v;
    EXPECT_FALSE(Decompress(std::nullopt, v).has_value()) << v;
  }
  // A Nil result alone would not show a string that was built and then dropped; the call count
  // does.
  EXPECT_EQ(host().callCount("REALBuildString"), 0);
}

TEST_F(OneShotTest, EveryLevelRoundTripsWithSizeDownToLengthMinus1024) {
  const std::string s = support::ReadCorpus("alice29.txt").substr(0, 5000);
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t level = -1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const auto packed = Compress(s, level);
    ASSERT_TRUE(packed.has_value());
    // compress2 gives the same stream for the same level.
    EXPECT_TRUE(*packed == Reference(s, level));
    // The smallest size here is 5000 - 1024 = 3976, whose capacity of 3976 + 1024 is exactly the
    // 5000 bytes needed.
    for (std::int32_t size : {n - 1024, n, n + 1, 4 * n}) {
      EXPECT_TRUE(Decompress(*packed, size) == s) << size;
    }
    // One less, 3975, gives room for 4999 bytes, so the last byte does not fit and the result is
    // nil, not a shortened text.
    EXPECT_FALSE(Decompress(*packed, n - 1025).has_value());
  }
}

// Calls in a row, switching level and length (long then short, back to a level
// seen before, a refused level in between): each gives compress2's bytes.
TEST_F(OneShotTest, CallsInARowGiveCompress2sBytesAtEachLevelAndLength) {
  const std::string text = support::ReadCorpus("alice29.txt");
  const struct {
    std::int32_t level;
    std::size_t length;
  } kCalls[] = {{6, 100000}, {6, 16},   {6, 0},   {1, 5000},  {10, 50}, {1, 5000},  {9, 100000},
                {9, 100},    {-1, 100}, {6, 100}, {0, 70000}, {6, 3},   {6, 100000}};
  // All calls go to the same host, so anything left over from a longer input, another level or the
  // refused call would show in the bytes that follow.
  for (const auto &c : kCalls) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", length " + std::to_string(c.length));
    const std::string s = text.substr(0, c.length);
    const auto packed = Compress(s, c.level);
    if (c.level > 9) {
      EXPECT_FALSE(packed.has_value());
    } else {
      EXPECT_TRUE(packed == Reference(s, c.level));
    }
  }
}

TEST_F(OneShotTest, ResultsAreTaggedBinary) {
  const Value packed = host().call("CompressZLibQTX", {Str("hello hello hello"), 9});
  EXPECT_EQ(host().encoding(host().asString(packed)), 0xFFFFu);
  const Value plain = host().call("DecompressZLibQTX", {packed, 100});
  EXPECT_EQ(host().encoding(host().asString(plain)), 0xFFFFu);
}

TEST_F(OneShotTest, EmptyInputGivesACompleteStreamWhoseContentComesBackNil) {
  for (std::int32_t level : {-1, 6}) {
    const auto packed = Compress(std::string(), level);
    ASSERT_TRUE(packed.has_value());
    // Two header bytes, two for an empty final deflate block and four of Adler-32.
    EXPECT_EQ(packed->size(), 8u);
    // Nil here does not mean a bad stream: from the result alone, empty content and failure look
    // the same.
    EXPECT_FALSE(Decompress(*packed, 0).has_value());
    EXPECT_FALSE(Decompress(*packed, 100).has_value());
  }
}

TEST_F(OneShotTest, SizeSetsTheCapacityAs1024MoreThanStated) {
  struct Case {
    std::size_t contentLength;
    std::int32_t size;
    bool whole;
  };
  // The capacity is size + 1024: -1023 leaves one byte, so length 1 fits and 2 does not; -524
  // leaves 500. At -1024 nothing is left, and below that the sum is negative, which must give nil
  // too.
  const Case cases[] = {
      {1024, 0, true},        {1025, 0, false},  {1, -1023, true},   {2, -1023, false},
      {1023, -1, true},       {1024, -1, false}, {1, -1024, false},  {10, -1025, false},
      {10, INT32_MIN, false}, {500, -524, true}, {501, -524, false},
  };
  for (const Case &c : cases) {
    const std::string content = support::MixedBytes(c.contentLength, 3);
    const auto got = Decompress(Reference(content), c.size);
    EXPECT_EQ(got.has_value(), c.whole) << c.contentLength << " with size " << c.size;
    if (got) {
      EXPECT_TRUE(*got == content);
    }
  }
}

TEST_F(OneShotTest, LevelsOutsideTheRangeGiveNil) {
  // 10 and -2 are the nearest values outside the accepted -1 to 9.
  for (std::int32_t level : {10, -2, 100, INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(Compress("abcabcabc", level).has_value()) << level;
  }
}

TEST_F(OneShotTest, InputThatIsNotACompleteZlibStreamGivesNil) {
  const std::string text = support::ReadCorpus("fields.c");
  const std::string packed = Reference(text);
  std::string badAdler = packed;
  // The last byte belongs to the Adler-32 trailer, so the content decodes in full and only the
  // checksum disagrees.
  badAdler.back() ^= 1;
  std::string badHeader = packed;
  // The two header bytes, read as a big-endian number, must be a multiple of 31; changing the low
  // bit moves it by one.
  badHeader[1] ^= 1;  // the header check fails
  std::string badData = packed;
  badData[packed.size() / 2] ^= 0x55;
  // A gzip member of the same text.
  const std::string gzip = support::zlib::Deflate(text, 6, 31);
  // An empty string here would merely repeat the "empty string" case below and pass for the wrong
  // reason.
  ASSERT_FALSE(gzip.empty());
  // A stream that asks for a preset dictionary.
  const std::string withDictionary = support::zlib::Deflate(text, 6, 15, "int main");
  ASSERT_FALSE(withDictionary.empty());

  const std::pair<const char *, std::string> cases[] = {
      {"abc", "abc"},
      {"empty string", ""},
      {"wrong Adler-32", badAdler},
      {"wrong header check", badHeader},
      {"corrupt deflate data", badData},
      {"truncated", packed.substr(0, packed.size() - 1)},
      {"header only", packed.substr(0, 2)},
      {"gzip", gzip},
      {"preset dictionary", withDictionary},
  };
  // The true length leaves ample capacity, so a nil result comes from the stream and not from lack
  // of room.
  const auto size = static_cast<std::int32_t>(text.size());
  for (const auto &c : cases) {
    EXPECT_FALSE(Decompress(c.second, size).has_value()) << c.first;
  }
}

TEST_F(OneShotTest, BytesAfterACompleteStreamAreIgnored) {
  const std::string text = support::ReadCorpus("grammar.lsp");
  const auto got =
      Decompress(Reference(text) + "trailing bytes", static_cast<std::int32_t>(text.size()));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got == text);
}

TEST_F(OneShotTest, StreamsFromOtherWritersAndCorpusFilesRoundTrip) {
  for (const std::string &name : support::CorpusFiles()) {
    SCOPED_TRACE(name);
    const std::string text = support::ReadCorpus(name);
    const auto size = static_cast<std::int32_t>(text.size());
    const auto mine = Compress(text, 9);
    ASSERT_TRUE(mine.has_value());
    std::string back(text.size(), '\0');
    // Goes in as the room in back and comes out as the number of bytes written.
    uLongf n = back.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(&back[0]), &n,
                         reinterpret_cast<const Bytef *>(mine->data()), mine->size()),
              Z_OK);
    EXPECT_TRUE(back == text);
    // The other direction: a level 1 stream made without the plug-in, where the one above was the
    // plug-in's own at level 9.
    EXPECT_TRUE(Decompress(Reference(text, 1), size) == text);
  }
}

// Input of every length class around the capacity's n/8 step: the capacity always
// holds compress2's worst case, even for incompressible bytes.
TEST_F(OneShotTest, IncompressibleInputAlwaysFitsTheCapacity) {
  // 7, 8 and 9 surround the first step of n / 8, which is 0, 1 and 1 there.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 100u, 800u, 16383u, 16384u, 70000u, 1000000u}) {
    const std::string bytes = support::RandomBytes(n, static_cast<std::uint32_t>(n + 1));
    const auto packed = Compress(bytes, 9);
    ASSERT_TRUE(packed.has_value()) << n;
    // For n = 8 the bound is 8 + 1 + 12 = 21 bytes; for n = 0 it is 12, enough for the 8-byte
    // empty stream.
    EXPECT_LE(packed->size(), n + n / 8 + 12);
    // Empty content comes back as nil, which would not equal the empty string.
    if (n > 0) {
      EXPECT_TRUE(Decompress(*packed, static_cast<std::int32_t>(n)) == bytes);
    }
  }
}

}  // namespace
