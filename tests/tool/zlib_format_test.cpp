// End-to-end tests of the zlibqtx tool. compress and decompress: the zlib format on both paths, and
// pigz's side of it.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// ---- compress / decompress ----------------------------------------------------------

TEST_F(ToolTest, CompressAndDecompressRoundTripEveryCorpusFileOnEveryPath) {
  // Streaming and one-shot, each read back by both decompressors.
  for (const std::string &name : Corpus()) {
    SCOPED_TRACE(name);
    const std::string original = support::ReadCorpus(name);
    const std::string in = Quote(support::CorpusPath(name));
    // The folder is shared by the whole loop, so from the second corpus file on s.z and o.z
    // already exist; without -f the tool would refuse to write over them.
    ASSERT_EQ(tool("compress -f " + in + " -o " + q("s.z")).status, 0);
    ASSERT_EQ(tool("compress -f --one-shot -l 9 " + in + " -o " + q("o.z")).status, 0);
    for (const char *packed : {"s.z", "o.z"}) {
      for (const char *how : {"", "--one-shot"}) {
        const ToolRun run =
            tool(std::string("decompress ") + how + " " + q(packed) + " -o " + q("back") + " -f");
        ASSERT_EQ(run.status, 0) << packed << " " << how << ": " << run.err;
        EXPECT_TRUE(read("back") == original) << packed << " " << how;
      }
    }
  }
}

// The packed files get a name per level, l0 to l9, so compress needs no -f, while the unpacked
// copy reuses one name and does.
TEST_F(ToolTest, EveryLevelRoundTripsAndHigherLevelsAreNoLarger) {
  const std::string data = support::MixedBytes(300000, 7);
  write("in", data);
  std::size_t previous = 0;
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const std::string packed = "l" + std::to_string(level);
    ASSERT_EQ(
        tool("compress -l " + std::to_string(level) + " " + q("in") + " -o " + q(packed)).status,
        0);
    ASSERT_EQ(tool("decompress " + q(packed) + " -o " + q("back") + " -f").status, 0);
    EXPECT_TRUE(read("back") == data);
    const std::size_t size = read(packed).size();
    if (level == 0) {
      EXPECT_GT(size, data.size());  // stored blocks
    }
    // The comparison starts at level 2, against level 1. A level may exceed the one before it by 1
    // percent: had the previous size been 100,050, the integer arithmetic would allow 101,050.
    if (level >= 2) {
      EXPECT_LE(size, previous * 101 / 100);
    }
    previous = size;
  }
}

TEST_F(ToolTest, StandardInputAndOutputArePipes) {
  const std::string data = support::MixedBytes(500000, 3);
  write("in", data);
  for (const char *how : {"", "--one-shot"}) {
    SCOPED_TRACE(how);
    // The shell reports the status of the pipeline's last command, here decompress, so a compress
    // that stopped early has to show as a truncated stream or in the comparison below.
    const ToolRun run = shell(std::string("TOOL compress ") + how + " < " + q("in") +
                              " | TOOL decompress " + how + " - > " + q("back"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read("back") == data);
  }
}

TEST_F(ToolTest, EmptyInputRoundTripsOnBothPaths) {
  write("empty", "");
  for (const char *how : {"", "--one-shot"}) {
    SCOPED_TRACE(how);
    ASSERT_EQ(
        tool(std::string("compress ") + how + " " + q("empty") + " -o " + q("e.z") + " -f").status,
        0);
    // Two header bytes, two for an empty final block and four for the Adler-32 make eight, and
    // both ways of compressing must come to that.
    EXPECT_EQ(read("e.z").size(), 8u);  // the zlib stream of nothing
    for (const char *back : {"", "--one-shot"}) {
      const ToolRun run =
          tool(std::string("decompress ") + back + " " + q("e.z") + " -o " + q("e") + " -f");
      ASSERT_EQ(run.status, 0) << back << ": " << run.err;
      EXPECT_TRUE(exists("e"));
      EXPECT_EQ(read("e"), "");
    }
  }
}

TEST_F(ToolTest, OneShotDecompressTakesTheStatedSize) {
  const std::string data = support::MixedBytes(5000, 9);
  write("in", data);
  ASSERT_EQ(tool("compress " + q("in") + " -o " + q("in.z")).status, 0);
  struct Case {
    int size;
    bool works;
  };
  // The member makes room for size + 1,024 bytes.
  for (const Case &c :
       {Case{5000, true}, Case{5000 - 1024, true}, Case{5000 - 1025, false}, Case{1 << 20, true}}) {
    SCOPED_TRACE(c.size);
    // With out gone, the runs that work need no -f, and a file found after the failing run could
    // only be its own. Given the 1,024 bytes on top, 3,976 leaves room for exactly 5,000 bytes and
    // 3,975 for 4,999, one too few.
    std::filesystem::remove(path("out"));
    const ToolRun run = tool("decompress --one-shot --size " + std::to_string(c.size) + " " +
                             q("in.z") + " -o " + q("out"));
    if (c.works) {
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(read("out") == data);
    } else {
      // Too small a hint is told as that, not as damaged data.
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("more than --size"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("damaged"), std::string::npos) << run.err;
      EXPECT_FALSE(exists("out"));
    }
  }
  EXPECT_NE(tool("decompress --size 10 " + q("in.z")).status, 0);  // needs --one-shot
}

TEST_F(ToolTest, TrailingBytesAfterTheStreamAreAWarning) {
  const std::string data = support::MixedBytes(20000, 4);
  write("in", data);
  ASSERT_EQ(tool("compress " + q("in") + " -o " + q("in.z")).status, 0);
  write("tail.z", read("in.z") + "trailing!");
  for (const char *how : {"", "--one-shot"}) {
    SCOPED_TRACE(how);
    const ToolRun run =
        tool(std::string("decompress ") + how + " " + q("tail.z") + " -o " + q("out") + " -f");
    EXPECT_EQ(run.status, 2);
    // The appended text is nine bytes long, and the message must give that count. Status 2 marks a
    // warning: the output is still written, and is equal to the input.
    EXPECT_NE(run.err.find("9 bytes of trailing data"), std::string::npos) << run.err;
    EXPECT_TRUE(read("out") == data);
  }
}

// ---- interoperation with pigz's zlib format --------------------------------------------

TEST_F(ToolTest, ZlibFormatInteroperatesWithPigz) {
  ZQTX_SKIP_WITHOUT("pigz");
  for (const std::string &name : Corpus()) {
    SCOPED_TRACE(name);
    const std::string original = support::ReadCorpus(name);
    const std::string in = Quote(support::CorpusPath(name));
    // Ours to pigz.
    ASSERT_EQ(tool("compress " + in + " -o " + q("ours.z") + " -f").status, 0);
    // pigz reads standard input here and writes to the captured output, so the result is compared
    // in memory.
    EXPECT_TRUE(support::Run("pigz -dz < " + q("ours.z")).output == original);
    // pigz to ours, on both paths.
    ASSERT_EQ(support::Run("pigz -z -c < " + in + " > " + q("pigz.z")).exitCode, 0);
    for (const char *how : {"", "--one-shot"}) {
      const ToolRun run =
          tool(std::string("decompress ") + how + " " + q("pigz.z") + " -o " + q("back") + " -f");
      ASSERT_EQ(run.status, 0) << how << ": " << run.err;
      EXPECT_TRUE(read("back") == original) << how;
    }
  }
}

TEST_F(ToolTest, OneShotLimitsAndEmptyContent) {
  write("empty", "");
  ASSERT_EQ(tool("compress " + q("empty") + " -o " + q("e.z")).status, 0);
  // A stated size of 0 must be accepted, and the output file must be made although it has no
  // content.
  ToolRun run = tool("decompress --one-shot --size 0 " + q("e.z") + " -o " + q("e"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(exists("e"));
  EXPECT_EQ(read("e"), "");
#if !defined(_WIN32)
  // Refused from its size, before a byte is read.
  ASSERT_EQ(support::Run("truncate -s 3G " + q("huge")).exitCode, 0);
  // truncate sets the length to 3 GiB, 3,221,225,472 bytes, without writing data, so the file is
  // above the limit in the message yet takes almost no time or disk space to make.
  for (const char *command : {"compress --one-shot", "decompress --one-shot"}) {
    run = tool(std::string(command) + " " + q("huge") + " -o " + q("out"));
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_NE(run.err.find("more than the 2147482623"), std::string::npos) << run.err;
    EXPECT_FALSE(exists("out"));
  }
#endif
}

}  // namespace
