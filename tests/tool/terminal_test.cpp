// End-to-end tests of the zlibqtx tool. Terminals: the progress line, and compressed data kept off
// a terminal.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

TEST_F(ToolTest, NoProgressLineWhenStandardErrorIsNotATerminal) {
  // 8 MiB at level 9 keeps the tool busy for a while; a run that ended at once would show nothing
  // about the progress line.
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
    // The second round finds the output of the first in place, hence -f.
    const std::string inner = "(head -c 200000 /dev/zero; sleep 1; head -c 200000 /dev/zero) | " +
                              Quote(ZQTX_TOOL_PATH) + (quiet ? " --quiet" : "") + " compress -o " +
                              q("out") + " -f";
    // With -e, script(1) returns the exit status of the command it ran, so the check below is on
    // the tool and not on script itself.
    const support::CommandResult result =
        support::Run("script -qec " + Quote(inner) + " /dev/null");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The rate's "/s" marks a drawn line: it must be there without --quiet and absent with it.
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
  // The input is a named file and no output is given, so standard output, here the terminal, is
  // where the data would go.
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

#if !defined(_WIN32)

TEST_F(ToolTest, CompressedDataIsNotReadFromATerminalUnlessForced) {
  ZQTX_SKIP_WITHOUT("script");
  for (const char *command : {"gunzip", "decompress", "gzip -d"}) {
    SCOPED_TRACE(command);
    const support::CommandResult result = support::Run(
        "script -qec " + Quote(Quote(ZQTX_TOOL_PATH) + " " + command) + " /dev/null < /dev/null");
    // No file is named, so the tool turns to its standard input, the pseudo-terminal; the
    // /dev/null redirect applies to script(1) alone.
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
  // The line may fill all but the last column, so 50 columns allow 49 characters. With a terminal
  // width of 0, COLUMNS=30 has to supply the limit, 29.
  for (const Case &c : {Case{"stty cols 50", 49}, Case{"stty cols 0; export COLUMNS=30", 29},
                        Case{"stty cols 200", 199}}) {
    SCOPED_TRACE(c.setup);
    // The setup runs in the same shell as the tool, so the terminal size and the exported COLUMNS
    // reach it. The output name alone is 39 characters, more than the narrowest case can hold.
    const std::string inner = std::string(c.setup) + "; (head -c 300000 /dev/zero; sleep 1; " +
                              "head -c 300000 /dev/zero) | " + Quote(ZQTX_TOOL_PATH) +
                              " compress -o " + q("a-rather-long-output-name-for-the-label") +
                              " -f";
    const support::CommandResult result =
        support::Run("script -qec " + Quote(inner) + " /dev/null");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::size_t lines = 0;
    std::size_t start = 0;
    // Each redraw ends at a carriage return, so the pieces between them are the lines as drawn.
    for (std::size_t end; (end = result.output.find('\r', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = result.output.substr(start, end - start);
      // Empty or all-blank pieces only wipe the line and carry no rate.
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      EXPECT_LE(line.size(), c.width) << line;
      EXPECT_NE(line.find("/s"), std::string::npos) << line;
      ++lines;
    }
    // Without this, a run that drew nothing would pass, since the checks in the loop would never
    // be reached.
    EXPECT_GT(lines, 0u) << result.output;
  }
}

#endif  // !_WIN32

}  // namespace
