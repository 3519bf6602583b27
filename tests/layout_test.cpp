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
// The records as the compiler lays them out.

TEST(RecordLayout, RecordsAreWholeWordsAndTheHostsSizesOn32Bit) {
  struct Case {
    const char *record;
    std::size_t size;
    std::size_t words;
    std::size_t bytes32;  // the size a 32-bit host reads
  };
  const Case cases[] = {
      {"ClassDefinition", sizeof(ClassDefinition), 25, 100},
      {"MethodDefinition", sizeof(zqtx::MethodDefinition), 4, 16},
      {"OldHostMethodDefinition", sizeof(zqtx::OldHostMethodDefinition), 3, 12},
      {"PropertyDefinition", sizeof(zqtx::PropertyDefinition), 10, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(c.size, c.words * sizeof(Word));
    if (k32Bit) {
      EXPECT_EQ(c.size, c.bytes32);
    }
  }
}

TEST(RecordLayout, FieldsSitAtTheirWordIndex) {
  struct Case {
    const char *field;
    std::size_t offset;
    std::size_t word;
  };
  const Case cases[] = {
      {"ClassDefinition.version", offsetof(ClassDefinition, version), 0},
      {"ClassDefinition.name", offsetof(ClassDefinition, name), 1},
      {"ClassDefinition.superName", offsetof(ClassDefinition, superName), 2},
      {"ClassDefinition.dataSize", offsetof(ClassDefinition, dataSize), 3},
      {"ClassDefinition.dataOffset", offsetof(ClassDefinition, dataOffset), 4},
      {"ClassDefinition.constructor", offsetof(ClassDefinition, constructor), 5},
      {"ClassDefinition.destructor", offsetof(ClassDefinition, destructor), 6},
      {"ClassDefinition.properties", offsetof(ClassDefinition, properties), 7},
      {"ClassDefinition.propertyCount", offsetof(ClassDefinition, propertyCount), 8},
      {"ClassDefinition.methods", offsetof(ClassDefinition, methods), 9},
      {"ClassDefinition.methodCount", offsetof(ClassDefinition, methodCount), 10},
      {"ClassDefinition.reserved1", offsetof(ClassDefinition, reserved1), 11},
      {"ClassDefinition.flags", offsetof(ClassDefinition, flags), 20},
      {"ClassDefinition.reserved2", offsetof(ClassDefinition, reserved2), 21},
      {"MethodDefinition.function", offsetof(zqtx::MethodDefinition, function), 0},
      {"MethodDefinition.setter", offsetof(zqtx::MethodDefinition, setter), 1},
      {"MethodDefinition.declaration", offsetof(zqtx::MethodDefinition, declaration), 2},
      {"MethodDefinition.flags", offsetof(zqtx::MethodDefinition, flags), 3},
      {"PropertyDefinition.group", offsetof(zqtx::PropertyDefinition, group), 0},
      {"PropertyDefinition.name", offsetof(zqtx::PropertyDefinition, name), 1},
      {"PropertyDefinition.type", offsetof(zqtx::PropertyDefinition, type), 2},
      {"PropertyDefinition.flags", offsetof(zqtx::PropertyDefinition, flags), 3},
      {"PropertyDefinition.getter", offsetof(zqtx::PropertyDefinition, getter), 4},
      {"PropertyDefinition.setter", offsetof(zqtx::PropertyDefinition, setter), 5},
      {"PropertyDefinition.parameter", offsetof(zqtx::PropertyDefinition, parameter), 6},
      {"PropertyDefinition.reserved", offsetof(zqtx::PropertyDefinition, reserved), 7},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.offset, c.word * sizeof(Word)) << c.field;
  }
}

TEST(ClassDataLayout, GZipFileDataIsTwo32BitIntegersOnEveryTarget) {
  EXPECT_EQ(sizeof(GZipFileData), 8u);
  EXPECT_EQ(offsetof(GZipFileData, handle), 0u);
  EXPECT_EQ(offsetof(GZipFileData, lasterror), 4u);
  EXPECT_EQ(sizeof(GZipFileData::handle), 4u);
  EXPECT_EQ(sizeof(GZipFileData::lasterror), 4u);
}

TEST(ClassDataLayout, ZStreamDataIsErrorThenTheStreamThenTheBuffers) {
  EXPECT_EQ(offsetof(ZStreamData, error), 0u);
  EXPECT_EQ(sizeof(ZStreamData::error), 4u);
  // The stream follows the error directly, at the first place its alignment allows.
  EXPECT_EQ(offsetof(ZStreamData, stream), alignof(z_stream) > 4 ? alignof(z_stream) : 4u);
  EXPECT_EQ(offsetof(ZStreamData, inputBuffer), offsetof(ZStreamData, stream) + sizeof(z_stream));
  EXPECT_EQ(offsetof(ZStreamData, outputBuffer),
            offsetof(ZStreamData, inputBuffer) + sizeof(void *));
  if (k32Bit) {
    EXPECT_EQ(sizeof(ZStreamData), 68u);
    EXPECT_EQ(offsetof(ZStreamData, stream.total_in), 12u);
    EXPECT_EQ(offsetof(ZStreamData, stream.total_out), 24u);
  }
}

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

struct ClassCase {
  const char *name;
  Word dataSize;
  Word properties;
  Word methods;
};
const ClassCase kClasses[] = {
    {"ZLibCompressQTX", sizeof(ZStreamData), 6, 10},
    {"GZipFileQTX", 8, 7, 11},
    {"ZLibDecompressQTX", sizeof(ZStreamData), 5, 10},
};

class HostLayoutTest : public support::HostTest {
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
  ASSERT_EQ(host().classes().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const ClassCase &c = kClasses[i];
    SCOPED_TRACE(c.name);
    const host::ClassRecord &cls = host().classes()[i];
    const void *record = cls.address;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(WordAt(record, 0), 9u);  // interface version
    EXPECT_EQ(TextAt(WordAt(record, 4)), c.name);
    EXPECT_EQ(WordAt(record, 8), 0u);  // no superclass
    EXPECT_EQ(WordAt(record, 12), c.dataSize);
    EXPECT_EQ(WordAt(record, 16), cls.dataOffset);  // where the host wrote it
    EXPECT_NE(WordAt(record, 20), 0u);              // constructor
    EXPECT_NE(WordAt(record, 24), 0u);              // destructor
    EXPECT_NE(WordAt(record, 28), 0u);              // property table
    EXPECT_EQ(WordAt(record, 32), c.properties);
    EXPECT_NE(WordAt(record, 36), 0u);  // method table
    EXPECT_EQ(WordAt(record, 40), c.methods);
    for (std::size_t offset = 44; offset < 80; offset += 4) {
      EXPECT_EQ(WordAt(record, offset), 0u) << "byte offset " << offset;
    }
    EXPECT_EQ(WordAt(record, 80), 4u);  // flags
    for (std::size_t offset = 84; offset < 100; offset += 4) {
      EXPECT_EQ(WordAt(record, offset), 0u) << "byte offset " << offset;
    }
    // What the host parsed from the record agrees with the raw words.
    EXPECT_EQ(cls.name, c.name);
    EXPECT_EQ(cls.dataSize, c.dataSize);
    EXPECT_EQ(cls.properties.size(), c.properties);
    EXPECT_EQ(cls.methods.size(), c.methods);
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

struct FieldCase {
  const char *className;
  const char *property;
  std::size_t offset;    // where the compiler put the field
  std::size_t offset32;  // where a 32-bit host expects it
};
const FieldCase kFields[] = {
    {"GZipFileQTX", "Handle", offsetof(GZipFileData, handle), 0},
    {"GZipFileQTX", "Lasterror", offsetof(GZipFileData, lasterror), 4},
    {"ZLibCompressQTX", "Error", offsetof(ZStreamData, error), 0},
    {"ZLibCompressQTX", "TotalInput", offsetof(ZStreamData, stream.total_in), 12},
    {"ZLibCompressQTX", "TotalOutput", offsetof(ZStreamData, stream.total_out), 24},
    {"ZLibDecompressQTX", "Error", offsetof(ZStreamData, error), 0},
    {"ZLibDecompressQTX", "TotalInput", offsetof(ZStreamData, stream.total_in), 12},
    {"ZLibDecompressQTX", "TotalOutput", offsetof(ZStreamData, stream.total_out), 24},
};

bool IsFieldProperty(const std::string &className, const std::string &property) {
  for (const FieldCase &f : kFields) {
    if (className == f.className && property == f.property) return true;
  }
  return false;
}

// Every property record, word by word: field access exactly for the fields above,
// with the offsets the compiler gave them (the host's own on 32-bit targets).
TEST_F(HostLayoutTest, PropertyRecordsReadWordByWord) {
  int fieldProperties = 0;
  for (const host::ClassRecord &cls : host().classes()) {
    const auto *table = reinterpret_cast<const unsigned char *>(WordAt(cls.address, 28));
    const Word count = WordAt(cls.address, 32);
    for (Word p = 0; p < count; ++p) {
      const unsigned char *record = table + p * 40 / 4 * sizeof(Word);
      const std::string name = TextAt(WordAt(record, 4));
      SCOPED_TRACE(cls.name + "." + name);
      EXPECT_EQ(WordAt(record, 0), 0u);   // group
      EXPECT_EQ(WordAt(record, 12), 6u);  // flags
      for (std::size_t offset = 28; offset < 40; offset += 4) {
        EXPECT_EQ(WordAt(record, offset), 0u) << "byte offset " << offset;
      }
      if (!IsFieldProperty(cls.name, name)) {
        EXPECT_NE(WordAt(record, 16), kFieldAccess);
        EXPECT_NE(WordAt(record, 16), 0u);  // a getter function
        EXPECT_EQ(WordAt(record, 24), 0u);
        continue;
      }
      ++fieldProperties;
      EXPECT_EQ(TextAt(WordAt(record, 8)), "Integer");
      EXPECT_EQ(WordAt(record, 16), kFieldAccess);
      EXPECT_EQ(WordAt(record, 20), kFieldAccess);
      for (const FieldCase &f : kFields) {
        if (cls.name != f.className || name != f.property) continue;
        EXPECT_EQ(WordAt(record, 24), f.offset);
        if (k32Bit) {
          EXPECT_EQ(WordAt(record, 24), f.offset32);
        }
      }
    }
  }
  EXPECT_EQ(fieldProperties, 8);
}

// ---------------------------------------------------------------------------
// The field offsets reach the fields the members use: what the host reads and
// writes at them is what zlib and the members count and store.

// Feeds `input` in pieces through a streaming instance in the documented order and
// returns the joined output.
std::string Drive(host::Host &h, const host::Instance &s, const std::string &input,
                  bool compressor) {
  std::string output;
  auto take = [&] {
    const host::String piece = h.asString(h.call(s, "GetOutput"));
    if (!piece.nil()) output += h.text(piece);
  };
  for (std::size_t at = 0; at < input.size(); at += 65536) {
    const std::string piece = input.substr(at, 65536);
    EXPECT_TRUE(h.call(s, "SetInput", {host::Value::Of(h.makeString(piece))}).boolean);
    do {
      h.call(s, "ProcessZip");
      take();
    } while (h.callInt(s, "InputAvail") > 0 && h.getInt(s, "Error") == 0);
  }
  take();
  if (compressor) {
    h.call(s, "EndZip");
    take();
  }
  return output;
}

TEST_F(HostLayoutTest, StreamCountersAndErrorAreTheFieldsZlibUses) {
  const std::string input = support::MixedBytes(200000);
  host::Instance c = host().create("ZLibCompressQTX");
  host().call(c, "InitZip", {6});
  // The host writes the counter where zlib keeps it, and zlib counts on from there.
  host().set(c, "TotalInput", 1000);
  const std::string packed = Drive(host(), c, input, true);
  EXPECT_EQ(host().getInt(c, "Error"), 0);
  EXPECT_EQ(host().getInt(c, "TotalInput"), static_cast<std::int32_t>(1000 + input.size()));
  EXPECT_EQ(host().getInt(c, "TotalOutput"), static_cast<std::int32_t>(packed.size()));
  // A result from zlib lands where the host reads Error.
  host().call(c, "EndZip");  // the stream has ended already
  EXPECT_EQ(host().getInt(c, "Error"), Z_STREAM_ERROR);
  host().destroy(c);

  host::Instance d = host().create("ZLibDecompressQTX");
  host().call(d, "InitZip");
  const std::string unpacked = Drive(host(), d, packed, false);
  EXPECT_EQ(host().getInt(d, "Error"), Z_STREAM_END);
  EXPECT_EQ(host().getInt(d, "TotalInput"), static_cast<std::int32_t>(packed.size()));
  EXPECT_EQ(host().getInt(d, "TotalOutput"), static_cast<std::int32_t>(input.size()));
  EXPECT_TRUE(unpacked == input);
  // What the host assigns to Error is what the instance holds until the next result.
  host().set(d, "Error", -77);
  EXPECT_EQ(host().getInt(d, "Error"), -77);
  host().call(d, "EndZip");
  EXPECT_EQ(host().getInt(d, "Error"), Z_OK);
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
