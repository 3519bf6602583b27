// The checksum methods, global and shared, and the shared Version property.
#include <zlib.h>

#include <algorithm>

#include "support.h"

namespace {

using host::Value;

// The host's Integer is signed, so a checksum of 0x80000000 or more shows as negative with the
// same 32 bits: 0xCBF43926 is 3,421,780,262, and less 4,294,967,296 that is -873,187,034.
constexpr std::int32_t Signed(std::uint32_t v) { return static_cast<std::int32_t>(v); }

const std::int32_t kCrcOfDigits = Signed(0xCBF43926u);  // -873187034
// By hand: the nine character codes 49 to 57 add up to 477, plus the start of 1 gives 478 (0x01DE)
// in the low half; the running sums add up to 2,334 (0x091E) in the high half.
const std::int32_t kAdlerOfDigits = Signed(0x091E01DEu);

const char *const kClasses[] = {"ZLibCompressQTX", "GZipFileQTX", "ZLibDecompressQTX"};

class ChecksumTest : public support::HostTest {
 protected:
  std::int32_t Global(const char *method, std::int32_t start, const Value &data) {
    return host().call(method, {start, data}).integer;
  }
  // offset and length count bytes of the block; the string forms have no such range and take the
  // whole string.
  std::int32_t Memory(const char *method, std::int32_t start, const Value &block,
                      std::int32_t offset, std::int32_t length) {
    return host().call(method, {start, block, offset, length}).integer;
  }
};

// One pair of known values is checked through the string, memory and shared forms, so a form that
// differs from the others shows here. CRC-32 starts from 0 and Adler-32 from 1.
TEST_F(ChecksumTest, CheckValuesOfTheNineDigits) {
  EXPECT_EQ(Global("CRC32StringQTX", 0, Str("123456789")), kCrcOfDigits);
  EXPECT_EQ(kCrcOfDigits, -873187034);
  EXPECT_EQ(Global("Adler32StringQTX", 1, Str("123456789")), kAdlerOfDigits);
  const Value digits = Value::Of(host().makeMemoryBlock("123456789"));
  EXPECT_EQ(Memory("CRC32MemoryQTX", 0, digits, 0, 9), kCrcOfDigits);
  EXPECT_EQ(Memory("Adler32MemoryQTX", 1, digits, 0, 9), kAdlerOfDigits);
  for (const char *name : kClasses) {
    host::Instance i = host().create(name);
    EXPECT_EQ(host().callInt(i, "CRC32", {0, Str("123456789")}), kCrcOfDigits) << name;
    EXPECT_EQ(host().callInt(i, "Adler32", {1, Str("123456789")}), kAdlerOfDigits) << name;
    host().destroy(i);
  }
}

TEST_F(ChecksumTest, ChainingPiecesGivesTheChecksumOfTheWhole) {
  host::Instance g = host().create("GZipFileQTX");
  struct Family {
    const char *global;
    const char *shared;
    std::int32_t initial;
  };
  for (const Family &f :
       {Family{"CRC32StringQTX", "CRC32", 0}, Family{"Adler32StringQTX", "Adler32", 1}}) {
    SCOPED_TRACE(f.global);
    const std::int32_t whole = Global(f.global, f.initial, Str("abcdef"));
    // The result for "abc" becomes the start for "def", which must equal one pass over "abcdef".
    EXPECT_EQ(Global(f.global, Global(f.global, f.initial, Str("abc")), Str("def")), whole);
    EXPECT_EQ(host().callInt(g, f.shared,
                             {host().callInt(g, f.shared, {f.initial, Str("abc")}), Str("def")}),
              whole);
  }
  // A start that shows as negative continues the checksum: the digits' CRC is one.
  const std::string more = "continued";
  // The expected value comes from zlib with the start given unsigned. The plug-in gets the same
  // start as -873,187,034 and has to use its 32 bits unchanged.
  const auto expected = Signed(static_cast<std::uint32_t>(
      crc32(0xCBF43926u, reinterpret_cast<const Bytef *>(more.data()), more.size())));
  EXPECT_EQ(Global("CRC32StringQTX", kCrcOfDigits, Str(more)), expected);
  EXPECT_EQ(host().callInt(g, "CRC32", {kCrcOfDigits, Str(more)}), expected);
  const Value block = Value::Of(host().makeMemoryBlock("123456789" + more));
  // Offset 9 skips the digits, so only "continued" is read and the start stands in for the bytes
  // before it.
  EXPECT_EQ(Memory("CRC32MemoryQTX", kCrcOfDigits, block, 9, static_cast<int>(more.size())),
            expected);
  host().destroy(g);
}

// The start 12345 is neither 0 nor 1, so a result shows whether the method handed back its start
// or the family's initial value.
TEST_F(ChecksumTest, NilAndEmptyInputsFollowEachFamilysRule) {
  // Global methods: nil gives the initial value whatever the start; empty gives the start.
  EXPECT_EQ(Global("CRC32StringQTX", 12345, Value::Nil()), 0);
  EXPECT_EQ(Global("Adler32StringQTX", 12345, Value::Nil()), 1);
  EXPECT_EQ(Global("CRC32StringQTX", 12345, Str("")), 12345);
  EXPECT_EQ(Global("Adler32StringQTX", 12345, Str("")), 12345);
  // Without a block the offset has no influence: even -3 gives the initial value.
  for (std::int32_t offset : {0, 5, -3}) {
    EXPECT_EQ(Memory("CRC32MemoryQTX", 12345, Value::Nil(), offset, 9), 0);
    EXPECT_EQ(Memory("Adler32MemoryQTX", 12345, Value::Nil(), offset, 9), 1);
  }
  // Shared methods: nil and empty both give the start, on every class, in every state.
  for (const char *name : kClasses) {
    SCOPED_TRACE(name);
    host::Instance i = host().create(name);
    for (const Value &data : {Value::Nil(), Str("")}) {
      EXPECT_EQ(host().callInt(i, "CRC32", {12345, data}), 12345);
      EXPECT_EQ(host().callInt(i, "Adler32", {12345, data}), 12345);
    }
    // The checksum uses only its arguments, so closing the instance must not change the answer.
    host().call(i, "Close");
    EXPECT_EQ(host().callInt(i, "CRC32", {12345, Value::Nil()}), 12345);
    host().destroy(i);
  }
}

TEST_F(ChecksumTest, MemoryRangesInsideTheBlock) {
  const Value digits = Value::Of(host().makeMemoryBlock("123456789"));
  // Offsets count from 0: offset 2 with length 3 covers "345".
  EXPECT_EQ(Memory("CRC32MemoryQTX", 0, digits, 2, 3), Global("CRC32StringQTX", 0, Str("345")));
  EXPECT_EQ(Memory("Adler32MemoryQTX", 1, digits, 2, 3), Global("Adler32StringQTX", 1, Str("345")));
  EXPECT_EQ(Memory("CRC32MemoryQTX", 777, digits, 4, 0), 777);
  // Offset 9 equals the block's size and is still valid with length 0, since the range ends at 9
  // and reads nothing. The start comes back, as for an empty string.
  EXPECT_EQ(Memory("Adler32MemoryQTX", 777, digits, 9, 0), 777);
  EXPECT_EQ(Memory("CRC32MemoryQTX", 0, digits, 8, 1), Global("CRC32StringQTX", 0, Str("9")));
}

// Requests that would read outside the block give the initial value. With the
// host's memoryBlockGetSize, a range past the end is caught too; without it that
// range is the caller's promise, so it is not tried here.
struct RangeCase {
  const char *what;
  std::int32_t offset;
  std::int32_t length;
  bool needsSize;  // caught only when the host tells the block's size
};

// Runs each of its tests with the parameter true, where the host offers memoryBlockGetSize, and
// false, where that function is hidden and the plug-in can't learn a block's size.
class MemoryMendTest : public ChecksumTest, public ::testing::WithParamInterface<bool> {
 protected:
  host::Options HostOptions() const override {
    host::Options o;
    if (!GetParam()) o.hidden = {"memoryBlockGetSize"};
    return o;
  }
};

TEST_P(MemoryMendTest, RequestsOutsideTheBlockGiveTheInitialValue) {
  const bool haveSize = GetParam();
  const Value digits = Value::Of(host().makeMemoryBlock("123456789"));
  // The block has 9 bytes. Negative values can be refused without knowing that; the other cases
  // need it, for example 7 + 3 = 10. Adding 5 and INT32_MAX in 32 bits would wrap to a negative
  // end that seems to lie inside the block, so the sum must not be formed that way.
  const RangeCase cases[] = {
      {"negative offset", -1, 3, false},
      {"negative length", 0, -1, false},
      {"most negative length", 2, INT32_MIN, false},
      {"end one past the block", 7, 3, true},
      {"offset past the block", 10, 0, true},
      {"offset and length overflow 32 bits", 5, INT32_MAX, true},
      {"huge offset", INT32_MAX, 1, true},
  };
  for (const RangeCase &c : cases) {
    if (c.needsSize && !haveSize) continue;
    // Starting from 12345 makes a refusal visible: it gives 0 or 1, while an accepted empty range
    // would return 12345.
    EXPECT_EQ(Memory("CRC32MemoryQTX", 12345, digits, c.offset, c.length), 0) << c.what;
    EXPECT_EQ(Memory("Adler32MemoryQTX", 12345, digits, c.offset, c.length), 1) << c.what;
  }
  // Valid ranges are unchanged either way, up to the block's last byte.
  EXPECT_EQ(Memory("CRC32MemoryQTX", 0, digits, 0, 9), kCrcOfDigits);
  EXPECT_EQ(Memory("CRC32MemoryQTX", 0, digits, 9, 0), 0);
  // A block whose address the host gives as null is never read through.
  const Value nullBlock = Value::Of(host().makeNullMemoryBlock(9));
  // Null plus 1 or 4096 is no longer null, so the address has to be tested before the offset is
  // added.
  for (std::int32_t offset : {0, 1, 4096}) {
    EXPECT_EQ(Memory("CRC32MemoryQTX", 12345, nullBlock, offset, 3), 0) << offset;
    EXPECT_EQ(Memory("Adler32MemoryQTX", 12345, nullBlock, offset, 3), 1) << offset;
  }
}

// No memory checksum is called here, so a count of 0 shows that loading the plug-in doesn't look
// up either function. A host lacking them can therefore still load it.
TEST_P(MemoryMendTest, TheBlockSizeIsNeverAskedForOnLoad) {
  const std::vector<std::string> &asked = host().lookups();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "memoryBlockGetSize"), 0);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "memoryBlockGetPtr"), 0);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutBlockSize, MemoryMendTest, ::testing::Bool(),
                         [](const auto &info) {
                           return info.param ? "WithBlockSize" : "WithoutBlockSize";
                         });

// Hiding the function needs its own host options, so this test builds a host instead of using the
// fixture's. The start 5 differs from both initial values, and the ranges are valid, so only the
// missing function can cause the result.
TEST(ChecksumHostTest, WithoutMemoryBlockGetPtrTheMemoryFormsGiveTheInitialValue) {
  host::Options o;
  o.hidden = {"memoryBlockGetPtr"};
  auto h = support::MakeHost(o);
  const Value digits = Value::Of(h->makeMemoryBlock("123456789"));
  EXPECT_EQ(h->call("CRC32MemoryQTX", {5, digits, 0, 9}).integer, 0);
  EXPECT_EQ(h->call("Adler32MemoryQTX", {5, digits, 2, 3}).integer, 1);
}

// The result for every start value, valid checksum or not, is zlib's own.
TEST_F(ChecksumTest, MatchesZlibForAnyStartAndLength) {
  const std::string data = support::RandomBytes(70000, 11);
  // For Adler-32 the halves matter: 0xFFF0 (65,520) is the largest reduced value, while 0xFFF1
  // equals the modulus 65,521 and must be reduced. It appears in both halves, in the low one alone
  // and in the high one alone.
  const std::uint32_t starts[] = {0,           1,           0xFFFFFFFFu, 0x80000000u, 0xFFF0FFF0u,
                                  0xFFF1FFF1u, 0x0000FFF1u, 0xFFF10000u, 0x12345678u};
  // 15, 16 and 17 surround the length at which CRC-32 changes library, and 17 and 255 lie on
  // either side of Adler-32's change at 64. 5552 is the longest run zlib's Adler-32 sums before it
  // must reduce, and 5553 goes one past it. The last two exceed 65,535, the most a 16-bit length
  // could hold.
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 255, 5552, 5553, 65536, 70000};
  const Value block = Value::Of(host().makeMemoryBlock(data));
  host::Instance d = host().create("ZLibDecompressQTX");
  for (std::uint32_t start : starts) {
    for (std::size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << std::hex << start << " over " << std::dec << length);
      const auto *bytes = reinterpret_cast<const Bytef *>(data.data());
      const std::int32_t crc = Signed(static_cast<std::uint32_t>(crc32(start, bytes, length)));
      const std::int32_t adler = Signed(static_cast<std::uint32_t>(adler32(start, bytes, length)));
      const host::ScopedString held(host(), data.substr(0, length));
      const Value piece = held.value();
      const auto n = static_cast<std::int32_t>(length);
      EXPECT_EQ(Global("CRC32StringQTX", Signed(start), piece), crc);
      EXPECT_EQ(Global("Adler32StringQTX", Signed(start), piece), adler);
      // The block always holds all 70,000 bytes, so here the length argument alone decides where
      // reading stops.
      EXPECT_EQ(Memory("CRC32MemoryQTX", Signed(start), block, 0, n), crc);
      EXPECT_EQ(Memory("Adler32MemoryQTX", Signed(start), block, 0, n), adler);
      EXPECT_EQ(host().callInt(d, "CRC32", {Signed(start), piece}), crc);
      EXPECT_EQ(host().callInt(d, "Adler32", {Signed(start), piece}), adler);
    }
  }
  host().destroy(d);
}

TEST_F(ChecksumTest, VersionIsZlibsVersionTextTaggedAscii) {
  for (const char *name : kClasses) {
    SCOPED_TRACE(name);
    host::Instance i = host().create(name);
    const Value v = host().get(i, "Version");
    const host::String s = host().asString(v);
    ASSERT_FALSE(s.nil());
    // Comparing with zlibVersion() rather than a fixed text keeps the test valid when zlib is
    // updated.
    EXPECT_EQ(host().text(s), zlibVersion());
    EXPECT_TRUE(host().tagged(s));
    EXPECT_EQ(host().encoding(s), 0x0600u);
    // Version is read-only: assigning to it must raise an error in the host, not be ignored.
    EXPECT_THROW(host().set(i, "Version", Str("1.0")), host::HostError);
    host().destroy(i);
  }
}

}  // namespace
