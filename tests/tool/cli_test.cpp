// End-to-end tests of the zlibqtx tool. The command line as a whole: what `info` shows, --plugin,
// help, unknown commands.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// ---- info -------------------------------------------------------------------------

TEST_F(ToolTest, InfoShowsClassesInRegistrationOrderAndEveryDeclaration) {
  const ToolRun run = tool("info");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string &out = run.out;
  // The newline on each side makes this match a heading alone on its line, not a mention of the
  // class within a declaration.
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
  // Each text is sought from the start of the output, so this loop checks presence and not order.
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
  // The border is 5.9 itself, which already counts as new. A host without a version and version 0
  // count as old; nan does not, in line with NaN comparing false in a less-than test.
  for (const Case &c : {Case{"5.8", true}, Case{"none", true}, Case{"0", true}, Case{"5.9", false},
                        Case{"2023", false}, Case{"nan", false}}) {
    const ToolRun run = tool(std::string("info --host-version ") + c.version);
    ASSERT_EQ(run.status, 0) << c.version << ": " << run.err;
    std::size_t copies = 0;
    // The search resumes one character past each hit; without the step it would find the same
    // place for ever.
    for (std::size_t at = 0;
         (at = run.out.find("copy made for a host below 5.9", at)) != std::string::npos; ++at) {
      ++copies;
    }
    // The copies must show three times or not at all, so a listing that marks only some of them
    // fails.
    EXPECT_EQ(copies, c.copies ? 3u : 0u) << c.version << "\n" << run.out;
  }
}

TEST_F(ToolTest, InfoRefusesAVersionThatIsNotANumber) {
  const ToolRun run = tool("info --host-version five");
  // The message has to name the option, so the user can tell which argument was wrong.
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("--host-version"), std::string::npos) << run.err;
}

// Loads a copy under a new name and looks for that path in the output, which shows that the
// option's file was used and not the default one.
TEST_F(ToolTest, PluginOptionLoadsAnotherBuild) {
  // The copy keeps the built file's extension, which differs between platforms.
  const std::string copy =
      path("copy-of-plugin" +
           std::filesystem::path(host::Host::DefaultPluginPath()).extension().string());
  std::filesystem::copy_file(host::Host::DefaultPluginPath(), copy);
  ToolRun run = tool("--plugin " + Quote(copy) + " info");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Plug-in:           " + copy), std::string::npos) << run.out;

  // A file that exists but is no library must give status 1 and the loader's message; for a
  // missing file any failure will do.
  write("not-a-plugin", "nothing here");
  run = tool("--plugin " + q("not-a-plugin") + " info");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot load the plug-in"), std::string::npos) << run.err;
  run = tool("--plugin " + q("missing") + " info");
  EXPECT_NE(run.status, 0);
}

TEST_F(ToolTest, UnknownCommandsAndHelp) {
  EXPECT_EQ(tool("--help").status, 0);
  EXPECT_EQ(tool("gzip --help").status, 0);
  // The message for an unknown command has to point to the help.
  const ToolRun run = tool("frobnicate");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--help"), std::string::npos);
  EXPECT_EQ(tool("").status, 1);  // a command is required
}

TEST_F(ToolTest, HelpThatCannotBeWrittenFails) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs /dev/full";
#else
  // Every failure to write says why, in one line.
  write("a", "some text");
  // Makes the a.gz that the listing and gunzip commands below read; -k keeps a for the commands
  // that take the plain file.
  ASSERT_EQ(tool("gzip -k " + q("a")).status, 0);
  for (const std::string &command :
       {std::string("--help"), std::string("gzip --help"), std::string("-V"),
        std::string("gzip -V"), std::string("gzip -L"), std::string("info"), "crc32 " + q("a"),
        "adler32 " + q("a"), "gzip -l " + q("a.gz"), "compress " + q("a"),
        "gunzip -c " + q("a.gz")}) {
    SCOPED_TRACE(command);
    // /dev/full opens normally but fails each write for lack of space. The other target makes the
    // redirection >&-, which closes standard output, so writing fails with a bad descriptor.
    for (const char *to : {"/dev/full", "&-"}) {
      const ToolRun run = tool(command + " >" + to);
      EXPECT_EQ(run.status, 1);
      // A position of 0 means the message must begin the error output, with nothing printed ahead
      // of it.
      EXPECT_EQ(run.err.find("zlibqtx: stdout: "), 0u) << run.err;
      // The first character of the target tells which of the two system errors to expect.
      EXPECT_NE(run.err.find(to[0] == '&' ? "Bad file descriptor" : "No space left on device"),
                std::string::npos)
          << run.err;
      // One newline in all: neither a second message nor a usage text may follow.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
#endif
}

}  // namespace
