// The byte layout of everything the host reads or writes in the plug-in: the
// registration records, read word by word at the byte offsets a 32-bit host uses
// (scaled to the word size on 64-bit targets), and the class data fields that the
// host reads and writes itself. On 32-bit targets every offset and size here is the
// host's own.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "frame/records.h"
#include "gzipfile/gzipfile.h"
#include "stream/zstream.h"
#include "stream_driver.h"
#include "support.h"

namespace {

using host::Word;
using zqtx::ClassDefinition;
using zqtx::GZipFileData;
using zqtx::ZStreamData;

constexpr bool k32Bit = sizeof(void *) == 4;
constexpr Word kFieldAccess = ~Word{0};

static_assert(sizeof(Word) == sizeof(void *), "a word is a machine word");
static_assert(sizeof(zqtx::Word) == sizeof(Word), "plug-in and host agree on the word");

// ---------------------------------------------------------------------------
// The records and class data as the compiler lays them out, checked by the
// compiler. The plug-in's headers check the record sizes in words and the 32-bit
// offsets of the class data; here every field's word and the rest of the data.

constexpr std::size_t AtWord(std::size_t k) { return k * sizeof(Word); }

static_assert(offsetof(ClassDefinition, version) == AtWord(0));
static_assert(offsetof(ClassDefinition, name) == AtWord(1));
static_assert(offsetof(ClassDefinition, superName) == AtWord(2));
static_assert(offsetof(ClassDefinition, dataSize) == AtWord(3));
static_assert(offsetof(ClassDefinition, dataOffset) == AtWord(4));
static_assert(offsetof(ClassDefinition, constructor) == AtWord(5));
static_assert(offsetof(ClassDefinition, destructor) == AtWord(6));
static_assert(offsetof(ClassDefinition, properties) == AtWord(7));
static_assert(offsetof(ClassDefinition, propertyCount) == AtWord(8));
static_assert(offsetof(ClassDefinition, methods) == AtWord(9));
static_assert(offsetof(ClassDefinition, methodCount) == AtWord(10));
static_assert(offsetof(ClassDefinition, reserved1) == AtWord(11));
static_assert(offsetof(ClassDefinition, flags) == AtWord(20));
static_assert(offsetof(ClassDefinition, reserved2) == AtWord(21));
static_assert(offsetof(zqtx::MethodDefinition, function) == AtWord(0));
static_assert(offsetof(zqtx::MethodDefinition, setter) == AtWord(1));
static_assert(offsetof(zqtx::MethodDefinition, declaration) == AtWord(2));
static_assert(offsetof(zqtx::MethodDefinition, flags) == AtWord(3));
static_assert(offsetof(zqtx::OldHostMethodDefinition, declaration) == AtWord(2));
static_assert(offsetof(zqtx::PropertyDefinition, group) == AtWord(0));
static_assert(offsetof(zqtx::PropertyDefinition, name) == AtWord(1));
static_assert(offsetof(zqtx::PropertyDefinition, type) == AtWord(2));
static_assert(offsetof(zqtx::PropertyDefinition, flags) == AtWord(3));
static_assert(offsetof(zqtx::PropertyDefinition, getter) == AtWord(4));
static_assert(offsetof(zqtx::PropertyDefinition, setter) == AtWord(5));
static_assert(offsetof(zqtx::PropertyDefinition, parameter) == AtWord(6));
static_assert(offsetof(zqtx::PropertyDefinition, reserved) == AtWord(7));

// GZipFileData is two 32-bit integers on every target.
static_assert(sizeof(GZipFileData::handle) == 4 && sizeof(GZipFileData::lasterror) == 4);

// ZStreamData: a 32-bit error, the stream at the first place its alignment
// allows, then the two buffer addresses.
static_assert(offsetof(ZStreamData, error) == 0 && sizeof(ZStreamData::error) == 4);
static_assert(offsetof(ZStreamData, stream) == (alignof(z_stream) > 4 ? alignof(z_stream) : 4));
static_assert(offsetof(ZStreamData, inputBuffer) ==
              offsetof(ZStreamData, stream) + sizeof(z_stream));
static_assert(offsetof(ZStreamData, outputBuffer) ==
              offsetof(ZStreamData, inputBuffer) + sizeof(void *));

// ---------------------------------------------------------------------------
// The records as the host reads them, through the stand-in host.

// The word that a 32-bit host reads at `offset32` bytes into a record: that many
// bytes in on a 32-bit target, the same word index on a 64-bit one.
Word WordAt(const void *record, std::size_t offset32) {
  Word w;
  std::memcpy(&w, static_cast<const unsigned char *>(record) + offset32 / 4 * sizeof(Word),
              sizeof w);
  return w;
}

std::string TextAt(Word address) {
  return address == 0 ? std::string("(null)")
                      : std::string(reinterpret_cast<const char *>(address));
}

// The class data size of each class, as the compiler lays it out.
Word DataSize(const std::string &className) {
  return className == support::kGZip ? sizeof(GZipFileData) : sizeof(ZStreamData);
}

class HostLayoutTest : public streamtest::StreamTest {
 protected:
  // Offsets of different sizes for the classes whose data are unrelated, so a
  // record word read from the wrong place shows; the streaming classes share one.
  host::Options HostOptions() const override {
    host::Options options;
    options.classDataOffsets = {
        {"ZLibCompressQTX", 24}, {"ZLibDecompressQTX", 24}, {"GZipFileQTX", 56}};
    return options;
  }
};

TEST_F(HostLayoutTest, ClassRecordsReadWordByWord) {
  const auto expected = support::registered::Classes();
  ASSERT_EQ(host().classes().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const support::registered::Class &c = *expected[i];
    SCOPED_TRACE(c.name);
    const host::ClassRecord &cls = host().classes()[i];
    const void *record = cls.address;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(WordAt(record, 0), 9u);  // interface version
    EXPECT_EQ(TextAt(WordAt(record, 4)), c.name);
    EXPECT_EQ(WordAt(record, 8), 0u);  // no superclass
    EXPECT_EQ(WordAt(record, 12), DataSize(c.name));
    EXPECT_EQ(WordAt(record, 16), cls.dataOffset);  // where the host wrote it
    EXPECT_NE(WordAt(record, 20), 0u);              // constructor
    EXPECT_NE(WordAt(record, 24), 0u);              // destructor
    EXPECT_NE(WordAt(record, 28), 0u);              // property table
    EXPECT_EQ(WordAt(record, 32), c.properties.size());
    EXPECT_NE(WordAt(record, 36), 0u);  // method table
    EXPECT_EQ(WordAt(record, 40), c.methods.size());
    for (std::size_t offset = 44; offset < 80; offset += 4) {
      EXPECT_EQ(WordAt(record, offset), 0u) << "byte offset " << offset;
    }
    EXPECT_EQ(WordAt(record, 80), 4u);  // flags
    for (std::size_t offset = 84; offset < 100; offset += 4) {
      EXPECT_EQ(WordAt(record, offset), 0u) << "byte offset " << offset;
    }
    // What the host parsed from the record agrees with the raw words.
    EXPECT_EQ(cls.name, c.name);
    EXPECT_EQ(cls.dataSize, DataSize(c.name));
    EXPECT_EQ(cls.properties.size(), c.properties.size());
    EXPECT_EQ(cls.methods.size(), c.methods.size());
  }
}

TEST_F(HostLayoutTest, MethodRecordsReadWordByWord) {
  for (const host::ClassRecord &cls : host().classes()) {
    SCOPED_TRACE(cls.name);
    const auto *table = reinterpret_cast<const unsigned char *>(WordAt(cls.address, 36));
    const Word count = WordAt(cls.address, 40);
    for (Word m = 0; m < count; ++m) {
      const unsigned char *record = table + m * 16 / 4 * sizeof(Word);
      SCOPED_TRACE(TextAt(WordAt(record, 8)));
      EXPECT_NE(WordAt(record, 0), 0u);   // function
      EXPECT_EQ(WordAt(record, 4), 0u);   // setter
      EXPECT_EQ(WordAt(record, 12), 4u);  // flags
      EXPECT_EQ(TextAt(WordAt(record, 8)), cls.methods[m].declarationText);
    }
    // The destructor is the function registered as "Close".
    bool haveClose = false;
    for (const host::MethodRecord &method : cls.methods) {
      if (method.declaration.name != "Close") continue;
      haveClose = true;
      EXPECT_EQ(WordAt(cls.address, 24), method.function);
    }
    EXPECT_TRUE(haveClose);
  }
}

// Where the compiler put each field that the host reads and writes itself, by the
// property's name and its class's data.
struct CompiledField {
  bool gzip;  // in GZipFileData, else in ZStreamData
  const char *property;
  std::size_t offset;
};
const CompiledField kCompiledFields[] = {
    {true, "Handle", offsetof(GZipFileData, handle)},
    {true, "Lasterror", offsetof(GZipFileData, lasterror)},
    {false, "Error", offsetof(ZStreamData, error)},
    {false, "TotalInput", offsetof(ZStreamData, stream.total_in)},
    {false, "TotalOutput", offsetof(ZStreamData, stream.total_out)},
};

const CompiledField *FindCompiledField(const std::string &className, const std::string &property) {
  for (const CompiledField &f : kCompiledFields) {
    if (f.gzip == (className == support::kGZip) && property == f.property) return &f;
  }
  return nullptr;
}

// Every property record, word by word: field access exactly for the fields
// registered.h names, at the offsets the compiler gave them (the host's own on
// 32-bit targets).
TEST_F(HostLayoutTest, PropertyRecordsReadWordByWord) {
  const auto expected = support::registered::Classes();
  ASSERT_EQ(host().classes().size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const host::ClassRecord &cls = host().classes()[k];
    const auto *table = reinterpret_cast<const unsigned char *>(WordAt(cls.address, 28));
    const Word count = WordAt(cls.address, 32);
    ASSERT_EQ(count, expected[k]->properties.size());
    for (Word p = 0; p < count; ++p) {
      const support::registered::Property &want = expected[k]->properties[p];
      const unsigned char *record = table + p * 40 / 4 * sizeof(Word);
      const std::string name = TextAt(WordAt(record, 4));
      SCOPED_TRACE(cls.name + "." + name);
      EXPECT_EQ(name, want.name);
      EXPECT_EQ(WordAt(record, 0), 0u);   // group
      EXPECT_EQ(WordAt(record, 12), 6u);  // flags
      for (std::size_t offset = 28; offset < 40; offset += 4) {
        EXPECT_EQ(WordAt(record, offset), 0u) << "byte offset " << offset;
      }
      if (!want.field()) {
        EXPECT_NE(WordAt(record, 16), kFieldAccess);
        EXPECT_NE(WordAt(record, 16), 0u);  // a getter function
        EXPECT_EQ(WordAt(record, 24), 0u);
        continue;
      }
      EXPECT_EQ(TextAt(WordAt(record, 8)), "Integer");
      EXPECT_EQ(WordAt(record, 16), kFieldAccess);
      EXPECT_EQ(WordAt(record, 20), kFieldAccess);
      const CompiledField *compiled = FindCompiledField(cls.name, name);
      ASSERT_NE(compiled, nullptr) << "a field the plug-in's data does not have";
      EXPECT_EQ(WordAt(record, 24), compiled->offset);
      if (k32Bit) {
        EXPECT_EQ(WordAt(record, 24), static_cast<Word>(want.fieldOffset32));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The field offsets reach the fields the members use: what the host reads and
// writes at them is what zlib and the members count and store.

TEST_F(HostLayoutTest, StreamCountersAndErrorAreTheFieldsZlibUses) {
  const std::string input = support::MixedBytes(200000);
  host::Instance c = host().create("ZLibCompressQTX");
  Call(c, "InitZip", {6});
  // The host writes the counter where zlib keeps it, and zlib counts on from there.
  host().set(c, "TotalInput", 1000);
  const std::string packed = Deflate(c, input);
  EXPECT_EQ(Error(c), Z_OK);
  EXPECT_EQ(Prop(c, "TotalInput"), static_cast<std::int32_t>(1000 + input.size()));
  EXPECT_EQ(Prop(c, "TotalOutput"), static_cast<std::int32_t>(packed.size()));
  // A result from zlib lands where the host reads Error.
  Call(c, "EndZip");  // the stream has ended already
  EXPECT_EQ(Error(c), Z_STREAM_ERROR);
  host().destroy(c);

  host::Instance d = host().create("ZLibDecompressQTX");
  const streamtest::Inflated r = Decompress(d, packed);
  EXPECT_EQ(r.lastError, Z_STREAM_END);
  EXPECT_EQ(r.totalInput, static_cast<std::int32_t>(packed.size()));
  EXPECT_EQ(r.totalOutput, static_cast<std::int32_t>(input.size()));
  EXPECT_TRUE(r.data == input);
  // What the host assigns to Error is what the instance holds until the next result.
  host().set(d, "Error", -77);
  EXPECT_EQ(Error(d), -77);
  Call(d, "InitZip");
  EXPECT_EQ(Error(d), Z_OK);
  Call(d, "EndZip");
  host().destroy(d);
}

TEST_F(HostLayoutTest, GZipHandleAndLasterrorAreTheFieldsTheMembersUse) {
  support::TempDir dir;
  host::Instance g = host().create("GZipFileQTX");
  EXPECT_EQ(host().getInt(g, "Handle"), 0);
  const host::FolderItem file = host().makeFolderItem(dir.file("a.gz"));
  auto open = [&] {
    return host()
        .call(g, "Open", {host::Value::Of(file), host::Value::Of(host().makeString("wb"))})
        .boolean;
  };
  // Open reads Lasterror where the host wrote it: a nonzero one with no file open
  // refuses every Open.
  host().set(g, "Lasterror", 5);
  EXPECT_FALSE(open());
  host().set(g, "Lasterror", 0);
  ASSERT_TRUE(open());
  EXPECT_NE(host().getInt(g, "Handle"), 0);  // Open stored the file there
  EXPECT_EQ(host().getInt(g, "Lasterror"), 0);
  EXPECT_EQ(host().callInt(g, "ReadByte"), -1);  // a file open for writing
  EXPECT_EQ(host().getInt(g, "Lasterror"), -1);
  host().call(g, "Close");
  EXPECT_EQ(host().getInt(g, "Handle"), 0);
  EXPECT_EQ(host().getInt(g, "Lasterror"), 0);
  host().destroy(g);
}

}  // namespace
