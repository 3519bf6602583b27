// End-to-end tests of the zlibqtx tool. crc32 and adler32.
#include "tool_fixture.h"

namespace {

using namespace tooltest;

// ---- checksums ----------------------------------------------------------------------------

TEST_F(ToolTest, ChecksumsOfKnownVectors) {
  write("digits", "123456789");
  // With no input each sum keeps its starting value, 0 for CRC-32 and 1 for Adler-32.
  write("empty", "");
  struct Case {
    const char *command;
    const char *file;
    const char *value;
  };
  // The low half of 091e01de is 1 plus the codes of the nine digits: 1 + 49 + ... + 57 = 478, or
  // 0x01de.
  for (const Case &c : {Case{"crc32", "digits", "cbf43926"}, Case{"adler32", "digits", "091e01de"},
                        Case{"crc32", "empty", "00000000"}, Case{"adler32", "empty", "00000001"}}) {
    SCOPED_TRACE(std::string(c.command) + " " + c.file);
    const ToolRun run = tool(std::string(c.command) + " " + q(c.file));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.value) + "  " + path(c.file) + "\n");
  }
  // Standard input has no name, so a dash is expected in its place.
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
    // Without these two checks an empty result would make the subtractions below wrap round.
    ASSERT_GE(gz.size(), 8u);
    ASSERT_GE(z.size(), 4u);
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended, which
    // would set all the higher bits in the OR.
    auto byte = [](const std::string &s, std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
    };
    const std::size_t g = gz.size() - 8;  // CRC-32, least significant byte first
    // The trailer bytes 26 39 f4 cb, for example, make 0xcbf43926. The last four bytes of the
    // file, after these, hold the length.
    const std::uint32_t crc =
        byte(gz, g) | byte(gz, g + 1) << 8 | byte(gz, g + 2) << 16 | byte(gz, g + 3) << 24;
    const std::size_t a = z.size() - 4;  // Adler-32, most significant byte first
    const std::uint32_t adler =
        byte(z, a) << 24 | byte(z, a + 1) << 16 | byte(z, a + 2) << 8 | byte(z, a + 3);
    // Only the eight hex digits are compared, as the file name follows them.
    EXPECT_EQ(tool("crc32 " + in).out.substr(0, 8), Hex32(crc));
    EXPECT_EQ(tool("adler32 " + in).out.substr(0, 8), Hex32(adler));
  }
}

// The missing file stands between two good ones, so the second line for a proves that the tool
// went on, while the status still reports the failure.
TEST_F(ToolTest, ChecksumOfSeveralFilesGoesOnPastAMissingOne) {
  write("a", "abc");
  const ToolRun run = tool("crc32 " + q("a") + " " + q("missing") + " " + q("a"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "352441c2  " + path("a") + "\n352441c2  " + path("a") + "\n");
  EXPECT_NE(run.err.find(path("missing")), std::string::npos) << run.err;
}

}  // namespace
