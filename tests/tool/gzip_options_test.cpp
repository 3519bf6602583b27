// End-to-end tests of the zlibqtx tool. gzip's and gunzip's options: levels, flags, suffixes, -t,
// -V.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// ---- the habits of gzip users ------------------------------------------------------------

TEST_F(ToolTest, GzipFlagsThatGzipUsersType) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::ReadCorpus("alice29.txt");
  // Byte 8 of the header: 2 for the smallest, 4 for the fastest, 0 otherwise.
  struct Case {
    const char *flags;
    int xfl;
  };
  for (const Case &c : {Case{"-1", 4}, Case{"-9", 2}, Case{"--fast", 4}, Case{"--best", 2},
                        Case{"-6", 0}, Case{"-k -9", 2}, Case{"-9k", 2}, Case{"--level 1", 4}}) {
    SCOPED_TRACE(c.flags);
    write("a", data);
    std::filesystem::remove(path("a.gz"));
    const ToolRun run = tool(std::string("gzip ") + c.flags + " " + q("a"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists("a"));
    const std::string gz = read("a.gz");
    ASSERT_GT(gz.size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>(gz[8]), c.xfl);
    EXPECT_TRUE(support::Run("gzip -dc " + q("a.gz")).output == data);
  }
}

TEST_F(ToolTest, OptionsAreCheckedBeforeAnyFileIsTouched) {
  write("nums.txt", "1\n2\n3\n");
  for (const char *command :
       {"gzip --bogus FILE", "gzip FILE --level 12", "gzip FILE --strategy x", "gzip -S \"\" FILE",
        "decompress --size -1 --one-shot FILE", "compress FILE -o OUT --level 10"}) {
    SCOPED_TRACE(command);
    std::string line = command;
    line.replace(line.find("FILE"), 4, q("nums.txt"));
    if (line.find("OUT") != std::string::npos) line.replace(line.find("OUT"), 3, q("out"));
    const ToolRun run = tool(line);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(entries(), std::set<std::string>{"nums.txt"});
  }
}

TEST_F(ToolTest, TestDecompressAndVersion) {
  write("a", support::MixedBytes(50000, 3));
  ASSERT_EQ(tool("gzip " + q("a")).status, 0);
  std::string damaged = read("a.gz");
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
  write("bad.gz", damaged);
  std::filesystem::remove(path("a"));
  struct Case {
    const char *command;
    int status;
    std::set<std::string> after;
  };
  for (const Case &c : {Case{"gzip -t a.gz", 0, {"a.gz", "bad.gz"}},
                        Case{"gunzip --test a.gz", 0, {"a.gz", "bad.gz"}},
                        Case{"gunzip -t bad.gz", 1, {"a.gz", "bad.gz"}},
                        Case{"gzip -d a.gz", 0, {"a", "a.gz", "bad.gz"}}}) {
    SCOPED_TRACE(c.command);
    std::string line = c.command;
    const std::size_t at = line.rfind(' ');
    line = line.substr(0, at + 1) + q(line.substr(at + 1));
    const ToolRun run = tool(line);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries(), c.after);
  }
  EXPECT_TRUE(read("a") == support::MixedBytes(50000, 3));
  for (const char *command : {"-V", "--version", "gzip -V"}) {
    const ToolRun run = tool(command);
    EXPECT_EQ(run.status, 0) << command;
    for (const char *part : {"zlibqtx " ZQTX_VERSION "\n", "plug-in ", "zlib 1."}) {
      EXPECT_NE(run.out.find(part), std::string::npos) << command << ": " << run.out;
    }
  }
}

TEST_F(ToolTest, GunzipTakesTheSuffixesGzipTakes) {
  struct Case {
    const char *name;
    const char *options;
    const char *plain;
  };
  for (const Case &c : {Case{"a.gz", "", "a"}, Case{"a.GZ", "", "a"}, Case{"a.tgz", "", "a.tar"},
                        Case{"a.taz", "", "a.tar"}, Case{"a-gz", "", "a"}, Case{"a.z", "", "a"},
                        Case{"a.Z", "", "a"}, Case{"a-z", "", "a"}, Case{"a_z", "", "a"},
                        Case{"a.pack", "-S .pack", "a"}}) {
    SCOPED_TRACE(c.name);
    write("src", "the content");
    ASSERT_EQ(tool("gzip -c " + q("src") + " > " + q(c.name)).status, 0);
    const ToolRun run = tool(std::string("gunzip ") + c.options + " " + q(c.name));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read(c.plain), "the content");
    // gzip refuses to compress it again.
    const ToolRun again = tool(std::string("gzip ") + c.options + " " + q(c.name));
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("suffix -- unchanged"), std::string::npos) << again.err;
    std::filesystem::remove(path(c.name));
    std::filesystem::remove(path(c.plain));
  }
  write("a", "own suffix");
  ASSERT_EQ(tool("gzip -S .pack " + q("a")).status, 0);
  EXPECT_TRUE(exists("a.pack"));
}

}  // namespace
