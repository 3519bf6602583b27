// End-to-end tests of the zlibqtx command-line tool: each runs the built executable
// on temporary files, and checks its output, its exit status, the files it leaves
// behind, and that what it writes interoperates with gzip(1) and pigz(1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace {

using support::Quote;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class ToolTest : public ::testing::Test {
 protected:
  std::string path(const std::string &name) const { return dir_.file(name); }
  std::string q(const std::string &name) const { return Quote(path(name)); }

  // Runs the tool with `arguments` (already quoted where needed; may redirect its
  // standard input), capturing standard output and standard error apart.
  ToolRun tool(const std::string &arguments) {
    const std::string err = path(".stderr");
    std::string command = Quote(ZQTX_TOOL_PATH) + " " + arguments + " 2>" + Quote(err);
    return finish(command, err);
  }
  // Runs a whole shell command line; TOOL in it stands for the tool.
  ToolRun shell(std::string command) {
    const std::string err = path(".stderr");
    for (std::size_t at; (at = command.find("TOOL")) != std::string::npos;) {
      command.replace(at, 4, Quote(ZQTX_TOOL_PATH));
    }
#if defined(_WIN32)
    // cmd.exe has no grouping that keeps the quotes intact: the last command's
    // standard error is the one captured.
    return finish(command + " 2>" + Quote(err), err);
#else
    return finish("( " + command + " ) 2>" + Quote(err), err);
#endif
  }

  void write(const std::string &name, const std::string &bytes) {
    support::WriteFile(path(name), bytes);
  }
  std::string read(const std::string &name) const { return support::ReadFile(path(name)); }
  bool exists(const std::string &name) const { return support::FileExists(path(name)); }

  // The names in the folder, leaving out the captured standard error.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != ".stderr") names.insert(name);
    }
    return names;
  }

 private:
  ToolRun finish(std::string command, const std::string &err) {
#if defined(_WIN32)
    // cmd.exe drops the outer quotes of a line that starts with one.
    command = "\"" + command + "\"";
#endif
    const support::CommandResult result = support::Run(command);
    ToolRun run;
    run.status = result.exitCode;
    run.out = result.output;
    if (support::FileExists(err)) run.err = support::ReadFile(err);
    return run;
  }

  support::TempDir dir_;
};

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// The text files and the binary ones of the corpus, small and large.
std::vector<std::string> Corpus() { return support::CorpusFiles(); }

// ---- info -------------------------------------------------------------------------

TEST_F(ToolTest, InfoShowsClassesInRegistrationOrderAndEveryDeclaration) {
  const ToolRun run = tool("info");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string &out = run.out;
  const std::size_t compress = out.find("\nZLibCompressQTX\n");
  const std::size_t gzip = out.find("\nGZipFileQTX\n");
  const std::size_t decompress = out.find("\nZLibDecompressQTX\n");
  const std::size_t globals = out.find("Global methods");
  ASSERT_NE(compress, std::string::npos) << out;
  ASSERT_NE(gzip, std::string::npos) << out;
  ASSERT_NE(decompress, std::string::npos) << out;
  ASSERT_NE(globals, std::string::npos) << out;
  EXPECT_LT(compress, gzip);
  EXPECT_LT(gzip, decompress);
  EXPECT_LT(decompress, globals);
  // Every declaration the plug-in registers.
  std::vector<std::string> texts = support::registered::GlobalMethods();
  for (const support::registered::Class *c : support::registered::Classes()) {
    texts.insert(texts.end(), c->methods.begin(), c->methods.end());
  }
  texts.push_back("Interface version: 9");
  texts.push_back(
      "RegisterPluginVersion, PluginRegisterClass, REALGetRBVersion, PluginRegisterMethod");
  for (const std::string &text : texts) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  EXPECT_NE(out.find("Lasterror      Integer  field at offset 4"), std::string::npos) << out;
  EXPECT_NE(out.find("Position       Integer  getter and setter"), std::string::npos) << out;
}

TEST_F(ToolTest, InfoShowsTheOldHostCopyOnlyBelowVersion5_9) {
  struct Case {
    const char *version;
    bool copies;
  };
  for (const Case &c : {Case{"5.8", true}, Case{"none", true}, Case{"0", true}, Case{"5.9", false},
                        Case{"2023", false}, Case{"nan", false}}) {
    const ToolRun run = tool(std::string("info --host-version ") + c.version);
    ASSERT_EQ(run.status, 0) << c.version << ": " << run.err;
    std::size_t copies = 0;
    for (std::size_t at = 0;
         (at = run.out.find("copy made for a host below 5.9", at)) != std::string::npos; ++at) {
      ++copies;
    }
    EXPECT_EQ(copies, c.copies ? 3u : 0u) << c.version << "\n" << run.out;
  }
}

TEST_F(ToolTest, InfoRefusesAVersionThatIsNotANumber) {
  const ToolRun run = tool("info --host-version five");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("--host-version"), std::string::npos) << run.err;
}

// ---- compress / decompress ----------------------------------------------------------

TEST_F(ToolTest, CompressAndDecompressRoundTripEveryCorpusFileOnEveryPath) {
  // Streaming and one-shot, each read back by both decompressors.
  for (const std::string &name : Corpus()) {
    SCOPED_TRACE(name);
    const std::string original = support::ReadCorpus(name);
    const std::string in = Quote(support::CorpusPath(name));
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
    EXPECT_NE(run.err.find("9 bytes of trailing data"), std::string::npos) << run.err;
    EXPECT_TRUE(read("out") == data);
  }
}

// ---- gzip / gunzip --------------------------------------------------------------------

TEST_F(ToolTest, GzipWritesFileDotGzThatGzipAcceptsAndKeepsTheInput) {
  ZQTX_SKIP_WITHOUT("gzip");
  for (const std::string &name : Corpus()) {
    SCOPED_TRACE(name);
    const std::string original = support::ReadCorpus(name);
    write(name, original);
    const ToolRun run = tool("gzip " + q(name));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists(name));
    ASSERT_TRUE(exists(name + ".gz"));
    EXPECT_EQ(support::Run("gzip -t " + q(name + ".gz")).exitCode, 0);
    EXPECT_TRUE(support::Run("gzip -dc " + q(name + ".gz")).output == original);
  }
}

TEST_F(ToolTest, GunzipReadsWhatGzipWroteByteForByte) {
  ZQTX_SKIP_WITHOUT("gzip");
  for (const std::string &name : Corpus()) {
    SCOPED_TRACE(name);
    const std::string original = support::ReadCorpus(name);
    ASSERT_EQ(support::Run("gzip -9c " + Quote(support::CorpusPath(name)) + " > " + q(name + ".gz"))
                  .exitCode,
              0);
    const ToolRun run = tool("gunzip " + q(name + ".gz"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read(name) == original);
    EXPECT_TRUE(exists(name + ".gz"));
  }
}

TEST_F(ToolTest, GzipLevelsAndStrategiesReachTheFile) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::ReadCorpus("alice29.txt");
  write("a", data);
  std::size_t stored = 0, best = 0, huffman = 0;
  struct Case {
    const char *options;
    std::size_t *size;
  };
  for (const Case &c : {Case{"-l 0", &stored}, Case{"-l 9", &best},
                        Case{"--strategy huffman", &huffman}, Case{"--strategy filtered", nullptr},
                        Case{"--strategy rle", nullptr}, Case{"--strategy fixed", nullptr}}) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(tool(std::string("gzip -f ") + c.options + " " + q("a")).status, 0);
    EXPECT_TRUE(support::Run("gzip -dc " + q("a.gz")).output == data);
    if (c.size != nullptr) *c.size = read("a.gz").size();
  }
  EXPECT_GT(stored, data.size());
  EXPECT_LT(best, huffman);
  EXPECT_LT(huffman, data.size());
  EXPECT_NE(tool("gzip --strategy fast " + q("a")).status, 0);
}

TEST_F(ToolTest, GzipToStandardOutputAndFromStandardInput) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::MixedBytes(400000, 11);
  write("in", data);
  ToolRun run = tool("gzip -c " + q("in") + " > " + q("c.gz"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(entries(), (std::set<std::string>{"in", "c.gz"}));
  EXPECT_TRUE(support::Run("gzip -dc " + q("c.gz")).output == data);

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
  EXPECT_TRUE(read("ab") == read("a") + read("b"));
  if (support::HaveCommand("gzip")) {
    EXPECT_TRUE(support::Run("gzip -dc " + q("ab.gz")).output == read("a") + read("b"));
  }
}

TEST_F(ToolTest, GzipRemovesTheInputOnlyWithRm) {
  write("a", "some text some text some text");
  ASSERT_EQ(tool("gzip --rm " + q("a")).status, 0);
  EXPECT_EQ(entries(), (std::set<std::string>{"a.gz"}));
  ASSERT_EQ(tool("gunzip --rm " + q("a.gz")).status, 0);
  EXPECT_EQ(entries(), (std::set<std::string>{"a"}));
  EXPECT_EQ(read("a"), "some text some text some text");
}

TEST_F(ToolTest, GzipGoesOnAfterAFileThatFails) {
  write("a", "first");
  write("c", "third");
  write("d.gz", "already");
  const ToolRun run = tool("gzip " + q("a") + " " + q("missing") + " " + q("c") + " " + q("d.gz"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("missing"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("already has .gz suffix"), std::string::npos) << run.err;
  EXPECT_EQ(entries(), (std::set<std::string>{"a", "a.gz", "c", "c.gz", "d.gz"}));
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

// ---- checksums ----------------------------------------------------------------------------

TEST_F(ToolTest, ChecksumsOfKnownVectors) {
  write("digits", "123456789");
  write("empty", "");
  struct Case {
    const char *command;
    const char *file;
    const char *value;
  };
  for (const Case &c : {Case{"crc32", "digits", "cbf43926"}, Case{"adler32", "digits", "091e01de"},
                        Case{"crc32", "empty", "00000000"}, Case{"adler32", "empty", "00000001"}}) {
    SCOPED_TRACE(std::string(c.command) + " " + c.file);
    const ToolRun run = tool(std::string(c.command) + " " + q(c.file));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.value) + "  " + path(c.file) + "\n");
  }
  const ToolRun run = tool("crc32 < " + q("digits"));
  EXPECT_EQ(run.out, "cbf43926  -\n");
}

TEST_F(ToolTest, ChecksumsMatchTheTrailersThatGzipAndPigzWrite) {
  ZQTX_SKIP_WITHOUT("gzip");
  ZQTX_SKIP_WITHOUT("pigz");
  // Larger than the tool's 1 MiB block, so the chaining across blocks counts.
  for (const std::string &name :
       {std::string("bible.txt"), std::string("kennedy.xls"), std::string("sum")}) {
    SCOPED_TRACE(name);
    const std::string in = Quote(support::CorpusPath(name));
    const std::string gz = support::Run("gzip -c < " + in).output;
    const std::string z = support::Run("pigz -z -c < " + in).output;
    ASSERT_GE(gz.size(), 8u);
    ASSERT_GE(z.size(), 4u);
    auto byte = [](const std::string &s, std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
    };
    const std::size_t g = gz.size() - 8;  // CRC-32, least significant byte first
    const std::uint32_t crc =
        byte(gz, g) | byte(gz, g + 1) << 8 | byte(gz, g + 2) << 16 | byte(gz, g + 3) << 24;
    const std::size_t a = z.size() - 4;  // Adler-32, most significant byte first
    const std::uint32_t adler =
        byte(z, a) << 24 | byte(z, a + 1) << 16 | byte(z, a + 2) << 8 | byte(z, a + 3);
    EXPECT_EQ(tool("crc32 " + in).out.substr(0, 8), Hex32(crc));
    EXPECT_EQ(tool("adler32 " + in).out.substr(0, 8), Hex32(adler));
  }
}

TEST_F(ToolTest, ChecksumOfSeveralFilesGoesOnPastAMissingOne) {
  write("a", "abc");
  const ToolRun run = tool("crc32 " + q("a") + " " + q("missing") + " " + q("a"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "352441c2  " + path("a") + "\n352441c2  " + path("a") + "\n");
  EXPECT_NE(run.err.find(path("missing")), std::string::npos) << run.err;
}

// ---- errors ---------------------------------------------------------------------------

// Each case makes its input, runs one command, and expects status 1, a message
// naming the fault, and no output file, partial or whole, left behind.
TEST_F(ToolTest, FailuresAreReportedAndLeaveNoOutputBehind) {
  const std::string data = support::MixedBytes(300000, 5);
  write("data", data);
  ASSERT_EQ(tool("compress " + q("data") + " -o " + q("good.z")).status, 0);
  const std::string z = read("good.z");
  std::string damaged = z;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  std::string badCheck = z;
  badCheck[badCheck.size() - 1] = static_cast<char>(badCheck[badCheck.size() - 1] ^ 1);
  ASSERT_EQ(tool("gzip -c " + q("data") + " > " + q("good.gz")).status, 0);
  const std::string gz = read("good.gz");
  std::string gzDamaged = gz;
  gzDamaged[gzDamaged.size() / 2] = static_cast<char>(gzDamaged[gzDamaged.size() / 2] ^ 0x55);

  struct Case {
    const char *name;
    std::string input;    // written to in.z / in.gz / in
    std::string command;  // the subcommand and its options; IN and OUT are filled in
    const char *message;
    const char *output;  // the file that must not appear
  };
  const std::vector<Case> cases = {
      {"missing input", "", "compress MISSING -o OUT", "No such file", "out"},
      {"truncated zlib", z.substr(0, z.size() / 2), "decompress IN -o OUT", "truncated", "out"},
      {"truncated zlib, one shot", z.substr(0, z.size() / 2), "decompress --one-shot IN -o OUT",
       "truncated", "out"},
      {"truncated trailer", z.substr(0, z.size() - 2), "decompress IN -o OUT", "truncated", "out"},
      {"damaged zlib", damaged, "decompress IN -o OUT", "invalid compressed data", "out"},
      {"wrong check value", badCheck, "decompress IN -o OUT", "incorrect data check", "out"},
      {"gzip data to the zlib decompressor", gz, "decompress IN -o OUT", "incorrect header check",
       "out"},
      {"not compressed at all", "plain text", "decompress --one-shot IN -o OUT",
       "invalid compressed data", "out"},
      {"truncated gzip", gz.substr(0, gz.size() / 2), "gunzip IN", "unexpected end of file", "in"},
      {"gzip cut before its trailer", gz.substr(0, gz.size() - 4), "gunzip IN",
       "unexpected end of file", "in"},
      {"damaged gzip", gzDamaged, "gunzip IN", "invalid compressed data", "in"},
      {"not gzip", "plain text", "gunzip IN", "not in gzip format", "in"},
      {"empty gzip", "", "gunzip IN", "unexpected end of file", "in"},
      {"level out of range", data, "compress -l 10 IN -o OUT", "-l", "out"},
      {"gzip level out of range", data, "gzip -l 12 IN", "-l", "in.gz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool isGzip = c.command.rfind("gunzip", 0) == 0;
    const std::string in = isGzip ? "in.gz" : (c.command.rfind("gzip", 0) == 0 ? "in" : "in.z");
    write(in, c.input);
    std::string command = c.command;
    auto fill = [&](const std::string &word, const std::string &with) {
      const std::size_t at = command.find(word);
      if (at != std::string::npos) command.replace(at, word.size(), with);
    };
    fill("MISSING", q("missing"));
    fill("IN", q(in));
    fill("OUT", q("out"));
    const std::set<std::string> before = entries();
    const ToolRun run = tool(command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(exists(c.output));
    EXPECT_EQ(entries(), before);
    std::filesystem::remove(path(in));
  }
}

TEST_F(ToolTest, AnExistingOutputIsKeptUnlessForced) {
  write("in", "new content new content");
  write("out", "old");
  write("in.gz", "old gz");
  struct Case {
    std::string command;
    std::string target;
  };
  for (const Case &c :
       {Case{"compress " + q("in") + " -o " + q("out"), "out"}, Case{"gzip " + q("in"), "in.gz"}}) {
    SCOPED_TRACE(c.command);
    const std::string old = read(c.target);
    ToolRun run = tool(c.command);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
    EXPECT_EQ(read(c.target), old);
    run = tool(c.command + " -f");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(read(c.target), old);
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"in", "out", "in.gz"}));
}

TEST_F(ToolTest, AnInterruptedRunLeavesNoPartialFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs kill(1)";
#else
  // The input stalls, so the tool is still writing when the signal comes: the
  // signal is sent once its partial file beside the output has appeared (gzip -c
  // makes none). $! is the tool, the last command of the pipeline. TERM: a shell
  // without job control starts background commands with INT ignored, and the tool
  // leaves an ignored signal ignored.
  const std::string folder = Quote(path(""));
  for (const char *command : {"compress -o OUT", "gzip -c > OUT"}) {
    SCOPED_TRACE(command);
    std::string line = command;
    line.replace(line.find("OUT"), 3, q("out"));
    const ToolRun run =
        shell("(head -c 300000 /dev/zero; sleep 3) | TMPDIR=" + folder + " TOOL " + line +
              " & for i in $(seq 100); do ls -A " + folder +
              " | grep -q zqtx && break; sleep 0.05; done; kill -TERM $!; wait $!; "
              "echo status $?");
    EXPECT_NE(run.out.find("status 143"), std::string::npos) << run.out << run.err;
    std::set<std::string> left = entries();
    left.erase("out");  // made by the shell for gzip -c
    EXPECT_EQ(left, std::set<std::string>{});
    std::filesystem::remove(path("out"));
  }
#endif
}

TEST_F(ToolTest, GunzipNeedsAKnownSuffix) {
  write("plain", "x");
  const ToolRun run = tool("gunzip " + q("plain"));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unknown suffix"), std::string::npos) << run.err;
  EXPECT_EQ(entries(), (std::set<std::string>{"plain"}));
}

TEST_F(ToolTest, PluginOptionLoadsAnotherBuild) {
  const std::string copy =
      path("copy-of-plugin" +
           std::filesystem::path(host::Host::DefaultPluginPath()).extension().string());
  std::filesystem::copy_file(host::Host::DefaultPluginPath(), copy);
  ToolRun run = tool("--plugin " + Quote(copy) + " info");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Plug-in:           " + copy), std::string::npos) << run.out;

  write("not-a-plugin", "nothing here");
  run = tool("--plugin " + q("not-a-plugin") + " info");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot load the plug-in"), std::string::npos) << run.err;
  run = tool("--plugin " + q("missing") + " info");
  EXPECT_NE(run.status, 0);
}

TEST_F(ToolTest, NoProgressLineWhenStandardErrorIsNotATerminal) {
  write("in", support::MixedBytes(8 << 20, 2));
  const ToolRun run = tool("compress -l 9 " + q("in") + " -o " + q("out"));
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST_F(ToolTest, ProgressLineOnATerminalUnlessQuiet) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a pseudo-terminal";
#else
  ZQTX_SKIP_WITHOUT("script");
  // script(1) gives the tool a terminal; the pause in the input makes the run long
  // enough for the line to appear.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    const std::string inner = "(head -c 200000 /dev/zero; sleep 1; head -c 200000 /dev/zero) | " +
                              Quote(ZQTX_TOOL_PATH) + (quiet ? " --quiet" : "") + " compress -o " +
                              q("out") + " -f";
    const support::CommandResult result =
        support::Run("script -qec " + Quote(inner) + " /dev/null");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("/s") != std::string::npos, !quiet) << result.output;
    EXPECT_EQ(read("out").size() > 0, true);
  }
#endif
}

TEST_F(ToolTest, CompressedDataIsNotWrittenToATerminalUnlessForced) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a pseudo-terminal";
#else
  ZQTX_SKIP_WITHOUT("script");
  write("in", "text for the terminal");
  for (const char *command : {"compress", "gzip -c", "compress --one-shot"}) {
    SCOPED_TRACE(command);
    const std::string inner = Quote(ZQTX_TOOL_PATH) + " " + command + " " + q("in");
    support::CommandResult result = support::Run("script -qec " + Quote(inner) + " /dev/null");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("not written to a terminal"), std::string::npos) << result.output;
    result = support::Run("script -qec " + Quote(inner + " -f") + " /dev/null");
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }
#endif
}

// ---- demo -----------------------------------------------------------------------------

TEST_F(ToolTest, DemoVerifiesTheShippedSamples) {
  const ToolRun run = tool("demo");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("came back byte for byte through every path"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
}

TEST_F(ToolTest, DemoOfAFolderCoversEveryFileAtEveryLevelAsked) {
  std::filesystem::create_directory(path("files"));
  write("files/a.txt", support::MixedBytes(200000, 1));
  write("files/b.bin", support::RandomBytes(150000, 2));
  write("files/c", "");
  for (const char *level : {"0", "1", "9"}) {
    SCOPED_TRACE(level);
    const ToolRun run = tool(std::string("demo -l ") + level + " " + q("files"));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char *name : {"a.txt", "b.bin", "c "}) {
      EXPECT_NE(run.out.find(std::string("\n") + name), std::string::npos) << name << run.out;
    }
    EXPECT_NE(run.out.find("All 3 files"), std::string::npos) << run.out;
  }
}

TEST_F(ToolTest, DemoOfTheCorpus) {
  const ToolRun run = tool("demo " + Quote(support::CorpusDir()));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("All " + std::to_string(Corpus().size()) + " files"), std::string::npos)
      << run.out;
}

TEST_F(ToolTest, DemoOfAMissingFolderFails) {
  const ToolRun run = tool("demo " + q("nowhere"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not a folder"), std::string::npos) << run.err;
}

TEST_F(ToolTest, UnknownCommandsAndHelp) {
  EXPECT_EQ(tool("--help").status, 0);
  EXPECT_EQ(tool("gzip --help").status, 0);
  const ToolRun run = tool("frobnicate");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--help"), std::string::npos);
  EXPECT_EQ(tool("").status, 1);  // a command is required
}

}  // namespace
