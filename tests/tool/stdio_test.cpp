// End-to-end tests of the zlibqtx tool. Standard input and output as the tool is given them.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

TEST_F(ToolTest, GunzipReadsStandardInputFromWhereItStands) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs dd(1) and a shell";
#else
  write("a", support::MixedBytes(30000, 4));
  ASSERT_EQ(tool("gzip -c " + q("a") + " > " + q("a.gz")).status, 0);
  write("in", "XX" + read("a.gz"));
  const ToolRun run = shell("{ dd bs=1 count=2 of=/dev/null 2>/dev/null; TOOL gunzip -c > " +
                            q("out") + "; } < " + q("in"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read("out") == read("a"));
#endif
}

}  // namespace
