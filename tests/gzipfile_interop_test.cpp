// GZipFileQTX against Debian's gzip command: files the class writes are valid for
// gzip, files gzip writes read back byte for byte, seeking works on both; and how
// truncated and damaged files show themselves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gzip_fixture.h"
#include "support.h"

namespace {

using host::Instance;
using host::Value;

// Runs gzip data both ways between the class and the gzip command and compares the bytes at the
// far end. In one direction WriteThroughClass or an Instance fills a file in dir_, which GzipTest
// and Gunzip then judge; in the other, Gzip makes the file and ReadRest, ReadBytes or Read take it
// back through the class. The tests that run the command begin with ZQTX_SKIP_WITHOUT, while those
// on damaged files, non-gzip files and the class's own truncated output need no command. Reads can
// end early without failing, so the reading tests also check ErrorCode or the Lasterror that Close
// leaves.
class GZipInteropTest : public support::GZipFixture {
 protected:
  std::string ReadBytes(const Instance &g) {
    std::string all;
    // The byte 0xFF has to arrive as 255, since -1 ends the loop. The string alone does not tell
    // why reading stopped, so the caller checks ErrorCode afterwards.
    for (std::int32_t b; (b = host().callInt(g, "ReadByte")) != -1;) {
      all.push_back(static_cast<char>(b));
    }
    return all;
  }

  // What `gzip -dc` makes of a file; the exit code goes to *exitCode.
  std::string Gunzip(const std::string &path, int *exitCode = nullptr) {
    const support::CommandResult r =
        support::Run("gzip -dc " + support::Quote(path) + " 2>/dev/null");
    if (exitCode != nullptr) *exitCode = r.exitCode;
    return r.output;
  }
  // gzip -t checks the CRC and length without writing anything. It also exits nonzero for a mere
  // warning, such as stray bytes after the last member, so 0 means more than readable content.
  int GzipTest(const std::string &path) {
    return support::Run("gzip -t " + support::Quote(path) + " 2>/dev/null").exitCode;
  }
  // Compresses `bytes` with the gzip command and options.
  std::string Gzip(const std::string &name, const std::string &bytes, const std::string &options) {
    const std::string plain = dir_.file(name);
    support::WriteFile(plain, bytes);
    const std::string gz = plain + ".gz";
    // With -c the plain file stays and the redirection names the result. A second call with the
    // same name overwrites both files. EXPECT rather than ASSERT, because ASSERT returns without a
    // value and this function returns a string.
    EXPECT_EQ(support::Run("gzip -c " + options + " " + support::Quote(plain) + " > " +
                           support::Quote(gz))
                  .exitCode,
              0);
    return gz;
  }
};

// bytes is a std::string so that samples may contain zero bytes; name only labels a failure.
struct Sample {
  const char *name;
  std::string bytes;
};

std::vector<Sample> Samples() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"grammar.lsp", support::ReadCorpus("grammar.lsp")},
      {"alice29.txt", support::ReadCorpus("alice29.txt")},
      {"kennedy.xls", support::ReadCorpus("kennedy.xls")},
      {"random", support::RandomBytes(150000, 11)},
      {"zeros", std::string(300000, '\0')},
  };
}

// ---------------------------------------------------------------------------
// The class writes, gzip reads.

TEST_F(GZipInteropTest, FilesTheClassWritesAreValidForGzip) {
  ZQTX_SKIP_WITHOUT("gzip");
  // After the w, a digit sets the level and f, h, R and F choose zlib's compression strategy.
  // These change the size and coding of the output, never the content, so a single expectation
  // fits every mode.
  const char *const modes[] = {"wb", "wb0", "wb1", "wb9", "wb6f", "wbh", "wbR", "wbF", "w"};
  for (const Sample &s : Samples()) {
    for (const char *mode : modes) {
      SCOPED_TRACE(std::string(s.name) + ", mode " + mode);
      // Each pass reuses out.gz, which works because every mode here starts with w and so
      // truncates the file first.
      const std::string path = WriteThroughClass(dir_.file("out.gz"), s.bytes, mode);
      EXPECT_EQ(GzipTest(path), 0);
      int exitCode = -1;
      // EXPECT_TRUE over == keeps a mismatch from printing whole samples, which run to hundreds of
      // thousands of bytes.
      EXPECT_TRUE(Gunzip(path, &exitCode) == s.bytes);
      EXPECT_EQ(exitCode, 0);
    }
  }
}

TEST_F(GZipInteropTest, PiecesBytesFlushesAndMembersMakeOneValidFile) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::MixedBytes(200000, 21);
  const std::string path = dir_.file("mixed.gz");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb"));
  std::size_t at = 0;
  // The loop condition guarantees at least one byte left at the start of a round, so case 0 may
  // index data and the default case gets a nonzero count. Rounds 1 and 2 of each five write no
  // data and leave `at` alone.
  for (int round = 0; at < data.size(); ++round) {
    switch (round % 5) {
      case 0:
        host().call(g, "WriteByte", {static_cast<unsigned char>(data[at++])});
        break;
      case 1:
        // Round 1 passes 3, round 6 passes 2 and round 11 passes 4. Finish ends the gzip member,
        // and the next write starts another, which is how one Open yields several members.
        host().call(g, "Flush", {2 + round % 3});  // sync, full, finish
        break;
      case 2:
        // Only rounds 2, 7, 12 and so on get here, so the first argument alternates between 2 and
        // 7 and the second is 2 each time.
        host().call(g, "SetParameter", {round % 10, round % 5});
        break;
      default: {
        // The + 1 keeps the piece from being empty: round 3 writes 2992 bytes, round 14 just one.
        // The min trims the last piece to what is left.
        const std::size_t n = std::min<std::size_t>(997 * (round % 7) + 1, data.size() - at);
        Write(g, data.substr(at, n));
        at += n;
      }
    }
    ASSERT_EQ(Lasterror(g), 0) << "round " << round;
  }
  Close(g);
  ASSERT_EQ(Lasterror(g), 0);
  EXPECT_EQ(GzipTest(path), 0);
  EXPECT_TRUE(Gunzip(path) == data);
}

TEST_F(GZipInteropTest, AppendedMembersReadAsOneForGzip) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string path = WriteThroughClass(dir_.file("multi.gz"), "one, ");
  WriteThroughClass(dir_.file("multi.gz"), "two, ", "ab");
  WriteThroughClass(dir_.file("multi.gz"), "three", "ab9");
  EXPECT_EQ(GzipTest(path), 0);
  EXPECT_EQ(Gunzip(path), "one, two, three");
}

TEST_F(GZipInteropTest, ForwardSeekWhileWritingLeavesZerosForGzip) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string path = dir_.file("gap.gz");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb"));
  Write(g, "head");
  // Position counts uncompressed bytes and moves at once, before anything is written there. The
  // gap is 100000 - 4 = 99996 zeros, and the four bytes of "tail" then end at 100004.
  Seek(g, 100000);
  EXPECT_EQ(Position(g), 100000);
  Write(g, "tail");
  EXPECT_EQ(Position(g), 100004);
  Close(g);
  ASSERT_EQ(Lasterror(g), 0);
  EXPECT_EQ(GzipTest(path), 0);
  EXPECT_TRUE(Gunzip(path) == "head" + std::string(100000 - 4, '\0') + "tail");
}

TEST_F(GZipInteropTest, DestructorLeavesAValidFileForGzip) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string path = dir_.file("dtor.gz");
  const std::string data = support::ReadCorpus("cp.html");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb"));
  Write(g, data);
  // There is no Close before this: destroying the instance has to write out the pending data and
  // the trailer, or gzip -t would reject the file.
  host().destroy(g);
  EXPECT_EQ(GzipTest(path), 0);
  EXPECT_TRUE(Gunzip(path) == data);
}

TEST_F(GZipInteropTest, OpenOverAFileBeingWrittenLeavesItValidForGzip) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string first = dir_.file("first.gz");
  const std::string data = support::ReadCorpus("sum");
  Instance g = New();
  ASSERT_TRUE(Open(g, first, "wb"));
  Write(g, data);
  // This Open fails, yet it must already have closed the first file. The checks below run while
  // the instance still exists, so nothing but this call can have completed first.gz.
  ASSERT_FALSE(Open(g, dir_.file("no/such/dir/second.gz"), "wb"));
  EXPECT_EQ(GzipTest(first), 0);
  EXPECT_TRUE(Gunzip(first) == data);
}

// ---------------------------------------------------------------------------
// gzip writes, the class reads.

TEST_F(GZipInteropTest, FilesGzipWritesReadBackByteForByte) {
  ZQTX_SKIP_WITHOUT("gzip");
  // -n leaves the name out of the header; without it gzip stores it.
  const char *const options[] = {"-1", "-6", "-9", "-9n"};
  // The sizes run from single bytes to 4 MiB in one request, so reads both split the content
  // finely and ask for more than a small sample holds.
  const std::int32_t chunks[] = {1, 7, 4096, 65536, 1 << 22};
  for (const Sample &s : Samples()) {
    for (const char *option : options) {
      SCOPED_TRACE(std::string(s.name) + ", gzip " + option);
      const std::string gz = Gzip("plain", s.bytes, option);
      Instance g = New();
      for (std::int32_t chunk : chunks) {
        if (chunk < 4096 && s.bytes.size() > 20000) continue;  // slow, and says nothing new
        SCOPED_TRACE(chunk);
        ASSERT_TRUE(Open(g, gz, "rb"));
        EXPECT_TRUE(ReadRest(g, chunk) == s.bytes);
        EXPECT_EQ(Position(g), static_cast<std::int32_t>(s.bytes.size()));
        EXPECT_TRUE(host().get(g, "EOF").boolean);
        EXPECT_EQ(host().getInt(g, "ErrorCode"), 0);
        Close(g);
        EXPECT_EQ(Lasterror(g), 0);
      }
      if (s.bytes.size() <= 20000) {
        ASSERT_TRUE(Open(g, gz, "rb"));
        EXPECT_TRUE(ReadBytes(g) == s.bytes);
        EXPECT_EQ(host().getInt(g, "ErrorCode"), 0);
        Close(g);
        EXPECT_EQ(Lasterror(g), 0);
      }
      host().destroy(g);
    }
  }
}

TEST_F(GZipInteropTest, ConcatenatedGzipFilesReadAsOne) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string a = support::ReadCorpus("fields.c");
  const std::string b = support::ReadCorpus("xargs.1");
  const std::string joined = dir_.file("joined.gz");
  // Each part has its own name because the operands of + may be evaluated in any order, and a
  // shared name would let one overwrite another. The last member is empty, so the reader must pass
  // through a member that yields no bytes.
  support::WriteFile(joined, support::ReadFile(Gzip("a", a, "-6")) +
                                 support::ReadFile(Gzip("b", b, "-1")) +
                                 support::ReadFile(Gzip("c", "", "-9")));
  Instance g = New();
  ASSERT_TRUE(Open(g, joined, "rb"));
  EXPECT_TRUE(ReadRest(g, 1000) == a + b);
  EXPECT_EQ(host().getInt(g, "ErrorCode"), 0);
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
}

TEST_F(GZipInteropTest, BytesAfterTheLastMemberAreIgnored) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::ReadCorpus("grammar.lsp");
  const std::string path = dir_.file("trailing.gz");
  // The added text does not begin with the gzip magic bytes, so zlib takes it as padding to
  // ignore. A tail that did begin with them would be read as another member.
  support::WriteFile(path, support::ReadFile(Gzip("a", data, "-9")) + "not a gzip member");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_TRUE(ReadRest(g, 512) == data);
  EXPECT_EQ(host().getInt(g, "ErrorCode"), 0);
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
}

TEST_F(GZipInteropTest, SeekingInAFileGzipWrote) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::ReadCorpus("lcet10.txt");
  const std::string gz = Gzip("lcet10", data, "-9");
  Instance g = New();
  ASSERT_TRUE(Open(g, gz, "rb"));
  const std::int32_t size = static_cast<std::int32_t>(data.size());
  // The order mixes forward and backward seeks; for a backward one zlib decompresses again from
  // the start. After 300000 the ReadByte below leaves the position at 300001, so 299999 goes back
  // two bytes. The sample must be longer than 300000 bytes, or substr would throw.
  const std::int32_t targets[] = {size / 2, 10, size - 1, 0, 300000, 299999, size - 100, 65536};
  for (std::int32_t to : targets) {
    SCOPED_TRACE(to);
    Seek(g, to);
    EXPECT_EQ(Position(g), to);
    const std::optional<std::string> got = Read(g, 100);
    ASSERT_TRUE(got.has_value());
    // substr stops at the end of the data, so for size - 1 both sides must be one byte long.
    EXPECT_TRUE(*got == data.substr(to, 100));
    EXPECT_EQ(Position(g), to + static_cast<std::int32_t>(got->size()));
    Seek(g, to);
    EXPECT_EQ(host().callInt(g, "ReadByte"), static_cast<unsigned char>(data[to]));
  }
  host().call(g, "Rewind");
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_EQ(Position(g), 0);
  EXPECT_TRUE(Read(g, 50) == data.substr(0, 50));
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
}

// ---------------------------------------------------------------------------
// Truncated and damaged files.

// Cut short, a file reads as far as the cut and then looks like a clean end;
// only ErrorCode, ErrorMessage and Close's Lasterror (-5) tell.
TEST_F(GZipInteropTest, TruncatedFileLooksCleanUntilErrorCodeOrClose) {
  const std::string data = support::MixedBytes(300000, 8);
  const std::string whole = support::ReadFile(WriteThroughClass(dir_.file("whole.gz"), data));
  // The trailer is a 4-byte CRC and a 4-byte length. The cuts drop the last length byte, the whole
  // trailer, half the file, and nearly everything; 11 leaves the 10-byte header and one byte of
  // data.
  const std::size_t cuts[] = {whole.size() - 1, whole.size() - 8, whole.size() / 2, 30, 11};
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const std::string path = dir_.file("cut.gz");
    support::WriteFile(path, whole.substr(0, cut));
    Instance g = New();
    ASSERT_TRUE(Open(g, path, "rb"));
    const std::string got = ReadRest(g, 8192);  // Lasterror 0 after every Read
    // An empty result passes as a prefix, which the shortest cuts may need. A result longer than
    // data fails, since compare clips only data's side.
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0) << "not a prefix";
    EXPECT_TRUE(host().get(g, "EOF").boolean);
    EXPECT_EQ(host().getInt(g, "ErrorCode"), Z_BUF_ERROR);
    const host::String message = host().asString(host().get(g, "ErrorMessage"));
    ASSERT_FALSE(message.nil());
    EXPECT_NE(host().text(message).find("unexpected end of file"), std::string::npos);
    EXPECT_TRUE(host().tagged(message));
    EXPECT_EQ(host().encoding(message), 0x0600u);  // ASCII
    Close(g);
    EXPECT_EQ(Lasterror(g), Z_BUF_ERROR);
    host().destroy(g);
  }
}

TEST_F(GZipInteropTest, TruncatedFileGzipWroteShowsTheSame) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::ReadCorpus("alice29.txt");
  const std::string whole = support::ReadFile(Gzip("alice", data, "-6"));
  const std::string path = dir_.file("cut.gz");
  support::WriteFile(path, whole.substr(0, whole.size() - 4));  // the length field is gone
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_TRUE(ReadRest(g, 65536) == data);  // every byte, and no error yet
  EXPECT_EQ(host().getInt(g, "ErrorCode"), Z_BUF_ERROR);
  Close(g);
  EXPECT_EQ(Lasterror(g), Z_BUF_ERROR);
}

// A damaged file makes Read fail with -1 once zlib notices, with ErrorCode -3; a
// close after that reports nothing.
TEST_F(GZipInteropTest, DamagedFileFailsARead) {
  const std::string data = support::MixedBytes(200000, 12);
  const std::string whole = support::ReadFile(WriteThroughClass(dir_.file("whole.gz"), data));
  struct Case {
    const char *what;
    std::size_t at;
  };
  // Counting from the end, size - 8 is the first CRC byte and size - 2 the third byte of the
  // length, which is stored low byte first.
  const Case cases[] = {
      {"CRC in the trailer", whole.size() - 8},
      {"length in the trailer", whole.size() - 2},
      {"compressed data", whole.size() / 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = whole;
    // XOR with a nonzero value changes the byte whatever it was, so no case can leave the file
    // intact.
    damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x55);
    const std::string path = dir_.file("damaged.gz");
    support::WriteFile(path, damaged);
    Instance g = New();
    ASSERT_TRUE(Open(g, path, "rb"));
    std::int32_t last = 0;
    // The limit stops a Read that never fails from looping forever. 200000 bytes need 49 pieces of
    // 4096, far below 1000, and without a failure last stays 0 and the check below fails.
    for (int i = 0; i < 1000; ++i) {
      const std::optional<std::string> piece = Read(g, 4096);
      last = Lasterror(g);
      if (!piece) break;
    }
    EXPECT_EQ(last, -1);
    EXPECT_EQ(host().getInt(g, "ErrorCode"), Z_DATA_ERROR);
    EXPECT_FALSE(host().getString(g, "ErrorMessage").empty());
    Close(g);
    EXPECT_EQ(Lasterror(g), 0);
    host().destroy(g);
  }
}

TEST_F(GZipInteropTest, FileThatIsNotGzipReadsAsItIs) {
  const std::string data = "plain text, no gzip header at all\n";
  const std::string path = dir_.file("plain.txt");
  support::WriteFile(path, data);
  Instance g = New();
  // zlib looks for the gzip magic bytes at the start and, not finding them, hands the bytes
  // through unchanged, so the end of the file is an ordinary end with ErrorCode 0.
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(ReadRest(g, 10), data);
  EXPECT_EQ(host().getInt(g, "ErrorCode"), 0);
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
}

}  // namespace
