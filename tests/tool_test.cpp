// End-to-end tests of the zlibqtx command-line tool: each runs the built executable
// on temporary files, and checks its output, its exit status, the files it leaves
// behind, and that what it writes interoperates with gzip(1) and pigz(1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#endif

namespace {

using support::Quote;

// What one command line left: finish() fills it in from the command's result and from the file
// that caught standard error.
struct ToolRun {
  // Stays -1 until finish() stores the exit code, so a default-made value does not pass for a
  // success.
  int status = -1;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture object for each test, so each has its own dir_ and file names
// can repeat from test to test. tool() and shell() both build a command line that sends standard
// error to .stderr in that folder, then hand it to finish(), which runs it and reads the file
// back.
class ToolTest : public ::testing::Test {
 protected:
  // Gives the full path of a name in the test's folder, unquoted: for file calls in the test
  // itself and for comparing with what the tool prints. On a command line use q().
  std::string path(const std::string &name) const { return dir_.file(name); }
  std::string q(const std::string &name) const { return Quote(path(name)); }

  // Runs the tool with `arguments` (already quoted where needed; may redirect its
  // standard input), capturing standard output and standard error apart.
  ToolRun tool(const std::string &arguments) {
    const std::string err = path(".stderr");
    // Standard error is redirected at the end of the line, so `arguments` may hold redirections of
    // their own. If they send standard output to a file, `out` of the result is empty and the test
    // reads that file instead.
    std::string command = Quote(ZQTX_TOOL_PATH) + " " + arguments + " 2>" + Quote(err);
    return finish(command, err);
  }
  // Runs a whole shell command line; TOOL in it stands for the tool.
  ToolRun shell(std::string command) {
    const std::string err = path(".stderr");
    // The search starts from the beginning after each replacement, so the loop ends only if the
    // quoted tool path does not itself contain TOOL. File names in the line must not contain it
    // either, as they would be rewritten too.
    for (std::size_t at; (at = command.find("TOOL")) != std::string::npos;) {
      command.replace(at, 4, Quote(ZQTX_TOOL_PATH));
    }
#if defined(_WIN32)
    // cmd.exe has no grouping that keeps the quotes intact: the last command's
    // standard error is the one captured.
    return finish(command + " 2>" + Quote(err), err);
#else
    // The parentheses run the line in a subshell whose standard error is redirected as a whole, so
    // the messages of each command in a pipeline or list are captured, not just those of the last.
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
      // The shell makes .stderr for each run through tool() or shell(). Leaving it out lets tests
      // compare the folder with an exact set of names, which also catches stray temporaries.
      if (name != ".stderr") names.insert(name);
    }
    return names;
  }

 private:
  // Runs a finished command line. `err` must be the path that the line sends standard error to; it
  // is read only after the command has ended, and the next run writes over it, so its text is
  // copied into the result.
  ToolRun finish(std::string command, const std::string &err) {
#if defined(_WIN32)
    // cmd.exe drops the outer quotes of a line that starts with one.
    command = "\"" + command + "\"";
#endif
    const support::CommandResult result = support::Run(command);
    ToolRun run;
    run.status = result.exitCode;
    run.out = result.output;
    // If the shell did not get as far as making the file, the error text stays empty.
    if (support::FileExists(err)) run.err = support::ReadFile(err);
    return run;
  }

  support::TempDir dir_;

 protected:
  // The folder itself, for calls that need it and not a name inside it, such as chmod and
  // pathconf. The reference is good for as long as the fixture lives.
  const std::string &folder() const { return dir_.path(); }
};

// Formats a checksum as the tool prints it: eight lower-case hexadecimal digits with leading
// zeros, so 0x1e becomes 0000001e. Eight digits and the ending null fit well within the 16 bytes.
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
  // The line breaks on both sides make this match a line that holds the class name alone, so the
  // name inside a declaration is not taken for the heading.
  const std::size_t compress = out.find("\nZLibCompressQTX\n");
  const std::size_t gzip = out.find("\nGZipFileQTX\n");
  const std::size_t decompress = out.find("\nZLibDecompressQTX\n");
  const std::size_t globals = out.find("Global methods");
  ASSERT_NE(compress, std::string::npos) << out;
  ASSERT_NE(gzip, std::string::npos) << out;
  ASSERT_NE(decompress, std::string::npos) << out;
  ASSERT_NE(globals, std::string::npos) << out;
  // The positions of the headings in the text give their order: a smaller offset was printed
  // earlier.
  EXPECT_LT(compress, gzip);
  EXPECT_LT(gzip, decompress);
  EXPECT_LT(decompress, globals);
  // Every declaration the plug-in registers.
  std::vector<std::string> texts = support::registered::GlobalMethods();
  // The expected declarations come from the test support's own list, so a method added there is
  // looked for here without a change to this test. The order within a class is not checked.
  for (const support::registered::Class *c : support::registered::Classes()) {
    texts.insert(texts.end(), c->methods.begin(), c->methods.end());
  }
  texts.push_back("Interface version: 9");
  texts.push_back(
      "RegisterPluginVersion, PluginRegisterClass, REALGetRBVersion, PluginRegisterMethod");
  for (const std::string &text : texts) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  // The spaces are part of the expected text, so a change to the column widths of the listing
  // breaks these two checks.
  EXPECT_NE(out.find("Lasterror      Integer  field at offset 4"), std::string::npos) << out;
  EXPECT_NE(out.find("Position       Integer  getter and setter"), std::string::npos) << out;
}

TEST_F(ToolTest, InfoShowsTheOldHostCopyOnlyBelowVersion5_9) {
  struct Case {
    const char *version;
    bool copies;
  };
  // Both none and 0 count as below 5.9 and show the copies. The word nan is accepted as a number
  // but shows none, in keeping with the rule that a less-than comparison with NaN is false.
  for (const Case &c : {Case{"5.8", true}, Case{"none", true}, Case{"0", true}, Case{"5.9", false},
                        Case{"2023", false}, Case{"nan", false}}) {
    const ToolRun run = tool(std::string("info --host-version ") + c.version);
    ASSERT_EQ(run.status, 0) << c.version << ": " << run.err;
    std::size_t copies = 0;
    // Counts the occurrences: each search starts one character past the last match, without which
    // the loop would find the same one for ever.
    for (std::size_t at = 0;
         (at = run.out.find("copy made for a host below 5.9", at)) != std::string::npos; ++at) {
      ++copies;
    }
    // The count must be exact: three copies for an old host, and not one for the others.
    EXPECT_EQ(copies, c.copies ? 3u : 0u) << c.version << "\n" << run.out;
  }
}

TEST_F(ToolTest, InfoRefusesAVersionThatIsNotANumber) {
  const ToolRun run = tool("info --host-version five");
  EXPECT_NE(run.status, 0);
  // The message must name the option, so the user can tell which argument was wrong.
  EXPECT_NE(run.err.find("--host-version"), std::string::npos) << run.err;
}

// ---- compress / decompress ----------------------------------------------------------

TEST_F(ToolTest, CompressAndDecompressRoundTripEveryCorpusFileOnEveryPath) {
  // Streaming and one-shot, each read back by both decompressors.
  for (const std::string &name : Corpus()) {
    SCOPED_TRACE(name);
    const std::string original = support::ReadCorpus(name);
    const std::string in = Quote(support::CorpusPath(name));
    // One stream is made at the default level by the streaming path, the other at level 9 in one
    // shot. The names are reused for each corpus file, which is why -f is given.
    ASSERT_EQ(tool("compress -f " + in + " -o " + q("s.z")).status, 0);
    ASSERT_EQ(tool("compress -f --one-shot -l 9 " + in + " -o " + q("o.z")).status, 0);
    for (const char *packed : {"s.z", "o.z"}) {
      for (const char *how : {"", "--one-shot"}) {
        const ToolRun run =
            tool(std::string("decompress ") + how + " " + q(packed) + " -o " + q("back") + " -f");
        // Stops the test at the first failure, because a later comparison would then read a copy
        // left by an earlier round.
        ASSERT_EQ(run.status, 0) << packed << " " << how << ": " << run.err;
        EXPECT_TRUE(read("back") == original) << packed << " " << how;
      }
    }
  }
}

// Runs the levels from 0 up and carries the last size along in `previous`, so the order of the
// loop matters: each size from level 2 on is judged against the level just below.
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
      // Level 0 copies the data into blocks without compressing it, and the block headers and the
      // stream's header and trailer come on top, so the result must be larger than the input.
      EXPECT_GT(size, data.size());  // stored blocks
    }
    // Level 1 is left out, as its predecessor is the uncompressed level 0. The 1 percent of slack
    // allows for data on which a higher level does slightly worse: after 200,000 bytes up to
    // 202,000 pass.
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
    // compress gets no file name and reads standard input, while decompress is given a dash for
    // it, so both spellings are covered. Neither has -o, so both write to standard output.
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
    // An empty input still gives a complete stream: a 2-byte header, a 2-byte empty block and the
    // 4-byte Adler-32.
    EXPECT_EQ(read("e.z").size(), 8u);  // the zlib stream of nothing
    for (const char *back : {"", "--one-shot"}) {
      const ToolRun run =
          tool(std::string("decompress ") + back + " " + q("e.z") + " -o " + q("e") + " -f");
      ASSERT_EQ(run.status, 0) << back << ": " << run.err;
      // The existence check comes first because an empty file and no file at all would otherwise
      // be easy to mix up: the output has to be made even when there is nothing to put in it.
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
    // The sizes sit on both sides of the limit. 3,976 + 1,024 is 5,000, just enough for the data;
    // 3,975 + 1,024 is 4,999, one byte short; 1,048,576 is far more than needed and must do no
    // harm.
    SCOPED_TRACE(c.size);
    // The file of the round before has to go: the tool refuses an existing output without -f, and
    // the failing case checks that none was made. The call does nothing if the file is not there.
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
  // Nine bytes follow a complete stream. The decompressor has to stop at the end of the stream,
  // count what is left, and still deliver the content, with status 2 instead of 0.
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
    // A copy in the test's folder is compressed, not the corpus file, because gzip puts its output
    // beside its input and must not write into the corpus.
    write(name, original);
    const ToolRun run = tool("gzip " + q(name));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists(name));
    ASSERT_TRUE(exists(name + ".gz"));
    // The first call has gzip check the file's structure and CRC, the second compares the content,
    // which also tells a valid file with the wrong data.
    EXPECT_EQ(support::Run("gzip -t " + q(name + ".gz")).exitCode, 0);
    EXPECT_TRUE(support::Run("gzip -dc " + q(name + ".gz")).output == original);
  }
}

TEST_F(ToolTest, GunzipReadsWhatGzipWroteByteForByte) {
  ZQTX_SKIP_WITHOUT("gzip");
  for (const std::string &name : Corpus()) {
    SCOPED_TRACE(name);
    const std::string original = support::ReadCorpus(name);
    // The compressed file is made from the corpus folder through standard output, so the plain
    // name does not exist here yet and gunzip can make it without -f.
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
  // Strategies without a size pointer are checked for a correct round trip only. The three sizes
  // that are kept are compared after the loop.
  for (const Case &c : {Case{"-l 0", &stored}, Case{"-l 9", &best},
                        Case{"--strategy huffman", &huffman}, Case{"--strategy filtered", nullptr},
                        Case{"--strategy rle", nullptr}, Case{"--strategy fixed", nullptr}}) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(tool(std::string("gzip -f ") + c.options + " " + q("a")).status, 0);
    EXPECT_TRUE(support::Run("gzip -dc " + q("a.gz")).output == data);
    if (c.size != nullptr) *c.size = read("a.gz").size();
  }
  EXPECT_GT(stored, data.size());
  // Huffman coding alone finds no repeated strings, so on English text it lands between the level
  // 9 result and the original size. This also proves that the options get through: were they
  // ignored, the sizes would be equal.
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
  // The c.gz here is the shell's redirection. The exact set shows that -c made no in.gz beside the
  // input and left the input in place.
  EXPECT_EQ(entries(), (std::set<std::string>{"in", "c.gz"}));
  EXPECT_TRUE(support::Run("gzip -dc " + q("c.gz")).output == data);

  // Without file names both commands go from standard input to standard output, so the data passes
  // through two pipes and redirections and no name is derived from a suffix.
  run = shell("TOOL gzip < " + q("in") + " | TOOL gunzip > " + q("back"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read("back") == data);

  run = tool("gunzip -c " + q("c.gz") + " > " + q("back2"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read("back2") == data);
  EXPECT_TRUE(exists("c.gz"));
}

// The gzip format allows members to be joined end to end. Two inputs written to one output give
// two members, and a reader must go on past the first to return both contents in order.
TEST_F(ToolTest, SeveralFilesToStandardOutputAreMembersOfOneGzipStream) {
  write("a", support::MixedBytes(70000, 1));
  write("b", support::MixedBytes(90000, 2));
  ToolRun run = tool("gzip -c " + q("a") + " " + q("b") + " > " + q("ab.gz"));
  ASSERT_EQ(run.status, 0) << run.err;
  run = tool("gunzip -c " + q("ab.gz") + " > " + q("ab"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read("ab") == read("a") + read("b"));
  // gzip(1) is a second opinion here, so its absence drops this one check and not the whole test.
  if (support::HaveCommand("gzip")) {
    EXPECT_TRUE(support::Run("gzip -dc " + q("ab.gz")).output == read("a") + read("b"));
  }
}

TEST_F(ToolTest, GzipRemovesTheInputOnlyWithRm) {
  write("a", "some text some text some text");
  ASSERT_EQ(tool("gzip --rm " + q("a")).status, 0);
  // One entry is left, so the input was removed after the output was made. The gunzip run below
  // then finds the plain name free and turns the folder back to where it began.
  EXPECT_EQ(entries(), (std::set<std::string>{"a.gz"}));
  ASSERT_EQ(tool("gunzip --rm " + q("a.gz")).status, 0);
  EXPECT_EQ(entries(), (std::set<std::string>{"a"}));
  EXPECT_EQ(read("a"), "some text some text some text");
}

TEST_F(ToolTest, GzipGoesOnAfterAFileThatFails) {
  write("a", "first");
  write("c", "third");
  write("d.gz", "already");
  // The two bad names stand between and after good ones, so c.gz shows that the tool went on. A
  // refused suffix alone gives status 2, as GunzipTakesTheSuffixesGzipTakes shows; here the
  // missing file's status 1 wins, although the suffix is met later.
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
    // pigz's stream is read by the streaming and by the one-shot decompressor, as each could fail
    // on its own at data the tool did not write.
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
  // The values for the digits are the usual check values of the two algorithms. For empty input
  // CRC-32 gives 0 and Adler-32 gives 1, its starting value.
  for (const Case &c : {Case{"crc32", "digits", "cbf43926"}, Case{"adler32", "digits", "091e01de"},
                        Case{"crc32", "empty", "00000000"}, Case{"adler32", "empty", "00000001"}}) {
    SCOPED_TRACE(std::string(c.command) + " " + c.file);
    const ToolRun run = tool(std::string(c.command) + " " + q(c.file));
    ASSERT_EQ(run.status, 0) << run.err;
    // The line has the value, two spaces and the name just as it was given on the command line,
    // here the full path.
    EXPECT_EQ(run.out, std::string(c.value) + "  " + path(c.file) + "\n");
  }
  const ToolRun run = tool("crc32 < " + q("digits"));
  // Standard input has no name, so a dash stands in its place.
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
    // These guards come before the subtractions below: the sizes are unsigned, so taking 8 from a
    // shorter output would wrap round to a huge index.
    ASSERT_GE(gz.size(), 8u);
    ASSERT_GE(z.size(), 4u);
    // The step through unsigned char keeps a byte such as 0xff at 255. Where char is signed, a
    // direct conversion would give 0xffffffff and spoil the other bytes when they are joined.
    auto byte = [](const std::string &s, std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
    };
    // A gzip member ends with the CRC-32 and then the length of the content, four bytes each, so
    // the CRC starts eight from the end. The bytes 26 39 f4 cb are joined to cbf43926.
    const std::size_t g = gz.size() - 8;  // CRC-32, least significant byte first
    const std::uint32_t crc =
        byte(gz, g) | byte(gz, g + 1) << 8 | byte(gz, g + 2) << 16 | byte(gz, g + 3) << 24;
    // A zlib stream ends with the Adler-32 itself, and its bytes run the other way: 09 1e 01 de is
    // read as 091e01de.
    const std::size_t a = z.size() - 4;  // Adler-32, most significant byte first
    const std::uint32_t adler =
        byte(z, a) << 24 | byte(z, a + 1) << 16 | byte(z, a + 2) << 8 | byte(z, a + 3);
    // The first eight characters of the output are the value; the spaces and the file name after
    // it are cut off.
    EXPECT_EQ(tool("crc32 " + in).out.substr(0, 8), Hex32(crc));
    EXPECT_EQ(tool("adler32 " + in).out.substr(0, 8), Hex32(adler));
  }
}

TEST_F(ToolTest, ChecksumOfSeveralFilesGoesOnPastAMissingOne) {
  write("a", "abc");
  // The same file stands before and after the missing one. Two equal lines show that the tool went
  // on and that the second checksum started afresh and was not chained to the first.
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
  // An exclusive or with a non-zero value is sure to change the byte, whatever it was. The middle
  // of the stream is compressed data, far from the header and the trailer.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  std::string badCheck = z;
  // The last byte belongs to the stored Adler-32. Flipping one bit of it leaves the compressed
  // data intact, so the fault can be found only when the check value is compared at the end.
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
  // The cuts fall in different places: halfway through the data, two bytes into the four of the
  // Adler-32, and just before gzip's four length bytes. The last two must be seen as truncation
  // although the whole content has already come out.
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
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // command begins with the word.
    const bool isGzip = c.command.rfind("gunzip", 0) == 0;
    // The input's name follows the command: gunzip needs a suffix it knows, and gzip needs a name
    // without one, from which it derives in.gz.
    const std::string in = isGzip ? "in.gz" : (c.command.rfind("gzip", 0) == 0 ? "in" : "in.z");
    write(in, c.input);
    std::string command = c.command;
    // Replaces the first occurrence of a word in the command, and leaves the command alone if the
    // word is not there, so the three calls below serve every case.
    auto fill = [&](const std::string &word, const std::string &with) {
      const std::size_t at = command.find(word);
      if (at != std::string::npos) command.replace(at, word.size(), with);
    };
    // MISSING has to be filled in before IN, because it contains those two letters: the other way
    // round the path would be put into the middle of the word.
    fill("MISSING", q("missing"));
    fill("IN", q(in));
    fill("OUT", q("out"));
    // Taken after the input is written and just before the run, so the comparison afterwards shows
    // anything the failed command added or removed, temporaries included.
    const std::set<std::string> before = entries();
    const ToolRun run = tool(command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(exists(c.output));
    EXPECT_EQ(entries(), before);
    // Inputs go after each case, since one case's input can be another's output: in.gz is what
    // gunzip reads, and also the file that must not appear after the gzip case.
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
    // The same command runs twice: first without -f, where the target must keep its content, then
    // with it, where the content must change. Putting -f last also shows that options are taken
    // after the file names.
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
  struct Case {
    const char *command;
    const char *ready;  // a shell test that is true once the tool is at work
  };
  // The command has two forms: one with a partial file to wait for, and one with none. For the
  // second the test `false` never succeeds, so the loop runs out after 20 pauses of 0.05 seconds,
  // about one second, well before the input's sleep of three ends.
  for (const Case &c :
       {Case{"compress -o OUT", "ls -A FOLDER | grep -q zqtx"}, Case{"gzip -c > OUT", "false"}}) {
    SCOPED_TRACE(c.command);
    std::string line = c.command;
    line.replace(line.find("OUT"), 3, q("out"));
    std::string ready = c.ready;
    if (ready.find("FOLDER") != std::string::npos) ready.replace(ready.find("FOLDER"), 6, folder);
    // TMPDIR points at the test's folder, so a temporary that the tool put there would be seen by
    // the check on the folder's names as well.
    const ToolRun run = shell("(head -c 300000 /dev/zero; sleep 3) | TMPDIR=" + folder + " TOOL " +
                              line + " & for i in $(seq 20); do " + ready +
                              " && break; sleep 0.05; done; kill -TERM $!; wait $!; "
                              "echo status $?");
    // A shell reports a command ended by a signal as 128 plus its number. TERM is 15, which gives
    // 143, so the tool must die of the signal and not exit with a status of its own.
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
  // With no known suffix to take off there is no output name to derive. The file is passed over
  // with status 2, and the folder stays as it was.
  const ToolRun run = tool("gunzip " + q("plain"));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unknown suffix"), std::string::npos) << run.err;
  EXPECT_EQ(entries(), (std::set<std::string>{"plain"}));
}

TEST_F(ToolTest, PluginOptionLoadsAnotherBuild) {
  // The copy keeps the extension of the default plug-in, which differs from one platform to
  // another, so it is still named as a loadable library.
  const std::string copy =
      path("copy-of-plugin" +
           std::filesystem::path(host::Host::DefaultPluginPath()).extension().string());
  std::filesystem::copy_file(host::Host::DefaultPluginPath(), copy);
  ToolRun run = tool("--plugin " + Quote(copy) + " info");
  ASSERT_EQ(run.status, 0) << run.err;
  // The path shown must be that of the copy, which proves that the option took effect and the
  // default was not loaded instead.
  EXPECT_NE(run.out.find("Plug-in:           " + copy), std::string::npos) << run.out;

  write("not-a-plugin", "nothing here");
  run = tool("--plugin " + q("not-a-plugin") + " info");
  // A file that exists but is no library must give a plain message and status 1. For a path that
  // does not exist, below, just a failure is asked for.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot load the plug-in"), std::string::npos) << run.err;
  run = tool("--plugin " + q("missing") + " info");
  EXPECT_NE(run.status, 0);
}

TEST_F(ToolTest, NoProgressLineWhenStandardErrorIsNotATerminal) {
  write("in", support::MixedBytes(8 << 20, 2));
  // tool() sends standard error to a file, so although 8 MiB at level 9 gives the tool some work,
  // not a byte may appear there.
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
    // The whole pipeline becomes one argument of script and is quoted once more for that, on top
    // of the quotes round the paths inside it.
    const std::string inner = "(head -c 200000 /dev/zero; sleep 1; head -c 200000 /dev/zero) | " +
                              Quote(ZQTX_TOOL_PATH) + (quiet ? " --quiet" : "") + " compress -o " +
                              q("out") + " -f";
    // In script(1), -c gives the command, -e hands on its exit status, without which the check
    // below would say nothing about the tool, and -q drops script's own messages. The recording
    // goes to /dev/null; what the terminal showed is in the captured output.
    const support::CommandResult result =
        support::Run("script -qec " + Quote(inner) + " /dev/null");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The rate in the progress line ends in /s. One comparison covers both rounds: the mark must
    // be there without --quiet and absent with it.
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
    // The -f is added inside the quoted command, so it reaches the tool and is not taken as an
    // option of script.
    result = support::Run("script -qec " + Quote(inner + " -f") + " /dev/null");
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }
#endif
}

// ---- demo -----------------------------------------------------------------------------

TEST_F(ToolTest, DemoVerifiesTheShippedSamples) {
  // Without a folder the command works on the samples that come with the tool, so this test needs
  // no files of its own.
  const ToolRun run = tool("demo");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("came back byte for byte through every path"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
}

TEST_F(ToolTest, DemoOfAFolderCoversEveryFileAtEveryLevelAsked) {
  std::filesystem::create_directory(path("files"));
  // The three files differ in kind: compressible data, random bytes that hardly shrink, and an
  // empty file. Each must pass at no compression, the fastest level and the highest.
  write("files/a.txt", support::MixedBytes(200000, 1));
  write("files/b.bin", support::RandomBytes(150000, 2));
  write("files/c", "");
  for (const char *level : {"0", "1", "9"}) {
    SCOPED_TRACE(level);
    const ToolRun run = tool(std::string("demo -l ") + level + " " + q("files"));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // A name is looked for at the start of a line. The space after c keeps that one-letter name
    // from matching another line that merely begins with a c.
    for (const char *name : {"a.txt", "b.bin", "c "}) {
      EXPECT_NE(run.out.find(std::string("\n") + name), std::string::npos) << name << run.out;
    }
    EXPECT_NE(run.out.find("All 3 files"), std::string::npos) << run.out;
  }
}

TEST_F(ToolTest, DemoOfTheCorpus) {
  const ToolRun run = tool("demo " + Quote(support::CorpusDir()));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The number of files is taken from the corpus list, so the tool's count must agree with the one
  // the tests use.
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
  // An unknown command must fail and point the user to --help, while asking for help is a success.
  const ToolRun run = tool("frobnicate");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--help"), std::string::npos);
  EXPECT_EQ(tool("").status, 1);  // a command is required
}

TEST_F(ToolTest, HelpThatCannotBeWrittenFails) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs /dev/full";
#else
  // Each write to /dev/full fails for lack of space. Output to a file is usually buffered, so the
  // error may come only when the buffer is flushed at the end; the tool has to notice it there and
  // not report success.
  for (const char *command : {"--help", "gzip --help", "-V"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(tool(std::string(command) + " > /dev/full").status, 1);
  }
#endif
}

// ---- the habits of gzip users ------------------------------------------------------------

TEST_F(ToolTest, GzipFlagsThatGzipUsersType) {
  ZQTX_SKIP_WITHOUT("gzip");
  const std::string data = support::ReadCorpus("alice29.txt");
  // Byte 8 of the header: 2 for the smallest, 4 for the fastest, 0 otherwise.
  struct Case {
    const char *flags;
    int xfl;
  };
  // Covers short, long, separate and joined forms. Here -l takes a level, so -l 1 must write the
  // same header byte as -1, and -9k must be read as -9 and -k together.
  for (const Case &c : {Case{"-1", 4}, Case{"-9", 2}, Case{"--fast", 4}, Case{"--best", 2},
                        Case{"-6", 0}, Case{"-k -9", 2}, Case{"-9k", 2}, Case{"-l 1", 4}}) {
    SCOPED_TRACE(c.flags);
    write("a", data);
    // The output of the round before would make gzip refuse, and adding -f would change the flags
    // under test.
    std::filesystem::remove(path("a.gz"));
    const ToolRun run = tool(std::string("gzip ") + c.flags + " " + q("a"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists("a"));
    const std::string gz = read("a.gz");
    // The fixed part of a gzip header is ten bytes, so a longer file is sure to have a byte 8 to
    // look at.
    ASSERT_GT(gz.size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>(gz[8]), c.xfl);
    EXPECT_TRUE(support::Run("gzip -dc " + q("a.gz")).output == data);
  }
}

TEST_F(ToolTest, OptionsAreCheckedBeforeAnyFileIsTouched) {
  write("nums.txt", "1\n2\n3\n");
  for (const char *command :
       {"gzip --bogus FILE", "gzip FILE -l 12", "gzip FILE --strategy x", "gzip -S \"\" FILE",
        "decompress --size -1 --one-shot FILE", "compress FILE -o OUT --level 10"}) {
    SCOPED_TRACE(command);
    std::string line = command;
    // The commands put the wrong option before or after the file name. Where it comes last, a tool
    // that handled arguments in turn would have made nums.txt.gz before it saw the fault.
    line.replace(line.find("FILE"), 4, q("nums.txt"));
    if (line.find("OUT") != std::string::npos) line.replace(line.find("OUT"), 3, q("out"));
    const ToolRun run = tool(line);
    EXPECT_EQ(run.status, 1) << run.err;
    // The exact set rules out a compressed file, an output named by -o, a temporary, and the loss
    // of the input.
    EXPECT_EQ(entries(), std::set<std::string>{"nums.txt"});
  }
}

TEST_F(ToolTest, TestDecompressAndVersion) {
  write("a", support::MixedBytes(50000, 3));
  ASSERT_EQ(tool("gzip " + q("a")).status, 0);
  std::string damaged = read("a.gz");
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
  write("bad.gz", damaged);
  // The plain file goes so that the last case, a real decompression, can make it again without -f.
  std::filesystem::remove(path("a"));
  struct Case {
    const char *command;
    int status;
    // The names in the folder after the run. The cases share one folder and run in order, so the
    // file that the last one makes must not be in the earlier sets.
    std::set<std::string> after;
  };
  for (const Case &c : {Case{"gzip -t a.gz", 0, {"a.gz", "bad.gz"}},
                        Case{"gunzip --test a.gz", 0, {"a.gz", "bad.gz"}},
                        Case{"gunzip -t bad.gz", 1, {"a.gz", "bad.gz"}},
                        Case{"gzip -d a.gz", 0, {"a", "a.gz", "bad.gz"}}}) {
    SCOPED_TRACE(c.command);
    std::string line = c.command;
    // The file name is the last word of the command. The line is cut at the last space and the
    // name put back as a quoted full path.
    const std::size_t at = line.rfind(' ');
    line = line.substr(0, at + 1) + q(line.substr(at + 1));
    const ToolRun run = tool(line);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries(), c.after);
  }
  // The generator gives the same bytes for the same length and seed, so the original need not have
  // been kept.
  EXPECT_TRUE(read("a") == support::MixedBytes(50000, 3));
  for (const char *command : {"-V", "--version", "gzip -V"}) {
    const ToolRun run = tool(command);
    EXPECT_EQ(run.status, 0) << command;
    // ZQTX_VERSION is a string literal that the compiler joins to its neighbours, so the version
    // is checked up to the end of its line.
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
  // Most suffixes are just taken off, but .tgz and .taz stand for a compressed tar file and turn
  // into .tar. A suffix of the user's own is known only when -S names it.
  for (const Case &c : {Case{"a.gz", "", "a"}, Case{"a.GZ", "", "a"}, Case{"a.tgz", "", "a.tar"},
                        Case{"a.taz", "", "a.tar"}, Case{"a-gz", "", "a"}, Case{"a.z", "", "a"},
                        Case{"a.Z", "", "a"}, Case{"a-z", "", "a"}, Case{"a_z", "", "a"},
                        Case{"a.pack", "-S .pack", "a"}}) {
    SCOPED_TRACE(c.name);
    write("src", "the content");
    // Writing through standard output lets the test choose the file's name freely, whatever suffix
    // gzip itself would add.
    ASSERT_EQ(tool("gzip -c " + q("src") + " > " + q(c.name)).status, 0);
    const ToolRun run = tool(std::string("gunzip ") + c.options + " " + q(c.name));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read(c.plain), "the content");
    // gzip refuses to compress it again.
    const ToolRun again = tool(std::string("gzip ") + c.options + " " + q(c.name));
    // The same suffixes count when compressing: a name that already has one is left alone with
    // status 2, and with -S that goes for the user's suffix too.
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("suffix -- unchanged"), std::string::npos) << again.err;
    std::filesystem::remove(path(c.name));
    // Several cases unpack to the same name, a, so it has to be removed for the next one to run
    // without -f.
    std::filesystem::remove(path(c.plain));
  }
  write("a", "own suffix");
  ASSERT_EQ(tool("gzip -S .pack " + q("a")).status, 0);
  EXPECT_TRUE(exists("a.pack"));
}

TEST_F(ToolTest, GunzipWarnsOfBytesAfterTheLastMember) {
  write("a", support::MixedBytes(40000, 1));
  write("b", support::MixedBytes(30000, 2));
  ASSERT_EQ(tool("gzip -c " + q("a") + " > " + q("a.gz")).status, 0);
  ASSERT_EQ(tool("gzip -c " + q("b") + " > " + q("b.gz")).status, 0);
  // These two hold the compressed files. The contents are read again from the plain files further
  // down, for comparison with the output.
  const std::string a = read("a.gz"), b = read("b.gz");
  struct Case {
    const char *name;
    std::string file;
    std::string content;
    int status;
  };
  const std::string both = read("a") + read("b");
  // Bytes after the last member are a warning, whatever they are: text, one stray letter or a
  // block of zeros. The content before them must still come out whole, from one member or from
  // two.
  for (const Case &c : {Case{"one member", a, read("a"), 0}, Case{"two members", a + b, both, 0},
                        Case{"garbage after one", a + "garbage", read("a"), 2},
                        Case{"garbage after two", a + b + "x", both, 2},
                        Case{"zeros after one", a + std::string(512, '\0'), read("a"), 2}}) {
    // The data comes in three ways: by name, as a redirected file, which can be sought in, and
    // through a pipe, which cannot. The result must be the same.
    for (const char *how : {"FILE", "< FILE", "cat FILE |"}) {
#if defined(_WIN32)
      if (how[0] == 'c') continue;  // no cat(1)
#endif
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      write("in.gz", c.file);
      std::string line = how;
      line.replace(line.find("FILE"), 4, q("in.gz"));
      // Only the form with cat is a pipeline, and needs shell() to put the tool after the bar. The
      // others fit behind the subcommand in tool().
      const ToolRun run = line.rfind("cat", 0) == 0 ? shell(line + " TOOL gunzip -c > " + q("out"))
                                                    : tool("gunzip -c " + line + " > " + q("out"));
      EXPECT_EQ(run.status, c.status) << run.err;
      // Ties the message to the status in both directions: it must be there with status 2 and must
      // not be there with 0.
      EXPECT_EQ(run.err.find("trailing garbage ignored") != std::string::npos, c.status == 2)
          << run.err;
      EXPECT_TRUE(read("out") == c.content);
    }
  }
}

TEST_F(ToolTest, GunzipReadsStandardInputFromWhereItStands) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs dd(1) and a shell";
#else
  write("a", support::MixedBytes(30000, 4));
  ASSERT_EQ(tool("gzip -c " + q("a") + " > " + q("a.gz")).status, 0);
  write("in", "XX" + read("a.gz"));
  // The braces give dd and the tool the same open input, and so one file position. dd takes
  // exactly two bytes, the XX, and the tool has to start at the third. Were it to go back to the
  // start, it would meet XX and not a gzip header.
  const ToolRun run = shell("{ dd bs=1 count=2 of=/dev/null 2>/dev/null; TOOL gunzip -c > " +
                            q("out") + "; } < " + q("in"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read("out") == read("a"));
#endif
}

TEST_F(ToolTest, GunzipOfAPipeThatIsNotGzip) {
  for (const std::string &bytes :
       {std::string("plain text"), std::string(""), std::string("\x1f"), std::string("\x1f\x8b")}) {
    // The inputs are 10, 0, 1 and 2 bytes long, so the length is enough to tell them apart in a
    // message. The last two stop within or right after the two bytes that mark a gzip file.
    SCOPED_TRACE(bytes.size());
    write("in", bytes);
    const ToolRun run = shell("cat " + q("in") + " | TOOL gunzip > " + q("out"));
    EXPECT_EQ(run.status, 1) << run.err;
    // The shell makes the file for the redirection before the tool starts, so it exists in any
    // case; the point is that nothing was written to it.
    EXPECT_EQ(read("out"), "");
  }
}

TEST_F(ToolTest, OneShotLimitsAndEmptyContent) {
  write("empty", "");
  ASSERT_EQ(tool("compress " + q("empty") + " -o " + q("e.z")).status, 0);
  // An empty result fits any size, so a stated size of 0 is valid here, and the output has to be
  // made all the same.
  ToolRun run = tool("decompress --one-shot --size 0 " + q("e.z") + " -o " + q("e"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(exists("e"));
  EXPECT_EQ(read("e"), "");
#if !defined(_WIN32)
  // Refused from its size, before a byte is read.
  ASSERT_EQ(support::Run("truncate -s 3G " + q("huge")).exitCode, 0);
  // 3 GiB is 3,221,225,472 bytes, over the limit named in the message. The file has a length but
  // no data written to it, so making it costs little.
  for (const char *command : {"compress --one-shot", "decompress --one-shot"}) {
    run = tool(std::string(command) + " " + q("huge") + " -o " + q("out"));
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_NE(run.err.find("more than the 2147482623"), std::string::npos) << run.err;
    EXPECT_FALSE(exists("out"));
  }
#endif
}

#if defined(_WIN32)
// Names beyond ASCII reach the tool as wide characters and the file system by their
// UTF-8 name; on Wine's Z: drive that is the same name on the Linux side.
TEST_F(ToolTest, NamesBeyondAsciiOnWindows) {
  namespace fs = std::filesystem;
  const fs::path tool = fs::u8path(ZQTX_TOOL_PATH);
  for (const char *name : {u8"café über.txt", u8"кошка.txt", u8"猫.txt", u8"😀.txt"}) {
    SCOPED_TRACE(name);
    const fs::path file = fs::u8path(path(name));
    {
      // The inner block ends the stream's life, which flushes and closes the file before the tool
      // opens it.
      std::ofstream out(file, std::ios::binary);
      out << "content of " << name;
    }
    auto run = [&](const std::wstring &arguments) {
      // cmd.exe drops the outer quotes of a line that starts with one.
      const std::wstring line = L"\"\"" + tool.wstring() + L"\" " + arguments + L"\"";
      // The wide form of system() keeps the characters intact on the way to cmd.exe; a narrow
      // command line would have to pass through a code page.
      return _wsystem(line.c_str());
    };
    const std::wstring in = L"\"" + file.wstring() + L"\"";
    const std::wstring packed = L"\"" + file.wstring() + L".z\"";
    const std::wstring back = L"\"" + file.wstring() + L".back\"";
    EXPECT_EQ(run(L"compress " + in + L" -o " + packed), 0);
    EXPECT_EQ(run(L"decompress " + packed + L" -o " + back), 0);
    EXPECT_EQ(run(L"gzip " + in), 0);
    EXPECT_TRUE(fs::exists(fs::u8path(path(std::string(name) + ".gz"))));
    // With the original gone, gunzip can make it again without -f, and its existence afterwards
    // proves that gunzip did.
    fs::remove(file);
    EXPECT_EQ(run(L"gunzip \"" + file.wstring() + L".gz\""), 0);
    EXPECT_TRUE(fs::exists(file));
    std::ifstream copy(fs::u8path(path(std::string(name) + ".back")), std::ios::binary);
    // The extra parentheses round the first iterator keep this from being read as the declaration
    // of a function.
    const std::string content((std::istreambuf_iterator<char>(copy)), {});
    EXPECT_EQ(content, std::string("content of ") + name);
  }
}
#endif

#if !defined(_WIN32)

// ---- files the tool does not own ------------------------------------------------------

mode_t ModeOf(const std::string &path) {
  // lstat looks at the name itself and does not follow a link, so a link is reported as a link
  // even if its target is gone. The result is 0 when there is nothing there, which no existing
  // file has, as the type bits are part of the mode.
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool IsCharDevice(const std::string &path) { return S_ISCHR(ModeOf(path)); }

TEST_F(ToolTest, SpecialBitsAreRefusedEvenWithForce) {
  struct Case {
    mode_t mode;
    const char *message;
  };
  for (const Case &c : {Case{04755, "is set-user-ID on execution - ignored"},
                        Case{02755, "is set-group-ID on execution - ignored"},
                        Case{01644, "has the sticky bit set"}}) {
    // -f and --rm do not lift the refusal, and neither does -c, which would leave the file alone
    // anyway.
    for (const char *command :
         {"gzip", "gzip -f", "gzip -f --rm", "gunzip -f", "gzip -c", "gunzip -c"}) {
      SCOPED_TRACE(std::string(command) + " " + c.message);
      const bool gunzip = std::string(command).rfind("gunzip", 0) == 0;
      const std::string name = gunzip ? "x.gz" : "x";
      write("src", "content");
      // Makes a valid gzip file under the name to be tested. For the gzip commands the next line
      // replaces it with plain content, so each command gets an input it would accept but for its
      // mode.
      ASSERT_EQ(tool("gzip -c " + q("src") + " > " + q(name)).status, 0);
      if (!gunzip) write(name, "content");
      std::filesystem::remove(path("src"));
      // The mode is set after the content is written, because writing to a file can clear its
      // set-user-ID and set-group-ID bits.
      ASSERT_EQ(chmod(path(name).c_str(), c.mode), 0);
      const ToolRun run = tool(std::string(command) + " " + q(name) + " > " + q("out"));
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_EQ(read("out"), "");
      EXPECT_EQ(entries(), (std::set<std::string>{name, "out"}));
      std::filesystem::remove(path(name));
      std::filesystem::remove(path("out"));
    }
  }
}

TEST_F(ToolTest, InputsThatAreNotRegularFilesAreRefusedUnlessForced) {
  // Device 1, 3 is the null device on Linux. Making one in the test's folder lets the test try to
  // have it replaced or removed without risk to the system's own.
  ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
      << "mknod needs root, as CI has";
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  write("target", "linked content");
  std::filesystem::create_symlink(path("target"), path("link"));
  write("one", "hard linked content");
  // Both names now lead to one file with a link count of 2, which the tool reports as 1 other
  // link.
  std::filesystem::create_hard_link(path("one"), path("two"));
  const std::set<std::string> before = entries();
  struct Case {
    const char *command;
    const char *file;
    const char *message;
  };
  for (const Case &c : {Case{"gzip", "null", "is not a directory or a regular file - ignored"},
                        Case{"gzip --rm", "null", "is not a directory or a regular file"},
                        Case{"gzip -c", "null", "is not a directory or a regular file"},
                        Case{"gzip", "fifo", "is not a directory or a regular file"},
                        Case{"gzip --rm", "link", "is not a directory or a regular file"},
                        Case{"gzip --rm", "one", "has 1 other link -- unchanged"},
                        Case{"compress -o out", "null", "is not a directory or a regular file"},
                        Case{"gunzip -c", "link", "is not a directory or a regular file"}}) {
    SCOPED_TRACE(std::string(c.command) + " " + c.file);
    const ToolRun run = tool(std::string(c.command) + " " + q(c.file) + " < /dev/null");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The same names before and after: no output was made, and --rm removed none of the inputs.
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(IsCharDevice(path("null")));
  }
  // -f reads them; --rm still removes nothing but a regular file.
  struct Forced {
    const char *file;
    const char *content;
    int status;
    bool removed;
  };
  // With -f all three are read and compressed. The device and the link are then kept and give
  // status 2, since --rm could not be carried out; the hard-linked file is a regular one, so its
  // name goes and the status is 0.
  for (const Forced &c : {Forced{"null", "", 2, false}, Forced{"link", "linked content", 2, false},
                          Forced{"one", "hard linked content", 0, true}}) {
    SCOPED_TRACE(c.file);
    const ToolRun run = tool(std::string("gzip -f --rm ") + q(c.file));
    EXPECT_EQ(run.status, c.status) << run.err;
    // A name counts as present if either test finds it. ModeOf() does not follow links, so the
    // link itself is seen whatever becomes of its target.
    EXPECT_EQ(support::FileExists(path(c.file)) || ModeOf(path(c.file)) != 0, !c.removed);
    ASSERT_EQ(tool("gunzip -c " + q(std::string(c.file) + ".gz") + " > " + q("back")).status, 0);
    EXPECT_EQ(read("back"), c.content);
  }
  EXPECT_TRUE(IsCharDevice(path("null")));
  EXPECT_TRUE(S_ISLNK(ModeOf(path("link"))));
  EXPECT_EQ(read("target"), "linked content");
  // Removing one of two hard links takes away a name, not the content, which must still be there
  // under the other.
  EXPECT_EQ(read("two"), "hard linked content");
}

TEST_F(ToolTest, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
  // Devices 1, 3 and 1, 7 are Linux's null and full devices: the first takes everything, the
  // second fails each write for lack of space.
  ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root";
  ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  write("in", support::MixedBytes(100000, 5));
  write("real", "old");
  std::filesystem::create_symlink(path("real"), path("link"));
  struct Case {
    const char *command;
    int status;
    const char *message;
  };
  for (const Case &c :
       {Case{"compress IN -o NULL", 0, ""}, Case{"compress -f IN -o NULL", 0, ""},
        Case{"decompress INZ -o NULL", 0, ""}, Case{"compress IN -o FULL", 1, "full: write error"},
        Case{"compress -f --one-shot IN -o FULL", 1, "full: write error"},
        Case{"gzip -c IN > FULL", 1, "stdout: write failed: No space left on device"},
        Case{"compress IN -o LINK", 1, "already exists"}}) {
    SCOPED_TRACE(c.command);
    // in.z is the input of the decompress case and the reference for the comparisons after the
    // loop, so it has to be there from the first round on.
    ASSERT_EQ(tool("compress -f " + q("in") + " -o " + q("in.z")).status, 0);
    std::string line = c.command;
    // INZ is listed before IN, which is its beginning; otherwise the shorter word would be
    // replaced inside it and leave a stray Z.
    for (const auto &[token, file] : std::vector<std::pair<std::string, std::string>>{
             {"INZ", "in.z"}, {"IN", "in"}, {"NULL", "null"}, {"FULL", "full"}, {"LINK", "link"}}) {
      const std::size_t at = line.find(token);
      // One occurrence per word is replaced. That matters for LINK, which contains IN: the input
      // comes earlier in the command and is taken first, so LINK is still whole when its turn
      // comes.
      if (at != std::string::npos) line.replace(at, token.size(), q(file));
    }
    const ToolRun run = tool(line);
    EXPECT_EQ(run.status, c.status) << run.err;
    // An empty message is found in any text, so for the cases that succeed this check says
    // nothing.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A failure is told in one line at most, so a write error must not be reported a second time
    // when the output is closed.
    EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(IsCharDevice(path("null")));
    EXPECT_TRUE(IsCharDevice(path("full")));
    EXPECT_EQ(entries(), (std::set<std::string>{"in", "in.z", "null", "full", "real", "link"}));
  }
  // A descriptor's name is written through, even where it leads to a regular file.
  for (const char *force : {"", " -f"}) {
    // The shell opens viafd as the tool's standard output. The tool must write through
    // /dev/stdout, which is a link; replacing it, as -f does with an ordinary link, would break it
    // for the whole system.
    write("viafd", "");
    const ToolRun run =
        tool("compress " + q("in") + " -o /dev/stdout" + force + " > " + q("viafd"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read("viafd") == read("in.z"));
    EXPECT_TRUE(S_ISLNK(ModeOf("/dev/stdout")));
  }
  // -f replaces the link itself, never what it points to.
  ASSERT_EQ(tool("compress -f " + q("in") + " -o " + q("link")).status, 0);
  // The name is now a regular file of its own, and the old target keeps its content.
  EXPECT_TRUE(S_ISREG(ModeOf(path("link"))));
  EXPECT_EQ(read("real"), "old");
  // A derived name that is a device is not replaced, not even with -f.
  std::filesystem::remove(path("link"));
  ASSERT_EQ(mknod(path("in.gz").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  for (const char *force : {"", "-f "}) {
    const ToolRun run = tool(std::string("gzip ") + force + q("in"));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("not a regular file -- not replaced"), std::string::npos) << run.err;
    EXPECT_TRUE(IsCharDevice(path("in.gz")));
  }
  // A FIFO with a reader, and a process substitution's /dev/fd/N.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  // Opening a FIFO for writing waits for a reader, so cat is started first, in the background. The
  // wait at the end lets cat finish its copy before the test reads it.
  ToolRun run = shell("cat " + q("fifo") + " > " + q("fromfifo") + " & TOOL compress " + q("in") +
                      " -o " + q("fifo") + "; wait");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(S_ISFIFO(ModeOf(path("fifo"))));
  EXPECT_TRUE(read("fromfifo") == read("in.z"));
  if (support::HaveCommand("bash")) {
    // Process substitution is a feature of bash, so the line runs there and is quoted once more.
    // The short sleep gives the cat behind it time to write its file.
    run = shell("bash -c " + Quote(Quote(ZQTX_TOOL_PATH) + " compress " + q("in") + " -o >(cat > " +
                                   q("fromfd") + "); sleep 0.2"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read("fromfd") == read("in.z"));
  }
}

// The owner, group and mode of the output, as root and as an unprivileged user.
TEST_F(ToolTest, OutputKeepsOwnerGroupAndPlainModeBits) {
  const std::string work = path("work");
  std::filesystem::create_directory(work);
  chmod(folder().c_str(), 0755);  // for the unprivileged user
  struct Case {
    const char *user;  // who runs the tool: "" for the test's own user
    mode_t mode;
  };
  // The modes are picked so that a default would not match them: 0604 gives others more than the
  // group, and 0640 gives others nothing.
  for (const Case &c :
       {Case{"", 0640}, Case{"", 0604}, Case{"nobody", 0640}, Case{"nobody", 0755}}) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.mode));
    std::string prefix;
    if (*c.user != '\0') {
      // Only this round is passed over; the rounds for the test's own user are run in any case.
      if (geteuid() != 0 || !support::HaveCommand("runuser")) {
        std::printf("skipped as %s: needs root and runuser\n", c.user);
        continue;
      }
      prefix = std::string("runuser -u ") + c.user + " -- ";
    }
    const uid_t owner = 65534;  // nobody: as root the output must be theirs too
    const gid_t group = 65534;
    // Giving a file to another user needs root, so as any other user the test stops here.
    ASSERT_EQ(chown(work.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    const std::string file = work + "/f";
    support::WriteFile(file, "owned by nobody");
    ASSERT_EQ(chown(file.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    // gunzip works on the file that gzip has just made, so owner, group and mode have to survive
    // both steps. --rm clears the input each time, which leaves the name free for the way back.
    for (const char *step : {"gzip", "gunzip"}) {
      const std::string name = std::string(step) == "gzip" ? file : file + ".gz";
      const support::CommandResult run = support::Run(prefix + Quote(ZQTX_TOOL_PATH) + " " + step +
                                                      " --rm " + Quote(name) + " 2>&1");
      ASSERT_EQ(run.exitCode, 0) << step << ": " << run.output;
      const std::string out = std::string(step) == "gzip" ? file + ".gz" : file;
      struct stat st;
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, owner) << step;
      EXPECT_EQ(st.st_gid, group) << step;
      // The mask covers the nine permission bits and the three special ones, so the check would
      // also see a special bit that was added.
      EXPECT_EQ(st.st_mode & 07777, c.mode) << step;
    }
    std::filesystem::remove(file);
  }
}

TEST_F(ToolTest, NamesUpToTheFileSystemsLimit) {
  const long max = pathconf(folder().c_str(), _PC_NAME_MAX);
  // pathconf gives -1 when there is no fixed limit or it cannot tell. The check also keeps the
  // subtractions below from going negative, which as an unsigned length would be enormous.
  ASSERT_GT(max, 10);
  const std::string fits(static_cast<std::size_t>(max) - 3, 'n');     // + ".gz" = the limit
  const std::string tooLong(static_cast<std::size_t>(max) - 2, 'l');  // + ".gz" is over
  // With a limit of 255 this name has 252 characters and 255 with .gz, while the other has 253 and
  // would need 256. At the limit there is no room to make a temporary's name by adding to the
  // output's, yet the run must succeed.
  write(fits, "a long name");
  ToolRun run = tool("gzip --rm " + q(fits));
  ASSERT_EQ(run.status, 0) << run.err;
  run = tool("gunzip " + q(fits + ".gz"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read(fits), "a long name");
  write(tooLong, "too long");
  run = tool("gzip " + q(tooLong));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(tooLong + ".gz: File name too long"), std::string::npos) << run.err;
  // The failed run leaves its input and nothing else. fits.gz is still there because gunzip was
  // run without --rm.
  EXPECT_EQ(entries(), (std::set<std::string>{fits, fits + ".gz", tooLong}));
}

TEST_F(ToolTest, NamesThatAreNotUtf8) {
  // 0xe9 is é in Latin-1, but followed by a space it is not valid UTF-8, and 0xff cannot occur in
  // UTF-8 at all. The tool has to pass the bytes on as they are.
  const std::string name = "caf\xe9 \xff.txt";
  write(name, "latin-1 name");
  struct Case {
    std::string command;
    std::string made;
  };
  // The cases build on one another: each command reads what the one before made or the original.
  // gunzip needs -f because the original name still exists.
  for (const Case &c :
       {Case{"gzip " + q(name), name + ".gz"}, Case{"gunzip -f " + q(name + ".gz"), name},
        Case{"compress " + q(name) + " -o " + q(name + ".z"), name + ".z"},
        Case{"decompress " + q(name + ".z") + " -o " + q(name + ".back"), name + ".back"}}) {
    SCOPED_TRACE(c.command);
    const ToolRun run = tool(c.command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists(c.made));
  }
  EXPECT_EQ(read(name + ".back"), "latin-1 name");
}

TEST_F(ToolTest, DemoSkipsAFileItCannotRead) {
  if (geteuid() == 0 && !support::HaveCommand("runuser")) GTEST_SKIP() << "needs runuser as root";
  const std::string files = path("files");
  std::filesystem::create_directory(files);
  support::WriteFile(files + "/a", "readable");
  support::WriteFile(files + "/b", "unreadable");
  // Mode 0 does not stop root, who can read the file all the same. As root the tool is therefore
  // run as nobody, and the enclosing folder is opened so that this user can get in.
  ASSERT_EQ(chmod((files + "/b").c_str(), 0), 0);
  chmod(folder().c_str(), 0755);
  const std::string prefix = geteuid() == 0 ? "runuser -u nobody -- " : "";
  // Starting from / gives the other user a working folder it may enter, whatever the test was
  // started from.
  const support::CommandResult run =
      support::Run("cd / && " + prefix + Quote(ZQTX_TOOL_PATH) + " demo " + Quote(files) + " 2>&1");
  // A file that is skipped gives status 2, a warning, and must not be counted as a failed round
  // trip.
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("skipped: " + files + "/b: Permission denied"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
}

TEST_F(ToolTest, CompressedDataIsNotReadFromATerminalUnlessForced) {
  ZQTX_SKIP_WITHOUT("script");
  for (const char *command : {"gunzip", "decompress", "gzip -d"}) {
    SCOPED_TRACE(command);
    // script gives the command a terminal as its standard input, although its own input is
    // /dev/null, so the tool is asked to read compressed data from a keyboard.
    const support::CommandResult result = support::Run(
        "script -qec " + Quote(Quote(ZQTX_TOOL_PATH) + " " + command) + " /dev/null < /dev/null");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("not read from a terminal"), std::string::npos) << result.output;
  }
}

TEST_F(ToolTest, ProgressLineFitsTheTerminal) {
  ZQTX_SKIP_WITHOUT("script");
  struct Case {
    const char *setup;
    std::size_t width;
  };
  // The line may take up one column less than the terminal has, so 50 columns allow 49. If the
  // terminal reports 0, COLUMNS is used, and 30 allows 29. The output's name alone has 39
  // characters, so the label must be shortened there.
  for (const Case &c : {Case{"stty cols 50", 49}, Case{"stty cols 0; export COLUMNS=30", 29},
                        Case{"stty cols 200", 199}}) {
    SCOPED_TRACE(c.setup);
    const std::string inner = std::string(c.setup) + "; (head -c 300000 /dev/zero; sleep 1; " +
                              "head -c 300000 /dev/zero) | " + Quote(ZQTX_TOOL_PATH) +
                              " compress -o " + q("a-rather-long-output-name-for-the-label") +
                              " -f";
    const support::CommandResult result =
        support::Run("script -qec " + Quote(inner) + " /dev/null");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::size_t lines = 0;
    std::size_t start = 0;
    // Each redraw begins with a carriage return, so the text between two of them is one state of
    // the line.
    for (std::size_t end; (end = result.output.find('\r', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = result.output.substr(start, end - start);
      // A piece of nothing but spaces is the line being wiped, or the empty text between two
      // returns, and has no rate to look for.
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      EXPECT_LE(line.size(), c.width) << line;
      EXPECT_NE(line.find("/s"), std::string::npos) << line;
      ++lines;
    }
    // Without at least one line the checks in the loop would have passed without looking at
    // anything.
    EXPECT_GT(lines, 0u) << result.output;
  }
}

// ---- every way the process ends --------------------------------------------------------

// The tool started with its standard error on a pseudo-terminal (so that it draws
// its progress line) and its standard input fed by the test.
class Child {
 public:
  // `args` leaves out the program's name. An empty `stdoutPath` connects standard output to a pipe
  // that the test drains or closes; otherwise it goes to that file. With `ignorePipe` the tool
  // starts with SIGPIPE ignored and sees a failed write instead of a signal.
  Child(const std::vector<std::string> &args, const std::string &cwd, const std::string &tmpdir,
        const std::string &stdoutPath, bool ignorePipe) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    int slave = -1;
    EXPECT_EQ(openpty(&terminal_, &slave, nullptr, nullptr, nullptr), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      if (stdoutPath.empty()) {
        dup2(out[1], 1);
      } else {
        const int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
      }
      dup2(slave, 2);
      // Nothing else of the test's: a pipe end left open here would keep the pipe alive.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      // Ignored signals stay ignored across exec, and this class makes the test process ignore
      // SIGPIPE further down. Without the reset later children would inherit that and would not
      // die of a broken pipe.
      for (const int s : {SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM}) signal(s, SIG_DFL);
      if (ignorePipe) signal(SIGPIPE, SIG_IGN);
      const struct rlimit noCore = {0, 0};  // QUIT would leave a core file in `cwd`
      setrlimit(RLIMIT_CORE, &noCore);
      // After the fork the child leaves by _exit, so that it does not run the test program's exit
      // handlers or flush its buffers a second time. 126 and 127 tell a failed chdir from a failed
      // exec.
      if (chdir(cwd.c_str()) != 0) _exit(126);
      setenv("TMPDIR", tmpdir.c_str(), 1);
      std::vector<char *> argv;
      static std::string tool = ZQTX_TOOL_PATH;
      argv.push_back(&tool[0]);
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    // The parent gives up the child's ends. If it kept the reading end of the input pipe, a write
    // to a child that has died would not fail, and feed() could block for ever once the pipe was
    // full.
    close(in[0]);
    close(out[1]);
    close(slave);
    input_ = in[1];
    output_ = out[0];
    // drain() reads until there is nothing more, so these two must return at once when empty. The
    // input pipe stays blocking, and feed() waits until the tool has taken enough.
    fcntl(terminal_, F_SETFL, O_NONBLOCK);
    fcntl(output_, F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);  // the test's own writes to a child that is gone
  }
  ~Child() {
    // wait() sets the pid to -1, so a child that has been collected is not signalled again, when
    // its number may belong to another process. A child still running after a failed assertion is
    // killed and collected here.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {input_, output_, terminal_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Feeds a piece, drains what came back; false once the child took no more.
  bool feed() {
    // The counter is the seed, so each piece differs from the last and the tool has real work to
    // do.
    const std::string piece = support::MixedBytes(65536, fed_++);
    const bool taken = input_ >= 0 && write(input_, piece.data(), piece.size()) > 0;
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return taken;
  }
  // Keeps what the terminal showed and throws away the compressed output. That has to be read all
  // the same, or the pipe would fill up and the tool would hang in a write.
  void drain() {
    char buffer[65536];
    for (ssize_t n; (n = read(terminal_, buffer, sizeof buffer)) > 0;) screen_.append(buffer, n);
    if (output_ >= 0) {
      for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) {
      }
    }
  }
  // With the only reader gone, the tool's next write fails with EPIPE or raises SIGPIPE. The -1
  // tells drain() and the destructor that there is nothing left to read or close.
  void closeOutput() {
    close(output_);
    output_ = -1;
  }
  void stop(int signal) { kill(pid_, signal); }
  int wait() {
    int status = 0;
    for (;;) {
      // Asks without waiting, so that the feeding can go on. A tool waiting for input would not
      // write, and so would not find out that its output is closed.
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      feed();
    }
    pid_ = -1;
    // The last messages and the wiping of the progress line may arrive just before the end, so the
    // terminal is read once more.
    drain();
    return status;
  }
  const std::string &screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, terminal_ = -1;
  int fed_ = 0;
  std::string screen_;
};

// Whether the last progress line drawn was blanked out afterwards.
bool ProgressCleared(const std::string &screen) {
  const std::size_t rate = screen.rfind("/s");
  if (rate == std::string::npos) return false;
  // Looks past the last rate for a return followed by spaces up to the next return. Fifty columns
  // give 49 spaces between two returns, a distance of 50, which passes; ten spaces give 11 and do
  // not, as more than 20 is asked for.
  const std::size_t blank = screen.find("\r ", rate);
  if (blank == std::string::npos) return false;
  const std::size_t end = screen.find('\r', blank + 1);
  return end != std::string::npos && end - blank > 20 &&
         screen.find_first_not_of(' ', blank + 1) == end;
}

TEST_F(ToolTest, EveryWayTheProcessEndsRemovesTemporariesAndClearsTheProgressLine) {
  const std::string work = path("work"), tmp = path("tmp");
  std::filesystem::create_directory(work);
  std::filesystem::create_directory(tmp);
  // Unlike entries(), this lists a folder without leaving anything out; the child's standard error
  // goes to the terminal, so there is no captured file to skip.
  auto left = [](const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
      names.insert(e.path().filename().string());
    }
    return names;
  };
  struct Case {
    const char *what;
    std::vector<std::string> args;
    bool toFile;  // standard output to a file in `work`, else a pipe
    int signal;   // 0: the test closes standard output (EPIPE, or SIGPIPE)
    bool ignorePipe;
  };
  const std::vector<Case> cases = {
      {"HUP", {"compress", "-o", "out"}, false, SIGHUP, false},
      {"INT", {"compress", "-o", "out"}, false, SIGINT, false},
      {"PIPE", {"compress", "-o", "out"}, false, SIGPIPE, false},
      {"QUIT", {"compress", "-o", "out"}, false, SIGQUIT, false},
      {"TERM", {"compress", "-o", "out"}, false, SIGTERM, false},
      {"TERM, gzip -c", {"gzip", "-c"}, true, SIGTERM, false},
      {"QUIT, gzip -c to a file", {"gzip", "-c"}, true, SIGQUIT, false},
      {"broken pipe, gzip -c", {"gzip", "-c"}, false, 0, false},
      {"EPIPE, gzip -c", {"gzip", "-c"}, false, 0, true},
      {"EPIPE, compress", {"compress"}, false, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Child child(c.args, work, tmp, c.toFile ? work + "/stdout" : "", c.ignorePipe);
    // At work, with the progress line drawn (and, writing a file, its temporary
    // beside it), before the end comes.
    const bool writesFile = c.args.size() > 1 && c.args[1] == "-o";
    // Up to 500 pieces with a pause of 20 milliseconds after each allow the tool at least ten
    // seconds to get to work.
    for (int i = 0; i < 500; ++i) {
      child.feed();
      bool ready = child.screen().find("/s") != std::string::npos;
      // The folder is empty when a case begins, so one entry is the temporary of the output. The
      // signal then finds something that has to be cleaned up.
      if (writesFile) ready = ready && left(work).size() == 1;
      if (ready) break;
    }
    ASSERT_NE(child.screen().find("/s"), std::string::npos) << "no progress line drawn";
    EXPECT_EQ(left(tmp), std::set<std::string>{}) << "a copy in TMPDIR";
    if (c.signal != 0) {
      child.stop(c.signal);
    } else {
      child.closeOutput();
    }
    const int status = child.wait();
    if (c.signal != 0 || !c.ignorePipe) {
      // The tool must end by the signal itself, after its cleaning up, so that its parent sees the
      // true cause. An exit with 143, say, would not pass.
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal != 0 ? c.signal : SIGPIPE);
    } else {
      // With SIGPIPE ignored the write returns an error instead, so the tool ends in the ordinary
      // way, with status 1 and a message.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_NE(child.screen().find("Broken pipe"), std::string::npos) << child.screen();
    }
    EXPECT_TRUE(ProgressCleared(child.screen())) << child.screen();
    std::set<std::string> after = left(work);
    // This file was made by the test for the cases that write to one. For the others the call does
    // nothing, and no name at all may be left, neither a temporary nor out.
    after.erase("stdout");
    EXPECT_EQ(after, std::set<std::string>{});
    EXPECT_EQ(left(tmp), std::set<std::string>{});
    std::filesystem::remove(work + "/stdout");
  }
}

#endif  // !_WIN32

}  // namespace
