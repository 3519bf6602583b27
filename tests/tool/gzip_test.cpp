// End-to-end tests of the zlibqtx tool. gzip and gunzip on files: what they write, what they read,
// what they warn of.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// ---- gzip / gunzip --------------------------------------------------------------------

TEST_F(ToolTest, GzipWritesFileDotGzThatGzipAcceptsAndKeepsTheInput) {
  // Outside gzip(1) judges the result, so a fault shared by the tool's own packer and unpacker
  // cannot hide here.
  ZQTX_SKIP_WITHOUT("gzip");
  for (const std::string &name : Corpus()) {
    SCOPED_TRACE(name);
    const std::string original = support::ReadCorpus(name);
    write(name, original);
    const ToolRun run = tool("gzip " + q(name));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists(name));
    ASSERT_TRUE(exists(name + ".gz"));
    // The -t run checks the stream's structure and checksum. Comparing the unpacked bytes then
    // rules out a valid stream of the wrong data.
    EXPECT_EQ(support::Run("gzip -t " + q(name + ".gz")).exitCode, 0);
    EXPECT_TRUE(support::Run("gzip -dc " + q(name + ".gz")).output == original);
  }
}

TEST_F(ToolTest, GunzipReadsWhatGzipWroteByteForByte) {
  ZQTX_SKIP_WITHOUT("gzip");
  for (const std::string &name : Corpus()) {
    SCOPED_TRACE(name);
    const std::string original = support::ReadCorpus(name);
    // Written through -c and a redirect, so the plain file never enters the test folder and the
    // read below can only see what gunzip made.
    ASSERT_EQ(support::Run("gzip -9c " + Quote(support::CorpusPath(name)) + " > " + q(name + ".gz"))
                  .exitCode,
              0);
    const ToolRun run = tool("gunzip " + q(name + ".gz"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read(name) == original);
    EXPECT_TRUE(exists(name + ".gz"));
  }
}

// Packs one text under each option. Sizes are kept only where their order is predictable; were the
// options ignored, all three would be equal and the comparisons would fail.
TEST_F(ToolTest, GzipLevelsAndStrategiesReachTheFile) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::ReadCorpus("alice29.txt");
  write("a", data);
  std::size_t stored = 0, best = 0, huffman = 0;
  struct Case {
    const char *options;
    std::size_t *size;
  };
  for (const Case &c : {Case{"--level 0", &stored}, Case{"--level 9", &best},
                        Case{"--strategy huffman", &huffman}, Case{"--strategy filtered", nullptr},
                        Case{"--strategy rle", nullptr}, Case{"--strategy fixed", nullptr}}) {
    SCOPED_TRACE(c.options);
    // From the second case on, a.gz of the previous round is still there, hence -f.
    ASSERT_EQ(tool(std::string("gzip -f ") + c.options + " " + q("a")).status, 0);
    EXPECT_TRUE(support::Run("gzip -dc " + q("a.gz")).output == data);
    if (c.size != nullptr) *c.size = read("a.gz").size();
  }
  // Stored blocks save nothing, so header, block headers and trailer make the file larger than its
  // input. Huffman coding alone finds no repeated strings: it shrinks the text, but less than
  // level 9.
  EXPECT_GT(stored, data.size());
  EXPECT_LT(best, huffman);
  EXPECT_LT(huffman, data.size());
  // A strategy name that is not known has to be an error, not a silent fall back to the default.
  EXPECT_NE(tool("gzip --strategy fast " + q("a")).status, 0);
}

TEST_F(ToolTest, GzipToStandardOutputAndFromStandardInput) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::MixedBytes(400000, 11);
  write("in", data);
  ToolRun run = tool("gzip -c " + q("in") + " > " + q("c.gz"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The exact set shows that no in.gz was made beside the input; c.gz comes from the redirect.
  EXPECT_EQ(entries(), (std::set<std::string>{"in", "c.gz"}));
  EXPECT_TRUE(support::Run("gzip -dc " + q("c.gz")).output == data);

  // Neither command names a file, so both ends of the pipe go through standard input and output.
  run = shell("TOOL gzip < " + q("in") + " | TOOL gunzip > " + q("back"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read("back") == data);

  run = tool("gunzip -c " + q("c.gz") + " > " + q("back2"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read("back2") == data);
  EXPECT_TRUE(exists("c.gz"));
}

TEST_F(ToolTest, SeveralFilesToStandardOutputAreMembersOfOneGzipStream) {
  write("a", support::MixedBytes(70000, 1));
  write("b", support::MixedBytes(90000, 2));
  ToolRun run = tool("gzip -c " + q("a") + " " + q("b") + " > " + q("ab.gz"));
  ASSERT_EQ(run.status, 0) << run.err;
  run = tool("gunzip -c " + q("ab.gz") + " > " + q("ab"));
  ASSERT_EQ(run.status, 0) << run.err;
  // A reader that stopped at the end of the first member would give 70000 bytes here instead of
  // 160000.
  EXPECT_TRUE(read("ab") == read("a") + read("b"));
  // Only this cross-check needs gzip(1), so the rest of the test runs without it.
  if (support::HaveCommand("gzip")) {
    EXPECT_TRUE(support::Run("gzip -dc " + q("ab.gz")).output == read("a") + read("b"));
  }
}

TEST_F(ToolTest, GzipRemovesTheInputOnlyWithRm) {
  write("a", "some text some text some text");
  ASSERT_EQ(tool("gzip --rm " + q("a")).status, 0);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.gz"}));
  // The plain file is gone by now, so the text read at the end must have come out of a.gz.
  ASSERT_EQ(tool("gunzip --rm " + q("a.gz")).status, 0);
  EXPECT_EQ(entries(), (std::set<std::string>{"a"}));
  EXPECT_EQ(read("a"), "some text some text some text");
}

TEST_F(ToolTest, GzipGoesOnAfterAFileThatFails) {
  write("a", "first");
  write("c", "third");
  write("d.gz", "already");
  // The missing file stands before c and d.gz: c.gz proves that the run went on, and status 1 has
  // to outlast the files that follow.
  const ToolRun run = tool("gzip " + q("a") + " " + q("missing") + " " + q("c") + " " + q("d.gz"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("missing"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("already has .gz suffix"), std::string::npos) << run.err;
  // No d.gz.gz: a file that already has the suffix is passed over and left in place.
  EXPECT_EQ(entries(), (std::set<std::string>{"a", "a.gz", "c", "c.gz", "d.gz"}));
}

TEST_F(ToolTest, GunzipNeedsAKnownSuffix) {
  write("plain", "x");
  const ToolRun run = tool("gunzip " + q("plain"));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unknown suffix"), std::string::npos) << run.err;
  EXPECT_EQ(entries(), (std::set<std::string>{"plain"}));
}

TEST_F(ToolTest, GunzipWarnsOfBytesAfterTheLastMember) {
  write("a", support::MixedBytes(40000, 1));
  write("b", support::MixedBytes(30000, 2));
  ASSERT_EQ(tool("gzip -c " + q("a") + " > " + q("a.gz")).status, 0);
  ASSERT_EQ(tool("gzip -c " + q("b") + " > " + q("b.gz")).status, 0);
  const std::string a = read("a.gz"), b = read("b.gz");
  struct Case {
    const char *name;
    std::string file;
    std::string content;
    int status;
  };
  const std::string both = read("a") + read("b");
  // Status 2 goes with any bytes after the last member, zero padding included, yet all the members
  // before them must still be written in full. With two members and an "x", the output is 70000
  // bytes.
  for (const Case &c : {Case{"one member", a, read("a"), 0}, Case{"two members", a + b, both, 0},
                        Case{"garbage after one", a + "garbage", read("a"), 2},
                        Case{"garbage after two", a + b + "x", both, 2},
                        Case{"zeros after one", a + std::string(512, '\0'), read("a"), 2}}) {
    // The same bytes arrive as a named file, as a redirected file and through a pipe; the outcome
    // must not depend on which.
    for (const char *how : {"FILE", "< FILE", "cat FILE |"}) {
#if defined(_WIN32)
      if (how[0] == 'c') continue;  // no cat(1)
#endif
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      write("in.gz", c.file);
      std::string line = how;
      line.replace(line.find("FILE"), 4, q("in.gz"));
      // "cat FILE |" has to stand before the tool, so that line goes through the shell; the other
      // two forms simply follow the arguments of gunzip -c.
      const ToolRun run = line.rfind("cat", 0) == 0 ? shell(line + " TOOL gunzip -c > " + q("out"))
                                                    : tool("gunzip -c " + line + " > " + q("out"));
      EXPECT_EQ(run.status, c.status) << run.err;
      // Compares two truths, so a warning on a clean file fails just as a missing warning does.
      EXPECT_EQ(run.err.find("trailing garbage ignored") != std::string::npos, c.status == 2)
          << run.err;
      EXPECT_TRUE(read("out") == c.content);
    }
  }
}

TEST_F(ToolTest, GunzipOfAPipeThatIsNotGzip) {
  // Plain text, nothing at all, half of the gzip magic number, and the whole of it with the header
  // cut off. The lengths 10, 0, 1 and 2 differ, so the size in the trace tells the cases apart.
  for (const std::string &bytes :
       {std::string("plain text"), std::string(""), std::string("\x1f"), std::string("\x1f\x8b")}) {
    SCOPED_TRACE(bytes.size());
    write("in", bytes);
    const ToolRun run = shell("cat " + q("in") + " | TOOL gunzip > " + q("out"));
    EXPECT_EQ(run.status, 1) << run.err;
    // The shell creates the output file before the tool starts, so it exists even on failure and
    // must stay empty.
    EXPECT_EQ(read("out"), "");
  }
}

}  // namespace
