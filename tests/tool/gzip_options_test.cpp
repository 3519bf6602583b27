// End-to-end tests of the zlibqtx tool. gzip's and gunzip's options: levels, flags, suffixes, -t,
// -V.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// ---- the habits of gzip users ------------------------------------------------------------

TEST_F(ToolTest, GzipFlagsThatGzipUsersType) {
  // Without gzip the header checks still run; just the unpacking by a second program is left out.
  const bool gzip = support::HaveCommand("gzip");
  const std::string data = support::ReadCorpus("alice29.txt");
  // Byte 8 of the header: 2 for the smallest, 4 for the fastest, 0 otherwise.
  struct Case {
    const char *flags;
    int xfl;
  };
  for (const Case &c : {Case{"-1", 4}, Case{"-9", 2}, Case{"--fast", 4}, Case{"--best", 2},
                        Case{"-6", 0}, Case{"-k -9", 2}, Case{"-9k", 2}, Case{"--level 1", 4},
                        // The last level given wins.
                        Case{"-9 -1", 4}, Case{"--best --fast", 4}, Case{"-1 -9", 2},
                        Case{"-19", 2}, Case{"--fast -k --level 9", 2}}) {
    SCOPED_TRACE(c.flags);
    write("a", data);
    // The tool keeps its input, so a.gz from the round before would still be there and could be
    // taken for this round's result.
    std::filesystem::remove(path("a.gz"));
    const ToolRun run = tool(std::string("gzip ") + c.flags + " " + q("a"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists("a"));
    const std::string gz = read("a.gz");
    // A gzip header alone takes ten bytes, so beyond that size index 8 is certain to exist.
    ASSERT_GT(gz.size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>(gz[8]), c.xfl);
    if (gzip) {
      EXPECT_TRUE(support::Run("gzip -dc " + q("a.gz")).output == data);
    }
  }
}

TEST_F(ToolTest, OptionsAreCheckedBeforeAnyFileIsTouched) {
  write("nums.txt", "1\n2\n3\n");
  // FILE and OUT are placeholders for quoted paths. FILE must occur in each command, since replace
  // throws when find returns npos; OUT is optional. Some commands name the file before the bad
  // option, so acting on it too early would show.
  for (const char *command :
       {"gzip --bogus FILE", "gzip FILE --level 12", "gzip FILE --strategy x", "gzip -S \"\" FILE",
        "decompress --size -1 --one-shot FILE", "compress FILE -o OUT --level 10",
        // Contradictions and levels that gzip has not.
        "gzip -0 FILE", "gzip -10 FILE", "gzip -k --rm FILE", "gzip --rm -k FILE",
        "gunzip -k --rm FILE", "gzip -S a/b FILE", "gzip --rsyncable FILE"}) {
    SCOPED_TRACE(command);
    std::string line = command;
    line.replace(line.find("FILE"), 4, q("nums.txt"));
    if (line.find("OUT") != std::string::npos) line.replace(line.find("OUT"), 3, q("out"));
    const ToolRun run = tool(line);
    EXPECT_EQ(run.status, 1) << run.err;
    // The input is still there, and neither nums.txt.gz nor out has appeared.
    EXPECT_EQ(entries(), std::set<std::string>{"nums.txt"});
  }
}

TEST_F(ToolTest, TestDecompressAndVersion) {
  write("a", support::MixedBytes(50000, 3));
  ASSERT_EQ(tool("gzip " + q("a")).status, 0);
  std::string damaged = read("a.gz");
  // Flips one bit halfway through and keeps the length, so the damage lies in the compressed data,
  // away from the header and the closing checksum.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
  write("bad.gz", damaged);
  std::filesystem::remove(path("a"));
  struct Case {
    const char *command;
    int status;
    std::set<std::string> after;
  };
  // The cases share one folder and run in order. -d stands last because it adds a, which the sets
  // before it do not contain.
  for (const Case &c : {Case{"gzip -t a.gz", 0, {"a.gz", "bad.gz"}},
                        Case{"gunzip --test a.gz", 0, {"a.gz", "bad.gz"}},
                        Case{"gunzip -t bad.gz", 1, {"a.gz", "bad.gz"}},
                        Case{"gzip -d a.gz", 0, {"a", "a.gz", "bad.gz"}}}) {
    SCOPED_TRACE(c.command);
    std::string line = c.command;
    // The last word is the file name: "gzip -t a.gz" splits at index 7 into "gzip -t " and a.gz,
    // which goes back in as a quoted full path.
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
    // ZQTX_VERSION is a string literal joined to its neighbours by the compiler; the line break
    // after it makes sure that nothing follows the version.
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
  // .tgz and .taz turn into .tar instead of being cut off. The last case needs -S, as .pack is a
  // suffix of the user's own.
  for (const Case &c : {Case{"a.gz", "", "a"}, Case{"a.GZ", "", "a"}, Case{"a.tgz", "", "a.tar"},
                        Case{"a.taz", "", "a.tar"}, Case{"a-gz", "", "a"}, Case{"a.z", "", "a"},
                        Case{"a.Z", "", "a"}, Case{"a-z", "", "a"}, Case{"a_z", "", "a"},
                        Case{"a.pack", "-S .pack", "a"}}) {
    SCOPED_TRACE(c.name);
    write("src", "the content");
    // Writing through -c lets the test choose the packed file's name, whatever suffix gzip would
    // have added.
    ASSERT_EQ(tool("gzip -c " + q("src") + " > " + q(c.name)).status, 0);
    const ToolRun run = tool(std::string("gunzip ") + c.options + " " + q(c.name));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read(c.plain), "the content");
    // gzip refuses to compress it again.
    const ToolRun again = tool(std::string("gzip ") + c.options + " " + q(c.name));
    // The packed file is still there, since the tool's gunzip keeps its input. Status 2 marks a
    // warning, not an error.
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("suffix -- unchanged"), std::string::npos) << again.err;
    // Most cases unpack to a, and on file systems that ignore case a.gz and a.GZ are one file, so
    // leftovers would get in the way of the next round.
    std::filesystem::remove(path(c.name));
    std::filesystem::remove(path(c.plain));
  }
  write("a", "own suffix");
  ASSERT_EQ(tool("gzip -S .pack " + q("a")).status, 0);
  EXPECT_TRUE(exists("a.pack"));
}

// The tool under gzip's names: gzip's default of removing the input, and zcat.
TEST_F(ToolTest, UnderGzipsNamesItIsGzip) {
  const std::string data = support::MixedBytes(60000, 5);
  write("a", data);
  const std::string gzip = gzipCommand("gzip"), zcat = gzipCommand("zcat");
  ToolRun run = shell(gzip + " " + q("a"));
  ASSERT_EQ(run.status, 0) << run.err;
  // Under its gzip name the tool has removed a; the -k given to gunzip below is what keeps a.gz
  // there.
  EXPECT_EQ(entries(), std::set<std::string>{"a.gz"});
  run = shell(zcat + " " + q("a.gz") + " > " + q("out"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read("out") == data);
  run = shell(gzipCommand("gunzip") + " -k " + q("a.gz"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(entries(), (std::set<std::string>{"a", "a.gz", "out"}));
  // As zlibqtx gzip, the input stays.
  std::filesystem::remove(path("a.gz"));
  ASSERT_EQ(tool("gzip " + q("a")).status, 0);
  EXPECT_EQ(entries(), (std::set<std::string>{"a", "a.gz", "out"}));
}

TEST_F(ToolTest, ListVerboseAndTestOfTheToolsOwnFiles) {
  write("a", support::ReadCorpus("alice29.txt"));
  write("b", "");
  // Standard error is text on Windows: its lines end in CR LF there.
  const auto tool = [this](const std::string &arguments) {
    // The qualified name reaches the fixture's method, as plain tool here means the lambda being
    // defined.
    ToolRun run = ToolTest::tool(arguments);
    run.err.erase(std::remove(run.err.begin(), run.err.end(), '\r'), run.err.end());
    return run;
  };
  ToolRun run = tool("gzip -kv " + q("a") + " " + q("b"));
  ASSERT_EQ(run.status, 0) << run.err;
  // A find result of 0 means that the text starts with this, so nothing may be printed before the
  // first file's line.
  EXPECT_EQ(run.err.find(path("a") + ":\t"), 0u) << run.err;
  EXPECT_NE(run.err.find("% -- created " + path("a.gz") + "\n"), std::string::npos) << run.err;
  // b is empty, so there is no size to divide by; the ratio is shown as 0.0%.
  EXPECT_NE(run.err.find(path("b") + ":\t  0.0% -- created " + path("b.gz") + "\n"),
            std::string::npos)
      << run.err;
  run = tool("gzip -lv " + q("a.gz") + " " + q("b.gz"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The first eight characters are the checksum in hex, taken from the tool's own crc32 command to
  // compare with the listing's crc column.
  const std::string crc = tool("crc32 " + q("a")).out.substr(0, 8);
  const std::string size = std::to_string(read("a.gz").size());
  const std::string content = std::to_string(read("a").size());
  EXPECT_EQ(run.out.find("method  crc     date  time           compressed        uncompressed  "
                         "ratio uncompressed_name\ndefla " +
                         crc + " "),
            0u)
      << run.out;
  // Both sizes are right-aligned in 19 columns: a six-digit number gets 13 spaces before it.
  EXPECT_NE(run.out.find(std::string(19 - size.size(), ' ') + size + " " +
                         std::string(19 - content.size(), ' ') + content + " "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("% " + path("a") + "\n"), std::string::npos) << run.out;
  // The totals line comes from listing two files at once.
  EXPECT_NE(run.out.find("% (totals)\n"), std::string::npos) << run.out;
  run = tool("gunzip -tv " + q("a.gz"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, path("a.gz") + ":\t OK\n");
  // The cut leaves the header intact and ends the data early, so reading the header alone would
  // not notice it.
  write("bad.gz", read("a.gz").substr(0, 1000));
  EXPECT_EQ(tool("gzip -l " + q("bad.gz")).status, 1);  // read whole, as gzip does
}

TEST_F(ToolTest, RecursiveAndStoredNameOnEveryTarget) {
  std::filesystem::create_directories(path("d/sub"));
  write("d/x", "one one one");
  write("d/sub/y", support::MixedBytes(20000, 2));
  ToolRun run = tool("gzip -r --rm " + q("d"));
  ASSERT_EQ(run.status, 0) << run.err;
  // tree lists folders as well as files, hence "sub" beside its content.
  EXPECT_EQ(tree("d"), (std::set<std::string>{"sub", "sub/y.gz", "x.gz"}));
  run = tool("gzip -r " + q("d"));  // what has the suffix already is passed over in silence
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  run = tool("gunzip -r --rm " + q("d"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tree("d"), (std::set<std::string>{"sub", "sub/y", "x"}));
  EXPECT_EQ(read("d/x"), "one one one");
  // A header that stores a name and a time, as gzip's do: the class's file with the
  // name field put in.
  ASSERT_EQ(tool("gzip -c " + q("d/x") + " > " + q("plain.gz")).status, 0);
  std::string named = read("plain.gz");
  // Bit 3 of the flag byte says that a stored name follows the header.
  named[3] = static_cast<char>(named[3] | 8);
  const std::uint32_t when = 1620284889;
  // The time sits in bytes 4 to 7, lowest byte first: 1620284889 is 0x609395D9 and is written as
  // D9 95 93 60.
  for (int i = 0; i < 4; ++i) named[4 + i] = static_cast<char>(when >> (8 * i) & 0xff);
  // The name goes right after the ten fixed bytes, which holds as long as plain.gz has no extra
  // field, since that would come first. Appending '\0' as a character keeps the closing zero,
  // which a string literal would lose on conversion.
  named.insert(10, std::string("../stored.txt") + '\0');
  write("renamed.gz", named);
  run = tool("gunzip -N " + q("renamed.gz"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The stored "../" is dropped: the file lands beside renamed.gz, not in the folder above.
  EXPECT_EQ(read("stored.txt"), "one one one");
  EXPECT_FALSE(exists("renamed"));
  const auto mtime = std::filesystem::last_write_time(std::filesystem::u8path(path("stored.txt")));
  const auto plainTime =
      std::filesystem::last_write_time(std::filesystem::u8path(path("plain.gz")));
  // The epoch of file_time_type is unspecified in C++17, so the time is compared with that of a
  // file made in this run, not with 1620284889.
  EXPECT_NE(mtime, plainTime);
  run = tool("gzip -lN " + q("renamed.gz"));
  // The listing, too, shows the stored name without its folder part.
  EXPECT_NE(run.out.find("% stored.txt\n"), std::string::npos) << run.out;
}

}  // namespace
