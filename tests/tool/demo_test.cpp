// End-to-end tests of the zlibqtx tool. demo.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// ---- demo -----------------------------------------------------------------------------

TEST_F(ToolTest, DemoVerifiesTheShippedSamples) {
  // No folder is named, so the tool falls back on its own samples.
  const ToolRun run = tool("demo");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("came back byte for byte through every path"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
}

TEST_F(ToolTest, DemoOfAFolderCoversEveryFileAtEveryLevelAsked) {
  // The folder holds three kinds of input: data that compresses, data that does not, and an empty
  // file.
  std::filesystem::create_directory(path("files"));
  write("files/a.txt", support::MixedBytes(200000, 1));
  write("files/b.bin", support::RandomBytes(150000, 2));
  write("files/c", "");
  for (const char *level : {"0", "1", "9"}) {
    SCOPED_TRACE(level);
    const ToolRun run = tool(std::string("demo -l ") + level + " " + q("files"));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Each name is sought at the start of a line. The space in "c " keeps another line that merely
    // begins with c from passing for the file.
    for (const char *name : {"a.txt", "b.bin", "c "}) {
      EXPECT_NE(run.out.find(std::string("\n") + name), std::string::npos) << name << run.out;
    }
    EXPECT_NE(run.out.find("All 3 files"), std::string::npos) << run.out;
  }
}

TEST_F(ToolTest, DemoOfTheCorpus) {
  const ToolRun run = tool("demo " + Quote(support::CorpusDir()));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The count comes from Corpus(), so adding a sample file needs no change here.
  EXPECT_NE(run.out.find("All " + std::to_string(Corpus().size()) + " files"), std::string::npos)
      << run.out;
}

TEST_F(ToolTest, DemoOfAMissingFolderFails) {
  const ToolRun run = tool("demo " + q("nowhere"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not a folder"), std::string::npos) << run.err;
}

#if !defined(_WIN32)

// Root can read a file whatever its mode, so when the test runs as root the tool is started as
// nobody.
TEST_F(ToolTest, DemoSkipsAFileItCannotRead) {
  if (geteuid() == 0 && !support::HaveCommand("runuser")) GTEST_SKIP() << "needs runuser as root";
  const std::string files = path("files");
  std::filesystem::create_directory(files);
  support::WriteFile(files + "/a", "readable");
  support::WriteFile(files + "/b", "unreadable");
  ASSERT_EQ(chmod((files + "/b").c_str(), 0), 0);
  // Opens the temporary folder to other users; otherwise nobody could not reach the files inside
  // at all.
  chmod(folder().c_str(), 0755);
  const std::string prefix = geteuid() == 0 ? "runuser -u nobody -- " : "";
  // The command starts from the root folder because nobody may have no access to the current one.
  // Error output is merged in, so the skip message is found in run.output.
  const support::CommandResult run =
      support::Run("cd / && " + prefix + Quote(ZQTX_TOOL_PATH) + " demo " + Quote(files) + " 2>&1");
  // A skipped file gives status 2, apart from the 1 of a failure, and must not be shown as FAILED.
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("skipped: " + files + "/b: Permission denied"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
}

#endif  // !_WIN32

}  // namespace
