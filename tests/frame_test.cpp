// Loading and registration as the host sees them.
#include <zlib.h>

#include "support.h"

namespace {

using host::Value;

class FrameTest : public support::HostTest {};

TEST_F(FrameTest, RegistersVersionThenClassesThenGlobalMethods) {
  EXPECT_EQ(host().registeredVersion(), 9);
  ASSERT_EQ(host().classes().size(), 3u);
  EXPECT_EQ(host().classes()[0].name, "ZLibCompressQTX");
  EXPECT_EQ(host().classes()[1].name, "GZipFileQTX");
  EXPECT_EQ(host().classes()[2].name, "ZLibDecompressQTX");
  std::vector<std::string> globals;
  for (const auto &m : host().globalMethods()) globals.push_back(m.declaration.name);
  EXPECT_EQ(globals,
            (std::vector<std::string>{"CompressZLibQTX", "DecompressZLibQTX", "CRC32StringQTX",
                                      "Adler32StringQTX", "CRC32MemoryQTX", "Adler32MemoryQTX"}));
}

TEST_F(FrameTest, SmokeCallsEveryKindOfMember) {
  const std::string text = support::ReadCorpus("alice29.txt");
  const Value packed = host().call("CompressZLibQTX", {Str(text), 6});
  ASSERT_TRUE(Text(packed).has_value());
  const Value unpacked =
      host().call("DecompressZLibQTX", {packed, static_cast<std::int32_t>(text.size())});
  EXPECT_EQ(Text(unpacked), text);
  host::Instance c = host().create("ZLibCompressQTX");
  EXPECT_EQ(host().getString(c, "Version"), zlibVersion());
  EXPECT_EQ(host().getInt(c, "Error"), 0);
  host().destroy(c);
}

}  // namespace
