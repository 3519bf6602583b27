// Complete runs of ZLibCompressQTX and ZLibDecompressQTX in their documented calling
// orders, checked against zlib itself and against the one-shot global methods.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "stream_driver.h"
#include "zlib_reference.h"

namespace {

using namespace streamtest;
namespace zlib = support::zlib;

// Mostly zeros with a random byte every 512: about 60 to 1, so one piece of 64 KiB of
// its compressed form expands to megabytes.
std::string SparseBytes(std::size_t size) {
  // Below 512 bytes the result is all zeros. The index stays inside the string, because i stops
  // before size / 512: with 1024 bytes the noise lands at 37 and 549. The extra noise byte avoids
  // asking RandomBytes for nothing.
  std::string data(size, '\0');
  const std::string noise = support::RandomBytes(size / 512 + 1, 7);
  for (std::size_t i = 0; i < size / 512; ++i) data[i * 512 + 37] = noise[i];
  return data;
}

// Holds the two checks that most tests here share. CheckRoundTrip starts from plain data and ends
// with CheckInflates, which tests with a ready-made stream call directly.
class StreamRoundTripTest : public StreamTest {
 protected:
  // Compresses `data` at `level` in `pieceSize` pieces and checks everything that a
  // finished run promises: totals, CRC, and output that zlib, the one-shot method and
  // the streaming decompressor all read back as `data`.
  void CheckRoundTrip(const std::string &data, int level, std::size_t pieceSize,
                      std::size_t inflatePieceSize = kInputSize) {
    // The instance is made here and passed in, because its totals and CRC are read after the run
    // and before it is destroyed.
    host::Instance z = Make(kCompressor);
    const std::string packed = Compress(z, data, level, pieceSize);
    EXPECT_EQ(Prop(z, "TotalInput"), static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(Prop(z, "TotalOutput"), static_cast<std::int32_t>(packed.size()));
    EXPECT_EQ(static_cast<std::uint32_t>(Prop(z, "CRC")), SharedAdler32(z, data));
    host().destroy(z);

    std::string reference;
    EXPECT_EQ(zlib::Uncompress(packed, data.size(), &reference), Z_OK) << "uncompress";
    EXPECT_TRUE(SameBytes(reference, data)) << "uncompress";
    // The one-shot method is compared only for data that is not empty; an empty run is still
    // checked by zlib above and by the streaming decompressor below.
    if (!data.empty()) {
      const auto oneShot = OneShotDecompress(packed, data.size());
      // A failed ASSERT leaves only this helper. The decompressor check is then skipped, but the
      // calling test goes on with its next case.
      ASSERT_TRUE(oneShot.has_value()) << "DecompressZLibQTX gave nil";
      EXPECT_TRUE(SameBytes(*oneShot, data)) << "DecompressZLibQTX";
    }

    CheckInflates(packed, data, inflatePieceSize);
  }

  // The streaming decompressor reads `packed` back as `data`, reaching the end.
  void CheckInflates(const std::string &packed, const std::string &data,
                     std::size_t pieceSize = kInputSize) {
    const Inflated r = Decompress(packed, pieceSize);
    EXPECT_TRUE(SameBytes(r.data, data)) << "ZLibDecompressQTX";
    EXPECT_TRUE(r.reachedEnd);
    // lastError comes from the processing calls and endError from EndZip. A good run needs both:
    // the end of the stream was seen, and closing it succeeded.
    EXPECT_EQ(r.lastError, Z_STREAM_END);
    EXPECT_EQ(r.inputLeft, 0);
    EXPECT_EQ(r.totalInput, static_cast<std::int32_t>(packed.size()));
    EXPECT_EQ(r.totalOutput, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(r.endError, Z_OK);
  }
};

TEST_F(StreamRoundTripTest, CorpusFilesAtLevelNine) {
  const std::vector<std::string> files = support::CorpusFiles();
  // Without this an empty corpus would make the loop do nothing and the test pass.
  ASSERT_FALSE(files.empty());
  for (const std::string &name : files) {
    SCOPED_TRACE(name);
    CheckRoundTrip(support::ReadCorpus(name), 9, kInputSize);
  }
}

// One run; the two piece sizes are independent, so the decompressor meets boundaries that the
// compressor did not produce.
struct RunCase {
  int level;
  std::size_t size;
  std::size_t pieceSize;         // compressor's pieces
  std::size_t inflatePieceSize;  // decompressor's pieces
};

TEST_F(StreamRoundTripTest, MixedDataAtEveryLevelAndPieceSize) {
  const RunCase cases[] = {
      {-1, 6u << 20, kInputSize, kInputSize},  // several MiB in full pieces
      {9, 5u << 20, kInputSize, 40000},
      {0, 3u << 20, kInputSize, kInputSize},  // stored blocks: output outgrows input
      {1, 3u << 20, 50001, 65535},
      {6, 1u << 20, 4096, 777},
      {4, 20000, 1, 1},                    // one byte at a time, both ways
      {2, 65537, kInputSize, kInputSize},  // one byte past a full piece
      {3, 1, kInputSize, kInputSize},
      {6, 0, kInputSize, kInputSize},  // nothing at all
      {7, 200000, 65535, 3},
      {8, 200000, 12345, 65536},
      {5, 200000, 32768, 32768},
  };
  for (const RunCase &c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", " + std::to_string(c.size) +
                 " bytes in pieces of " + std::to_string(c.pieceSize) + "/" +
                 std::to_string(c.inflatePieceSize));
    // The seed follows from the size, so a failing row can be repeated exactly. Rows of 200000
    // bytes share the seed 200003 and thus the same data.
    CheckRoundTrip(support::MixedBytes(c.size, static_cast<std::uint32_t>(c.size + 3)), c.level,
                   c.pieceSize, c.inflatePieceSize);
  }
}

TEST_F(StreamRoundTripTest, RandomDataAtLevelZeroAndNine) {
  // Incompressible input: the compressed stream is longer than the input.
  const std::string data = support::RandomBytes(1u << 20, 11);
  CheckRoundTrip(data, 0, kInputSize);
  CheckRoundTrip(data, 9, kInputSize);
}

TEST_F(StreamRoundTripTest, SameStreamAsCompress2) {
  // One zlib, same parameters: the streaming compressor writes compress2's bytes.
  const std::string data = support::MixedBytes(700000, 5);
  // Level 0 is left out, since the layout of stored blocks depends on how much buffer space zlib
  // is given. At these levels the boundaries between pieces leave no trace, because ProcessZip
  // does not flush.
  for (int level : {-1, 1, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    EXPECT_TRUE(SameBytes(Compress(data, level), zlib::Compress(data, level)));
  }
}

TEST_F(StreamRoundTripTest, LevelMinusOneIsLevelSix) {
  const std::string data = support::MixedBytes(300000, 9);
  const std::string packed = Compress(data, -1);
  EXPECT_TRUE(SameBytes(packed, Compress(data, 6)));
  ASSERT_GE(packed.size(), 2u);
  // A zlib header read as a big-endian number is a multiple of 31: 0x789C is 30876, or 31 times
  // 996. The top two bits of the second byte hold the level class, which is 2 for level 6.
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x9C);  // the header of the default level
}

TEST_F(StreamRoundTripTest, DecompressesCompress2AndOneShotOutput) {
  const std::string data = support::MixedBytes(2u << 20, 21);
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    CheckInflates(zlib::Compress(data, level), data);
    const auto oneShot = OneShotCompress(data, level);
    ASSERT_TRUE(oneShot.has_value());
    // Pieces of 30000 bytes cut the stream at other places than the full pieces used for the
    // compress2 stream above.
    CheckInflates(*oneShot, data, 30000);
  }
  // Smaller windows, as other zlib writers may choose, are read from the header.
  for (int windowBits : {9, 12, 15}) {
    SCOPED_TRACE("window bits " + std::to_string(windowBits));
    CheckInflates(zlib::Deflate(data, 6, windowBits), data);
  }
}

TEST_F(StreamRoundTripTest, EmptyRunGivesTheStreamOfEmptyInput) {
  host::Instance z = Make(kCompressor);
  Call(z, "InitZip", {6});
  // Neither SetInput nor ProcessZip has been called, so EndZip alone must write the header, an
  // empty block and the trailer.
  Call(z, "EndZip");
  EXPECT_EQ(Error(z), Z_OK);
  const auto packed = Output(z);
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(*packed, zlib::Compress("", 6));
  // Two bytes of header, two for the empty final block and four for the Adler-32, which is 1 for
  // no input.
  EXPECT_EQ(packed->size(), 8u);
  EXPECT_EQ(Prop(z, "TotalInput"), 0);
  EXPECT_EQ(Prop(z, "TotalOutput"), 8);
  EXPECT_EQ(Prop(z, "CRC"), 1);
  std::string nothing;
  EXPECT_EQ(zlib::Uncompress(*packed, 0, &nothing), Z_OK);
  host().destroy(z);

  const Inflated r = Decompress(*packed);
  EXPECT_TRUE(r.reachedEnd);
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(r.totalOutput, 0);
  EXPECT_EQ(r.endError, Z_OK);
}

TEST_F(StreamRoundTripTest, CrcFollowsTheConsumedInput) {
  const std::string data = support::MixedBytes(400000, 13);
  host::Instance z = Make(kCompressor);
  Call(z, "InitZip", {6});
  std::string consumed;
  // Thirteen pieces of 30000 bytes and a last one of 10000.
  for (std::size_t at = 0; at < data.size(); at += 30000) {
    const std::string piece = data.substr(at, 30000);
    ASSERT_TRUE(SetInput(z, piece));
    Call(z, "ProcessZip");
    // The CRC covers what zlib has consumed, not what was handed over. It can match `consumed`
    // only if no input is left waiting.
    ASSERT_EQ(Int(z, "InputAvail"), 0);
    consumed += piece;
    EXPECT_EQ(Prop(z, "TotalInput"), static_cast<std::int32_t>(consumed.size()));
    EXPECT_EQ(static_cast<std::uint32_t>(Prop(z, "CRC")), SharedAdler32(z, consumed));
    // Makes room for the next piece; a full output buffer would leave input behind and break the
    // check above.
    Drain(z);
  }
  // No EndZip was called, so the instance is destroyed with its stream still open.
  host().destroy(z);
}

TEST_F(StreamRoundTripTest, OnePieceExpandingToMegabytesDrainsWithoutNewInput) {
  // 12 MiB at about 60 to 1 gives roughly 200 KB of compressed data, enough for several pieces.
  const std::string data = SparseBytes(12u << 20);
  const std::string packed = zlib::Compress(data, 9);
  ASSERT_GT(packed.size(), kInputSize) << "the test needs more than one piece";

  host::Instance u = Make(kDecompressor);
  Call(u, "InitZip");
  ASSERT_TRUE(SetInput(u, packed.substr(0, kInputSize)));
  Call(u, "ProcessZip");
  EXPECT_EQ(Error(u), Z_OK);
  // The output buffer fills long before the piece is used up, so both are left over: output to
  // fetch and input to go on with.
  EXPECT_EQ(Int(u, "OutputSize"), kOutputSize);
  EXPECT_GT(Int(u, "InputAvail"), 0);

  std::string out;
  int rounds = 0;
  // Draining comes before ProcessZip, as the buffer is full on entry and a call without room would
  // make no progress. SetInput must not be called here, because it would replace the input still
  // waiting.
  while (Int(u, "InputAvail") > 0 && Error(u) == Z_OK) {
    out += Drain(u);
    Call(u, "ProcessZip");
    ++rounds;
  }
  EXPECT_EQ(Error(u), Z_OK);
  // The last ProcessZip in the loop used up the input and ended the loop before its output was
  // fetched.
  out += Drain(u);
  EXPECT_GT(out.size(), 4u << 20) << "one piece should expand to several MiB";
  EXPECT_GT(rounds, 30);
  // The stream is not finished, so the output is compared with an equally long start of the data.
  EXPECT_TRUE(SameBytes(out, data.substr(0, out.size())));
  EXPECT_EQ(Prop(u, "TotalInput"), static_cast<std::int32_t>(kInputSize));

  // The rest of the stream finishes it.
  for (std::size_t at = kInputSize; at < packed.size() && Error(u) == Z_OK; at += kInputSize) {
    ASSERT_TRUE(SetInput(u, packed.substr(at, kInputSize)));
    // Processes at least once for each piece and repeats while input waits. Draining after each
    // call keeps room free for the next one.
    do {
      Call(u, "ProcessZip");
      out += Drain(u);
    } while (Int(u, "InputAvail") > 0 && Error(u) == Z_OK);
  }
  EXPECT_EQ(Error(u), Z_STREAM_END);
  EXPECT_TRUE(SameBytes(out, data));
  Call(u, "EndZip");
  EXPECT_EQ(Error(u), Z_OK);
  host().destroy(u);
}

TEST_F(StreamRoundTripTest, BytesAfterTheStreamStayUnconsumed) {
  const std::string data = support::MixedBytes(40000, 17);
  const std::string packed = Compress(data, 6);
  // Ensures that the stream and its longest trailing bytes fit one piece, as the single-piece rows
  // need.
  ASSERT_LT(packed.size() + 100, kInputSize);
  struct Case {
    std::string trailing;
    bool twoPieces;  // else one piece; either way the last holds the end and what follows
  };
  const Case cases[] = {
      {"x", false},
      {std::string(17, '\0'), false},
      {zlib::Compress("another stream", 6), false},  // a second stream is not read on
      {"trailing bytes", true},
  };
  for (const Case &c : cases) {
    const std::string input = packed + c.trailing;
    // Rounding up makes two pieces cover an odd size as well: 101 bytes become 51 and 50. Rounding
    // down would leave a third piece of one byte.
    const std::size_t pieceSize = c.twoPieces ? (input.size() + 1) / 2 : kInputSize;
    SCOPED_TRACE(std::to_string(c.trailing.size()) + " trailing bytes, pieces of " +
                 std::to_string(pieceSize));
    // The piece that holds the end of the stream also holds the trailing bytes.
    host::Instance u = Make(kDecompressor);
    const Inflated r = Decompress(u, input, pieceSize);
    EXPECT_TRUE(SameBytes(r.data, data));
    EXPECT_EQ(r.lastError, Z_STREAM_END);
    EXPECT_EQ(r.inputLeft, static_cast<std::int32_t>(c.trailing.size()));
    // TotalInput stops at the end of the stream, so a caller can find where the following data
    // begins.
    EXPECT_EQ(r.totalInput, static_cast<std::int32_t>(packed.size()));
    EXPECT_EQ(r.endError, Z_OK);
    host().destroy(u);
  }
}

TEST_F(StreamRoundTripTest, ProcessZipAfterTheEndKeepsAnsweringStreamEnd) {
  const std::string data = "the end of the data, then more calls";
  host::Instance u = Make(kDecompressor);
  Call(u, "InitZip");
  ASSERT_TRUE(SetInput(u, zlib::Compress(data, 6) + "tail"));
  Call(u, "ProcessZip");
  EXPECT_EQ(Error(u), Z_STREAM_END);
  EXPECT_EQ(Drain(u), data);
  for (int i = 0; i < 2; ++i) {
    Call(u, "ProcessZip");
    EXPECT_EQ(Error(u), Z_STREAM_END);
    // The four bytes of "tail" stay waiting: further calls neither consume them nor produce
    // output.
    EXPECT_EQ(Int(u, "InputAvail"), 4);
    EXPECT_FALSE(Output(u).has_value());
  }
  Call(u, "EndZip");
  EXPECT_EQ(Error(u), Z_OK);
  host().destroy(u);
}

TEST_F(StreamRoundTripTest, GzipInputIsRefusedAtItsHeader) {
  const std::string data = support::MixedBytes(10000, 3);
  host::Instance u = Make(kDecompressor);
  Call(u, "InitZip");
  EXPECT_FALSE(Message(u).has_value());
  // Window bits of 31 mean 15 plus 16, which asks deflate for a gzip wrapper. Its first bytes,
  // 0x1F8B or 8075, are not a multiple of 31 and fail the zlib header check.
  ASSERT_TRUE(SetInput(u, zlib::Deflate(data, 6, 31)));
  Call(u, "ProcessZip");
  EXPECT_EQ(Error(u), Z_DATA_ERROR);
  const host::Value message = host().get(u, "ErrorMessage");
  ASSERT_TRUE(Text(message).has_value());
  EXPECT_FALSE(Text(message)->empty());
  EXPECT_EQ(host().encoding(host().asString(message)), 0u);  // Mac Roman
  EXPECT_FALSE(Output(u).has_value());
  // A data error leaves the stream open, so EndZip still has one to end and replaces the error
  // with Z_OK.
  Call(u, "EndZip");
  EXPECT_EQ(Error(u), Z_OK);
  host().destroy(u);
}

// The sign of a cut stream is that Z_STREAM_END is missing. Error is Z_OK after the last piece,
// and EndZip returns Z_OK too, so a caller who checks only those takes half the data for all of
// it.
TEST_F(StreamRoundTripTest, TruncatedInputNeverReachesTheEnd) {
  const std::string data = support::MixedBytes(300000, 23);
  const std::string packed = Compress(data, 6);
  struct Case {
    const char *what;
    std::size_t keep;
    std::size_t pieceSize;
  };
  const Case cases[] = {
      {"header only", 2, kInputSize},
      {"cut in the deflate data", packed.size() / 2, kInputSize},
      {"trailer missing", packed.size() - 4, kInputSize},
      {"one trailer byte missing", packed.size() - 1, kInputSize},
      {"one trailer byte missing, byte by byte", packed.size() - 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::Instance u = Make(kDecompressor);
    const Inflated r = Decompress(u, packed.substr(0, c.keep), c.pieceSize);
    EXPECT_FALSE(r.reachedEnd);
    EXPECT_EQ(r.lastError, Z_OK);
    EXPECT_EQ(r.inputLeft, 0);
    EXPECT_EQ(r.totalInput, static_cast<std::int32_t>(c.keep));
    EXPECT_TRUE(SameBytes(r.data, data.substr(0, r.data.size()))) << "a prefix of the data";
    EXPECT_EQ(r.endError, Z_OK);
    host().destroy(u);
  }
  // Without more input there is nothing to do: -5, and the stream is still usable.
  host::Instance u = Make(kDecompressor);
  Call(u, "InitZip");
  ASSERT_TRUE(SetInput(u, packed.substr(0, 1000)));
  Call(u, "ProcessZip");
  EXPECT_EQ(Error(u), Z_OK);
  std::string out = Drain(u);
  Call(u, "ProcessZip");
  EXPECT_EQ(Error(u), Z_BUF_ERROR);
  // Goes on at byte 1000, exactly where the first piece stopped. The Z_BUF_ERROR consumed nothing,
  // so no byte has to be given twice.
  for (std::size_t at = 1000; at < packed.size(); at += kInputSize) {
    ASSERT_TRUE(SetInput(u, packed.substr(at, kInputSize)));
    do {
      Call(u, "ProcessZip");
      out += Drain(u);
    } while (Int(u, "InputAvail") > 0 && Error(u) == Z_OK);
  }
  EXPECT_EQ(Error(u), Z_STREAM_END);
  EXPECT_TRUE(SameBytes(out, data));
  host().destroy(u);
}

TEST_F(StreamRoundTripTest, DamagedInputIsADataError) {
  const std::string data = support::MixedBytes(200000, 29);
  const std::string packed = Compress(data, 6);
  // Returns a damaged copy and leaves `packed` whole for the other rows. XOR with 0x55 changes
  // four bits, so the byte is sure to differ.
  auto flipped = [&](std::size_t at) {
    std::string s = packed;
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
  };
  struct Case {
    const char *what;
    std::string input;
    bool someOutput;  // damage after the start: the data before it comes out
  };
  const Case cases[] = {
      {"header check", flipped(1), false},
      {"not deflate", std::string("\x79\x9c", 2) + packed.substr(2), false},  // method 9
      {"invalid block type", std::string("\x78\x9c\x07\x00\x00\x00", 6), false},
      {"trailer checksum", flipped(packed.size() - 2), true},
      {"plain text", "this is not compressed data", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::Instance u = Make(kDecompressor);
    const Inflated r = Decompress(u, c.input);
    EXPECT_FALSE(r.reachedEnd);
    EXPECT_EQ(r.lastError, Z_DATA_ERROR);
    // Must hold before the message is dereferenced below. The wording belongs to zlib, so only its
    // presence is checked.
    ASSERT_TRUE(r.message.has_value());
    EXPECT_FALSE(r.message->empty());
    EXPECT_EQ(!r.data.empty(), c.someOutput);
    EXPECT_TRUE(SameBytes(r.data, data.substr(0, r.data.size())));
    EXPECT_EQ(r.endError, Z_OK);
    host().destroy(u);
  }
}

TEST_F(StreamRoundTripTest, PresetDictionaryStopsAtNeedDict) {
  // Deflating with a dictionary marks the header and stores the dictionary's checksum. Inflate
  // stops right after it with Z_NEED_DICT, before any output, and EndZip can still end the stream.
  const std::string packed =
      zlib::Deflate("data compressed against a dictionary", 6, 15, "dictionary");
  host::Instance u = Make(kDecompressor);
  Call(u, "InitZip");
  ASSERT_TRUE(SetInput(u, packed));
  Call(u, "ProcessZip");
  EXPECT_EQ(Error(u), Z_NEED_DICT);
  EXPECT_FALSE(Output(u).has_value());
  Call(u, "EndZip");
  EXPECT_EQ(Error(u), Z_OK);
  host().destroy(u);
}

}  // namespace
