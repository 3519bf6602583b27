// GZipFileQTX through the stand-in host: its registration, Lasterror after each
// member in each state, the blocked Open, reading, writing, seeking, Close and the
// destructor, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gzip_fixture.h"
#include "support.h"

namespace {

using host::Instance;
using host::Value;

// "hello, gzip file\n" as the gzip command writes it (gzip -9n).
const unsigned char kHelloGz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                                  0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0xd7, 0x51, 0x48, 0xaf, 0xca,
                                  0x2c, 0x50, 0x48, 0xcb, 0xcc, 0x49, 0xe5, 0x02, 0x00, 0x69,
                                  0x1b, 0xdd, 0x97, 0x11, 0x00, 0x00, 0x00};
// Must stay exactly what kHelloGz unpacks to. Tests also rely on its shape: 17 bytes, starting
// with 'h', with the comma at index 5, so Read(5) gives "hello" and the next byte is ','.
const std::string kHello = "hello, gzip file\n";

// Adds three things to the shared fixture: a gzip file this class did not write, a read-back that
// checks a file is complete, and a text form of results for the tables below.
class GZipFileTest : public support::GZipFixture {
 protected:
  // The small gzip file of kHello, as the gzip command wrote it.
  std::string HelloFile() {
    const std::string path = dir_.file("hello.gz");
    // The length is passed explicitly because the array contains zero bytes; building the string
    // from a bare pointer would stop at the first one.
    support::WriteFile(path,
                       std::string(reinterpret_cast<const char *>(kHelloGz), sizeof kHelloGz));
    return path;
  }

  // The uncompressed bytes of a gzip file, read through a new instance that must
  // find it complete and undamaged.
  std::string ReadThroughClass(const std::string &path) {
    // Uses EXPECT rather than ASSERT throughout: gtest's ASSERT macros return without a value, so
    // they do not compile in a function that returns a string. After a failed Open the remaining
    // calls therefore still run and add their own failures.
    Instance g = New();
    EXPECT_TRUE(Open(g, path, "rb"));
    const std::string all = ReadRest(g);
    // Has to come before Close, which releases the file that ErrorCode asks about. Reading
    // ErrorCode leaves Lasterror at -1, so the 0 expected after Close can only come from Close
    // itself.
    EXPECT_EQ(host().getInt(g, "ErrorCode"), 0);
    Close(g);
    EXPECT_EQ(Lasterror(g), 0);
    host().destroy(g);
    return all;
  }

  // A result as one comparable text: nil, a number, true/false or "bytes".
  std::string Show(const Value &v) {
    switch (v.kind) {
      case Value::Kind::Nil:
        // "none" is a call that gave no value at all. It is kept apart from "nil" below, a string
        // result holding no string, so a table entry of "nil" also checks that the member returned
        // the string kind.
        return "none";
      case Value::Kind::Integer:
        return std::to_string(v.integer);
      case Value::Kind::Boolean:
        return v.boolean ? "true" : "false";
      case Value::Kind::String: {
        const std::optional<std::string> text = Text(v);
        // The quotes keep an empty string ("\"\"") distinct from nil and from MemberCase's empty
        // result, and text such as "-1" distinct from the number -1.
        return text ? "\"" + *text + "\"" : "nil";
      }
      default:
        return "?";
    }
  }
};

// One member call and what it must leave. Lasterror is set to kSentinel before the
// call, so "unchanged" shows as kSentinel.
constexpr std::int32_t kSentinel = 7;
struct MemberCase {
  const char *what;
  // The tables fill this with lambdas that capture the test's locals by reference, so a case must
  // not outlive the test body that built it.
  std::function<Value(const Instance &)> call;
  std::int32_t lasterror;
  std::string result;  // as Show() gives it; empty: not checked
};

// ---------------------------------------------------------------------------
// Registration.

TEST_F(GZipFileTest, IsRegisteredSecondWithItsMembersInTableOrder) {
  // ASSERT, not EXPECT, because the next line indexes entry 1 and would read past the end of a
  // shorter list.
  ASSERT_GE(host().classes().size(), 2u);
  const host::ClassRecord &c = host().classes()[1];
  EXPECT_EQ(c.name, "GZipFileQTX");
  EXPECT_EQ(c.superName, "");
  EXPECT_EQ(c.words[0], 9u);
  EXPECT_EQ(c.dataSize, 8u);
  EXPECT_EQ(c.flags, 4u);
  EXPECT_NE(c.constructor, 0u);

  support::ExpectRegisteredAs(c, support::registered::GZipFile());
  // Stops the test when the counts differ, before methods[1] is indexed below.
  ASSERT_EQ(c.methods.size(), support::registered::GZipFile().methods.size());
  // The destructor is the method Close itself.
  EXPECT_EQ(c.destructor, c.methods[1].function);
  // Handle and Lasterror, at the same offsets on every target.
  ASSERT_GE(c.properties.size(), 2u);
  // Two 4-byte fields, Handle at 0 and Lasterror at 4, account for the whole dataSize of 8 checked
  // above.
  EXPECT_EQ(c.properties[0].parameter, 0u);
  EXPECT_EQ(c.properties[1].parameter, 4u);
}

TEST_F(GZipFileTest, FindsItsDataAtTheOffsetTheHostChose) {
  for (host::Word offset : {host::Word{0}, host::Word{4}, host::Word{132}}) {
    SCOPED_TRACE(offset);
    host::Options options;
    options.classDataOffsets["GZipFileQTX"] = offset;
    // Options are handed over by starting a new host, so this must come before New() in each
    // round; an instance made earlier would belong to the previous host.
    ResetHost(options);
    const std::string path = HelloFile();
    Instance g = New();
    ASSERT_TRUE(Open(g, path, "rb"));
    std::int32_t handle;
    // Reads the first four bytes of the class data directly, past the property getter. Comparing
    // them with Handle(g) shows that the class and the host agree on where the data starts, for
    // offsets 0, 4 and 132 alike. memcpy avoids any assumption about alignment.
    std::memcpy(&handle, host().classData(g), sizeof handle);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(handle, Handle(g));
    EXPECT_EQ(ReadRest(g), kHello);
    Close(g);
    EXPECT_EQ(Handle(g), 0);
  }
}

// ---------------------------------------------------------------------------
// Lasterror after each member.

TEST_F(GZipFileTest, NewInstanceHasNoFileOpen) {
  Instance g = New();
  EXPECT_EQ(Handle(g), 0);
  EXPECT_EQ(Lasterror(g), 0);
  // Position is read between two Lasterror checks to show that it leaves Lasterror alone. EOF is
  // asked last because it changes Lasterror to -1.
  EXPECT_EQ(Position(g), -1);
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_TRUE(host().get(g, "EOF").boolean);
  EXPECT_EQ(Lasterror(g), -1);
}

// The members with no file open. The table runs on a new instance and on
// instances whose Handle holds something this instance's Open did not store: any
// such value counts as no file open, and nothing else is touched.
TEST_F(GZipFileTest, LasterrorAfterEachMemberWithNoFileOpen) {
  const std::string readable = HelloFile();
  const std::vector<MemberCase> cases = {
      {"Open (blocked)",
       [&](const Instance &g) {
         // Refused because Lasterror holds kSentinel and no file is open. Open returns false and
         // leaves the 7 in place rather than overwriting it with -1.
         return host().call(g, "Open", {Item(readable), Str("rb")});
       },
       kSentinel, "false"},
      {"Close", [&](const Instance &g) { return host().call(g, "Close"); }, 0, ""},
      {"Write", [&](const Instance &g) { return host().call(g, "Write", {Str("abc")}); }, -1, ""},
      {"Read", [&](const Instance &g) { return host().call(g, "Read", {10}); }, -1, "nil"},
      {"WriteByte", [&](const Instance &g) { return host().call(g, "WriteByte", {65}); }, -1, ""},
      {"ReadByte", [&](const Instance &g) { return host().call(g, "ReadByte"); }, -1, "-1"},
      {"SetParameter",
       [&](const Instance &g) {
         return host().call(g, "SetParameter", {9, 0});
       },
       -1, ""},
      {"Flush", [&](const Instance &g) { return host().call(g, "Flush", {Z_SYNC_FLUSH}); }, -1, ""},
      {"Rewind", [&](const Instance &g) { return host().call(g, "Rewind"); }, -1, ""},
      {"EOF", [&](const Instance &g) { return host().get(g, "EOF"); }, -1, "true"},
      {"ErrorMessage", [&](const Instance &g) { return host().get(g, "ErrorMessage"); }, -1, "nil"},
      {"ErrorCode", [&](const Instance &g) { return host().get(g, "ErrorCode"); }, -1, "-1"},
      {"Position", [&](const Instance &g) { return host().get(g, "Position"); }, kSentinel, "-1"},
      {"Position =",
       [&](const Instance &g) {
         host().set(g, "Position", 3);
         // An assignment has no result, so an empty Value satisfies the common signature; the
         // case's empty result string means it is not compared.
         return Value();
       },
       kSentinel, ""},
      {"Adler32",
       [&](const Instance &g) {
         // Adler-32 from start value 1 over 97, 98, 99: the low sum is 1+97+98+99 = 295, the high
         // sum is 98+196+295 = 589, and 589 * 65536 + 295 = 38600999. No file is involved, so
         // Lasterror stays at the sentinel.
         return host().call(g, "Adler32", {1, Str("abc")});
       },
       kSentinel, "38600999"},
      {"CRC32",
       [&](const Instance &g) {
         // CRC-32 of "abc" is 0x352441C2, which is 891568578. The top bit is clear, so it stays
         // positive as a 32-bit signed result.
         return host().call(g, "CRC32", {0, Str("abc")});
       },
       kSentinel, "891568578"},
      {"Version", [&](const Instance &g) { return host().get(g, "Version"); }, kSentinel, ""},
  };

  // Another instance with a file open, whose id is the "foreign" value.
  Instance owner = New();
  ASSERT_TRUE(Open(owner, readable, "rb"));
  // Moves the owner to position 3, so that a Read, Rewind or Close reaching its file through the
  // borrowed id would show up in the checks at the end.
  ASSERT_EQ(Read(owner, 3), std::optional<std::string>("hel"));
  const std::int32_t foreign = Handle(owner);
  // An id that was handed out and closed.
  Instance former = New();
  ASSERT_TRUE(Open(former, readable, "rb"));
  // The id has to be saved before Close, which sets Handle back to 0.
  const std::int32_t stale = Handle(former);
  Close(former);

  struct HandleCase {
    const char *what;
    std::int32_t handle;
  };
  const HandleCase handles[] = {{"new instance", 0},
                                {"garbage", 12345},
                                {"negative", -1},
                                {"INT32_MIN", INT32_MIN},
                                {"INT32_MAX", INT32_MAX},
                                {"closed id", stale},
                                {"another instance's id", foreign}};
  for (const HandleCase &h : handles) {
    for (const MemberCase &c : cases) {
      SCOPED_TRACE(std::string(h.what) + ", " + c.what);
      // A fresh instance for each pair of handle and member, since most members change Lasterror
      // and would spoil the next case's starting state.
      Instance g = New();
      // Overwrites Handle directly, without Open, to imitate a program that stores its own number
      // there. Lasterror is set afterwards, so the sentinel is the last thing written before the
      // call.
      SetHandle(g, h.handle);
      SetLasterror(g, kSentinel);
      const Value result = c.call(g);
      EXPECT_EQ(Lasterror(g), c.lasterror);
      if (!c.result.empty()) {
        EXPECT_EQ(Show(result), c.result);
      }
      // Holds for the Close case too: a Handle that Open did not store on this instance is left as
      // it is, not reset to 0, even though Close reports 0.
      EXPECT_EQ(Handle(g), h.handle);
      // Ending the instance runs Close, which must not touch the file it names.
      host().destroy(g);
    }
  }

  // The owner's file went through all of it untouched.
  EXPECT_EQ(Position(owner), 3);
  EXPECT_EQ(ReadRest(owner), kHello.substr(3));
  Close(owner);
  EXPECT_EQ(Lasterror(owner), 0);
}

TEST_F(GZipFileTest, LasterrorAfterEachMemberOnAFileOpenForReading) {
  const std::string path = HelloFile();
  // With a file open, ReadByte, EOF, ErrorMessage and ErrorCode still leave -1 even when they
  // succeed: ReadByte returns 104 ('h') and ErrorCode returns 0. Lasterror therefore can't tell
  // success from failure for these four, only their results can. Read is different: it leaves 0
  // when it worked and -1 for a count it rejects.
  const std::vector<MemberCase> cases = {
      {"Write", [&](const Instance &g) { return host().call(g, "Write", {Str("abc")}); }, -1, ""},
      {"Read(5)", [&](const Instance &g) { return host().call(g, "Read", {5}); }, 0, "\"hello\""},
      {"Read(1000)", [&](const Instance &g) { return host().call(g, "Read", {1000}); }, 0,
       "\"" + kHello + "\""},
      {"Read(0)", [&](const Instance &g) { return host().call(g, "Read", {0}); }, -1, "nil"},
      {"Read(-5)", [&](const Instance &g) { return host().call(g, "Read", {-5}); }, -1, "nil"},
      {"WriteByte", [&](const Instance &g) { return host().call(g, "WriteByte", {65}); }, -1, ""},
      {"ReadByte", [&](const Instance &g) { return host().call(g, "ReadByte"); }, -1, "104"},
      {"SetParameter",
       [&](const Instance &g) {
         // Compression settings apply only to writing, so on a file open for reading the result is
         // zlib's Z_STREAM_ERROR rather than the -1 that means no file. Flush behaves the same
         // way.
         return host().call(g, "SetParameter", {9, 0});
       },
       Z_STREAM_ERROR, ""},
      {"Flush", [&](const Instance &g) { return host().call(g, "Flush", {Z_SYNC_FLUSH}); },
       Z_STREAM_ERROR, ""},
      {"Rewind", [&](const Instance &g) { return host().call(g, "Rewind"); }, 0, ""},
      {"EOF", [&](const Instance &g) { return host().get(g, "EOF"); }, -1, "false"},
      {"ErrorMessage", [&](const Instance &g) { return host().get(g, "ErrorMessage"); }, -1, "nil"},
      {"ErrorCode", [&](const Instance &g) { return host().get(g, "ErrorCode"); }, -1, "0"},
      {"Position", [&](const Instance &g) { return host().get(g, "Position"); }, kSentinel, "0"},
      {"Position =",
       [&](const Instance &g) {
         host().set(g, "Position", 3);
         return Value();
       },
       kSentinel, ""},
      {"Adler32",
       [&](const Instance &g) {
         return host().call(g, "Adler32", {1, Str("abc")});
       },
       kSentinel, "38600999"},
      {"CRC32",
       [&](const Instance &g) {
         return host().call(g, "CRC32", {0, Str("abc")});
       },
       kSentinel, "891568578"},
      {"Version", [&](const Instance &g) { return host().get(g, "Version"); }, kSentinel, ""},
      {"Close", [&](const Instance &g) { return host().call(g, "Close"); }, 0, ""},
  };
  for (const MemberCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case opens the file anew, because Read moves the position and Close drops the file;
    // sharing one instance would make the results depend on the table's order.
    Instance g = New();
    ASSERT_TRUE(Open(g, path, "rb"));
    // Must follow Open: with no file open, a nonzero Lasterror makes Open refuse.
    SetLasterror(g, kSentinel);
    const Value result = c.call(g);
    EXPECT_EQ(Lasterror(g), c.lasterror);
    if (!c.result.empty()) {
      EXPECT_EQ(Show(result), c.result);
    }
    host().destroy(g);
  }
}

TEST_F(GZipFileTest, LasterrorAfterEachMemberOnAFileOpenForWriting) {
  // Write tells nil from empty: a nil string leaves -1, while "" is a valid write of nothing and
  // leaves 0. WriteByte takes 321, beyond a byte, without complaint. Rewind gives -1 here, as it
  // does with no file, because only a file being read can be rewound.
  const std::vector<MemberCase> cases = {
      {"Write", [&](const Instance &g) { return host().call(g, "Write", {Str("abc")}); }, 0, ""},
      {"Write(nil)", [&](const Instance &g) { return host().call(g, "Write", {Value::Nil()}); }, -1,
       ""},
      {"Write(\"\")", [&](const Instance &g) { return host().call(g, "Write", {Str("")}); }, 0, ""},
      {"Read", [&](const Instance &g) { return host().call(g, "Read", {5}); }, -1, "nil"},
      {"WriteByte", [&](const Instance &g) { return host().call(g, "WriteByte", {321}); }, 0, ""},
      {"ReadByte", [&](const Instance &g) { return host().call(g, "ReadByte"); }, -1, "-1"},
      {"SetParameter",
       [&](const Instance &g) {
         // The same call that gives Z_STREAM_ERROR on a file open for reading; here it succeeds
         // and leaves 0.
         return host().call(g, "SetParameter", {9, 0});
       },
       0, ""},
      {"Flush(sync)", [&](const Instance &g) { return host().call(g, "Flush", {Z_SYNC_FLUSH}); }, 0,
       ""},
      {"Flush(finish)", [&](const Instance &g) { return host().call(g, "Flush", {Z_FINISH}); }, 0,
       ""},
      {"Flush(99)", [&](const Instance &g) { return host().call(g, "Flush", {99}); },
       Z_STREAM_ERROR, ""},
      {"Rewind", [&](const Instance &g) { return host().call(g, "Rewind"); }, -1, ""},
      {"EOF", [&](const Instance &g) { return host().get(g, "EOF"); }, -1, "false"},
      {"ErrorMessage", [&](const Instance &g) { return host().get(g, "ErrorMessage"); }, -1, "nil"},
      {"ErrorCode", [&](const Instance &g) { return host().get(g, "ErrorCode"); }, -1, "0"},
      {"Position", [&](const Instance &g) { return host().get(g, "Position"); }, kSentinel, "0"},
      {"Position =",
       [&](const Instance &g) {
         // A forward seek, from 0 to 3, which zlib allows when writing. Lasterror is untouched, as
         // with each assignment to Position.
         host().set(g, "Position", 3);
         return Value();
       },
       kSentinel, ""},
      {"Adler32",
       [&](const Instance &g) {
         return host().call(g, "Adler32", {1, Str("abc")});
       },
       kSentinel, "38600999"},
      {"CRC32",
       [&](const Instance &g) {
         return host().call(g, "CRC32", {0, Str("abc")});
       },
       kSentinel, "891568578"},
      {"Close", [&](const Instance &g) { return host().call(g, "Close"); }, 0, ""},
  };
  for (const MemberCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses this path: "wb" truncates what the last one left, and destroying the
    // instance at the end of the round closes the file before it is opened again.
    const std::string path = dir_.file("w.gz");
    Instance g = New();
    ASSERT_TRUE(Open(g, path, "wb"));
    SetLasterror(g, kSentinel);
    const Value result = c.call(g);
    EXPECT_EQ(Lasterror(g), c.lasterror);
    if (!c.result.empty()) {
      EXPECT_EQ(Show(result), c.result);
    }
    host().destroy(g);
  }
}

// A file error while writing reaches Lasterror as Z_ERRNO (-1) through Flush and
// Close, and zlib's account through ErrorCode and ErrorMessage.
TEST_F(GZipFileTest, WriteErrorShowsInFlushAndClose) {
  // /dev/full is a Linux device that opens normally but fails each write with "no space left",
  // which gives a file error on demand. Systems without it skip the test.
  if (!support::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  Instance g = New();
  ASSERT_TRUE(Open(g, "/dev/full", "wb"));
  Write(g, "some bytes");
  EXPECT_EQ(Lasterror(g), 0);  // still in zlib's buffer
  // Flush pushes zlib's buffer out to the device, so this is the first call that can meet the
  // error; Write alone only filled the buffer.
  host().call(g, "Flush", {Z_SYNC_FLUSH});
  EXPECT_EQ(Lasterror(g), -1);
  EXPECT_EQ(host().getInt(g, "ErrorCode"), -1);
  EXPECT_FALSE(host().getString(g, "ErrorMessage").empty());
  Close(g);
  // A Close that worked would have set 0, so -1 shows that it failed. Handle is 0 all the same: a
  // failed Close still gives up the file, and the instance does not stay attached to it.
  EXPECT_EQ(Lasterror(g), -1);
  EXPECT_EQ(Handle(g), 0);
}

// ---------------------------------------------------------------------------
// Open and the blocked state.

TEST_F(GZipFileTest, OpenWithNilModeReads) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(host().call(g, "Open", {Item(path), Value::Nil()}).boolean);
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_NE(Handle(g), 0);
  EXPECT_EQ(ReadRest(g), kHello);
  // Also leaves Lasterror at 0, which the next Open on this instance needs; otherwise it would be
  // refused before looking for the missing file.
  Close(g);

  // Reading does not create a file that is not there.
  const std::string missing = dir_.file("missing.gz");
  ASSERT_FALSE(host().call(g, "Open", {Item(missing), Value::Nil()}).boolean);
  EXPECT_EQ(Lasterror(g), -1);
  // Shows that a nil mode really means reading, since a writing mode would have created the file.
  EXPECT_FALSE(support::FileExists(missing));
}

TEST_F(GZipFileTest, FailedOpenLeavesNoFileAndMinusOne) {
  const std::string path = HelloFile();
  struct Case {
    const char *what;
    Value file;
    Value mode;
  };
  // The modes fail for different reasons inside zlib: transparent mode 'T' is not accepted for
  // reading, '+' (read and write at once) is not supported, an empty mode names no direction, and
  // 'x' demands that the file not exist yet. All of them must end in the same state.
  const Case cases[] = {
      {"nil folder item", Value::Nil(), Str("rb")},
      {"missing file", Item(dir_.file("missing.gz")), Str("rb")},
      {"folder that does not exist", Item(dir_.file("no/such/dir/a.gz")), Str("wb")},
      {"mode zlib refuses (rT)", Item(path), Str("rT")},
      {"mode zlib refuses (r+)", Item(path), Str("r+")},
      {"empty mode", Item(path), Str("")},
      {"exclusive on an existing file", Item(path), Str("wbx")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A failed Open leaves -1, which would block the next one, so a shared instance would test
    // only the first case.
    Instance g = New();
    EXPECT_FALSE(host().call(g, "Open", {c.file, c.mode}).boolean);
    EXPECT_EQ(Lasterror(g), -1);
    EXPECT_EQ(Handle(g), 0);
    host().destroy(g);
  }
  // None of them touched the file.
  EXPECT_EQ(ReadThroughClass(path), kHello);
}

TEST_F(GZipFileTest, FailedOpenBlocksUntilCloseOrLasterrorZero) {
  const std::string path = HelloFile();
  for (const bool byClose : {true, false}) {
    SCOPED_TRACE(byClose ? "unblocked by Close" : "unblocked by Lasterror = 0");
    Instance g = New();
    EXPECT_FALSE(host().call(g, "Open", {Value::Nil(), Str("rb")}).boolean);
    EXPECT_EQ(Lasterror(g), -1);

    // Counts how often the host was asked for a path. It is taken after the first failed Open, so
    // that only the refused second one is measured.
    const int locks = host().pathLocks();
    EXPECT_FALSE(Open(g, path, "rb"));
    EXPECT_EQ(Lasterror(g), -1);
    EXPECT_EQ(Handle(g), 0);
    EXPECT_EQ(host().pathLocks(), locks);  // it stopped before asking for the path

    if (byClose) {
      Close(g);
    } else {
      // Assigning 0 is enough by itself: with no file open, the block is nothing more than a
      // nonzero Lasterror.
      SetLasterror(g, 0);
    }
    EXPECT_EQ(Lasterror(g), 0);
    EXPECT_TRUE(Open(g, path, "rb"));
    EXPECT_EQ(Lasterror(g), 0);
    EXPECT_EQ(ReadRest(g), kHello);
    host().destroy(g);
  }
}

TEST_F(GZipFileTest, EveryMemberThatFindsNoFileBlocksTheNextOpen) {
  const std::string path = HelloFile();
  // Position, Adler32, CRC32 and Version are left out because they do not change Lasterror and so
  // block nothing. The last entry calls no member that needs a file: a value assigned by the
  // program blocks just as well.
  const std::vector<std::pair<const char *, std::function<void(const Instance &)>>> members = {
      {"Write", [&](const Instance &g) { host().call(g, "Write", {Str("x")}); }},
      {"Read", [&](const Instance &g) { host().call(g, "Read", {1}); }},
      {"WriteByte", [&](const Instance &g) { host().call(g, "WriteByte", {1}); }},
      {"ReadByte", [&](const Instance &g) { host().call(g, "ReadByte"); }},
      {"SetParameter",
       [&](const Instance &g) {
         host().call(g, "SetParameter", {1, 0});
       }},
      {"Flush", [&](const Instance &g) { host().call(g, "Flush", {Z_SYNC_FLUSH}); }},
      {"Rewind", [&](const Instance &g) { host().call(g, "Rewind"); }},
      {"EOF", [&](const Instance &g) { host().get(g, "EOF"); }},
      {"ErrorMessage", [&](const Instance &g) { host().get(g, "ErrorMessage"); }},
      {"ErrorCode", [&](const Instance &g) { host().get(g, "ErrorCode"); }},
      {"a program's assignment", [&](const Instance &g) { SetLasterror(g, 42); }},
  };
  for (const auto &m : members) {
    SCOPED_TRACE(m.first);
    Instance g = New();
    m.second(g);
    // Saved rather than assumed to be -1, because the assignment case leaves 42. The refused Open
    // must return false and keep whichever value it found.
    const std::int32_t left = Lasterror(g);
    EXPECT_NE(left, 0);
    EXPECT_FALSE(Open(g, path, "rb"));
    EXPECT_EQ(Lasterror(g), left);
    EXPECT_EQ(Handle(g), 0);
    host().destroy(g);
  }
}

TEST_F(GZipFileTest, OpenWithAFileOpenGoesAheadWhateverLasterror) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(ReadByte(g), 'h');
  // Makes sure the instance really is in the state that would block Open if no file were open.
  ASSERT_EQ(Lasterror(g), -1);
  ASSERT_TRUE(Open(g, path, "rb"));  // closes the first (0), then opens again
  EXPECT_EQ(Lasterror(g), 0);
  // The full text, including the 'h' already taken by ReadByte, shows that the second Open started
  // over rather than keeping the first file.
  EXPECT_EQ(ReadRest(g), kHello);
  Close(g);
}

TEST_F(GZipFileTest, OpenCompletesTheFileBeingWrittenFirst) {
  const std::string first = dir_.file("first.gz");
  const std::string second = dir_.file("second.gz");
  const std::string data = support::MixedBytes(50000);
  Instance g = New();
  ASSERT_TRUE(Open(g, first, "wb"));
  const std::int32_t firstHandle = Handle(g);
  Write(g, data);
  ASSERT_TRUE(Open(g, second, "wb"));
  EXPECT_NE(Handle(g), firstHandle);
  // Read back while g is still open on the second file, so nothing but the second Open can have
  // completed the first. ReadThroughClass would see a nonzero ErrorCode if the end of the stream
  // were missing.
  EXPECT_EQ(ReadThroughClass(first), data);
  Write(g, "second");

  // When the new file can't be opened, the one being written is still completed.
  ASSERT_FALSE(Open(g, dir_.file("no/such/dir/third.gz"), "wb"));
  // -1 comes from the new file's failed opening. The old file closed without error, so Open went
  // on to try the new one.
  EXPECT_EQ(Lasterror(g), -1);
  EXPECT_EQ(Handle(g), 0);
  EXPECT_EQ(ReadThroughClass(second), "second");
}

// A close that fails inside Open: the old file is released, Open returns false
// with the close's result, and that result blocks the next Open.
TEST_F(GZipFileTest, OpenReportsAFailedCloseOfTheOpenFile) {
  const std::string whole = dir_.file("whole.gz");
  const std::string data = support::RandomBytes(20000);
  WriteThroughClass(whole, data);
  const std::string gz = support::ReadFile(whole);
  const std::string cut = dir_.file("cut.gz");
  // Half of the compressed file: a valid start, but the stream breaks off before its end.
  support::WriteFile(cut, gz.substr(0, gz.size() / 2));

  Instance g = New();
  ASSERT_TRUE(Open(g, cut, "rb"));
  // zlib notices the missing end only when reading runs into it, so the file has to be read
  // through before its Close can fail.
  ReadRest(g);
  // Reading ErrorCode sets Lasterror to -1, so the Z_BUF_ERROR expected after Open must come from
  // the close inside it.
  ASSERT_EQ(host().getInt(g, "ErrorCode"), Z_BUF_ERROR);
  const int locks = host().pathLocks();
  EXPECT_FALSE(Open(g, whole, "rb"));
  EXPECT_EQ(Lasterror(g), Z_BUF_ERROR);
  EXPECT_EQ(Handle(g), 0);
  // Open gave up after the failed close, before asking the host for the new file's path.
  EXPECT_EQ(host().pathLocks(), locks);
  // Now refused for another reason: no file is open any more and Lasterror is nonzero. The earlier
  // result is kept so the program can still read it.
  EXPECT_FALSE(Open(g, whole, "rb"));
  EXPECT_EQ(Lasterror(g), Z_BUF_ERROR);
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
  ASSERT_TRUE(Open(g, whole, "rb"));
  EXPECT_EQ(ReadRest(g), data);
}

// ---------------------------------------------------------------------------
// Reading and writing.

TEST_F(GZipFileTest, ReadGivesWhatIsLeftThenNilWithLasterrorZero) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(Read(g, 10), std::optional<std::string>(kHello.substr(0, 10)));
  // Ten of the 17 bytes are read, so this is false. It also sets Lasterror to -1, which makes the
  // 0 after the next Read a fresh result.
  EXPECT_FALSE(host().get(g, "EOF").boolean);
  // Asks for 100 with 7 left: a short read is a success and gives just those 7 bytes.
  EXPECT_EQ(Read(g, 100), std::optional<std::string>(kHello.substr(10)));
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_EQ(Read(g, 100), std::nullopt);
  // A nil result with Lasterror 0 means the end of the data; nil with -1 means the read could not
  // be done. A caller needs both values to tell them apart.
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_TRUE(host().get(g, "EOF").boolean);
  EXPECT_EQ(Position(g), static_cast<std::int32_t>(kHello.size()));
  EXPECT_EQ(ReadByte(g), -1);
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
}

TEST_F(GZipFileTest, ReadResultIsTaggedBinary) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  const host::String s = host().asString(host().call(g, "Read", {5}));
  ASSERT_FALSE(s.nil());
  EXPECT_TRUE(host().tagged(s));
  EXPECT_EQ(host().encoding(s), 0xFFFFu);
}

// A host that can't build strings gets nil results; the bytes are read all the same.
TEST_F(GZipFileTest, ReadWithoutREALBuildStringGivesNilButReads) {
  host::Options options;
  options.hidden.insert("REALBuildString");
  ResetHost(options);
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(Read(g, 5), std::nullopt);
  EXPECT_EQ(Lasterror(g), 0);
  // The position moved on by 5 although no string came back, so those bytes are gone for the
  // caller, and the next ReadByte gives the comma at index 5.
  EXPECT_EQ(Position(g), 5);
  EXPECT_EQ(ReadByte(g), ',');
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
}

TEST_F(GZipFileTest, ReadOfZeroOrNegativeCountReadsNothing) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  // INT32_MIN is included because turned into an unsigned length it would become 2147483648, a
  // huge read instead of none.
  for (std::int32_t count : {0, -5, INT32_MIN}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(Read(g, count), std::nullopt);
    EXPECT_EQ(Lasterror(g), -1);
    EXPECT_EQ(Position(g), 0);
  }
  EXPECT_EQ(ReadRest(g), kHello);
}

TEST_F(GZipFileTest, ReadByteGivesEachByteWithLasterrorMinusOne) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  std::string got;
  for (;;) {
    const std::int32_t b = ReadByte(g);
    // -1 after every call, including those that return a byte, so the loop can use only the
    // returned value to find the end.
    EXPECT_EQ(Lasterror(g), -1);
    // Unambiguous as an end mark because data bytes come back as 0 to 255; a 0xFF byte is 255, not
    // -1.
    if (b == -1) break;
    ASSERT_GE(b, 0);
    ASSERT_LE(b, 255);
    got.push_back(static_cast<char>(b));
    EXPECT_EQ(Position(g), static_cast<std::int32_t>(got.size()));
  }
  EXPECT_EQ(got, kHello);
  EXPECT_EQ(ReadByte(g), -1);
}

TEST_F(GZipFileTest, ReadByteAndReadInterleave) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(ReadByte(g), 'h');
  EXPECT_EQ(Read(g, 4), std::optional<std::string>("ello"));
  EXPECT_EQ(ReadByte(g), ',');
  // 1 + 4 + 1 bytes are consumed by now, so the rest starts at index 6. Both ways of reading share
  // one position and neither skips or repeats a byte.
  EXPECT_EQ(ReadRest(g, 3), kHello.substr(6));
}

TEST_F(GZipFileTest, WriteByteWritesTheLowEightBits) {
  struct Case {
    std::int32_t value;
    char byte;
  };
  // Only value mod 256 is written: 321 - 256 = 65 and -191 + 256 = 65 both give 'A', INT32_MAX
  // ends in 0xFF and INT32_MIN in 0x00.
  const Case cases[] = {{65, 'A'},           {321, 'A'},        {0, '\0'},
                        {255, '\xff'},       {256, '\0'},       {-1, '\xff'},
                        {INT32_MAX, '\xff'}, {INT32_MIN, '\0'}, {-191, 'A'}};
  const std::string path = dir_.file("bytes.gz");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb"));
  std::string expected;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    SetLasterror(g, kSentinel);
    host().call(g, "WriteByte", {c.value});
    EXPECT_EQ(Lasterror(g), 0);
    expected.push_back(c.byte);
  }
  Close(g);
  EXPECT_EQ(ReadThroughClass(path), expected);
}

TEST_F(GZipFileTest, WritePiecesMakeOneFile) {
  const std::string data = support::MixedBytes(300000, 3);
  // Pieces of many sizes, empty and nil ones among them.
  const std::string path = dir_.file("pieces.gz");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb6"));
  std::size_t at = 0;
  // One round of these adds up to 139741 bytes, so 300000 takes two full rounds and part of a
  // third, in which the 65536 piece is cut to the last 16320 bytes. The 0 makes no progress by
  // itself, which is harmless because the other sizes do.
  const std::size_t sizes[] = {0, 1, 2, 100, 4095, 65536, 70000, 7};
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = std::min(sizes[i % 8], data.size() - at);
    Write(g, data.substr(at, n));
    ASSERT_EQ(Lasterror(g), 0);
    // The nil write leaves -1 and writes nothing. The next Write still succeeds, which shows that
    // a nonzero Lasterror holds back Open but not writing to a file already open.
    host().call(g, "Write", {Value::Nil()});
    ASSERT_EQ(Lasterror(g), -1);
    at += n;
    ASSERT_EQ(Position(g), static_cast<std::int32_t>(at));
  }
  Close(g);
  EXPECT_EQ(ReadThroughClass(path), data);
}

TEST_F(GZipFileTest, WriteOnAFileOpenForReadingChangesNothing) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  Write(g, "more");
  EXPECT_EQ(Lasterror(g), -1);
  host().call(g, "WriteByte", {65});
  EXPECT_EQ(Lasterror(g), -1);
  Close(g);
  EXPECT_EQ(ReadThroughClass(path), kHello);
}

TEST_F(GZipFileTest, AppendAddsAMemberThatReadsOnFromTheFirst) {
  const std::string path = dir_.file("append.gz");
  WriteThroughClass(path, "first part, ");
  // Mode "ab" leaves the first gzip member alone and puts a second one after it. Readers treat the
  // members of a gzip file as one continuous stream.
  WriteThroughClass(path, "second part", "ab");
  EXPECT_EQ(ReadThroughClass(path), "first part, second part");
}

TEST_F(GZipFileTest, EmptyFileIsAValidEmptyStream) {
  const std::string path = dir_.file("empty.gz");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb"));
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
  // Even with no data, Close writes a gzip header and trailer, so the file has bytes in it.
  EXPECT_FALSE(support::ReadFile(path).empty());
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(Read(g, 10), std::nullopt);
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_TRUE(host().get(g, "EOF").boolean);
  EXPECT_EQ(host().getInt(g, "ErrorCode"), 0);
}

TEST_F(GZipFileTest, SetParameterChangesCompressionMidFile) {
  const std::string data = support::MixedBytes(200000, 5);
  const std::string path = dir_.file("params.gz");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb"));
  // Pairs of compression level and strategy. Level 0 stores without compressing, and the changes
  // between pairs must not disturb data already written.
  const std::int32_t settings[][2] = {{0, 0}, {9, 0}, {1, 1}, {6, 2}, {9, 3}, {5, 4}, {6, 0}};
  // Rounded up so that seven pieces cover everything: 200000 / 7 + 1 = 28572, and substr shortens
  // the last piece to the 28568 bytes that remain.
  const std::size_t piece = data.size() / 7 + 1;
  for (std::size_t i = 0; i < 7; ++i) {
    host().call(g, "SetParameter", {settings[i][0], settings[i][1]});
    EXPECT_EQ(Lasterror(g), 0);
    Write(g, data.substr(i * piece, piece));
    EXPECT_EQ(Lasterror(g), 0);
  }
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_EQ(ReadThroughClass(path), data);
}

TEST_F(GZipFileTest, FlushMakesWhatIsWrittenReadable) {
  const std::string path = dir_.file("flush.gz");
  Instance writer = New();
  ASSERT_TRUE(Open(writer, path, "wb"));
  Write(writer, "written before the flush");
  // A sync flush sends out everything compressed so far without ending the stream, so the writer
  // can carry on in the same gzip member.
  host().call(writer, "Flush", {Z_SYNC_FLUSH});
  ASSERT_EQ(Lasterror(writer), 0);

  // The file is not complete, but all the bytes so far are in it.
  Instance reader = New();
  ASSERT_TRUE(Open(reader, path, "rb"));
  EXPECT_EQ(ReadRest(reader), "written before the flush");
  // All the data arrived, but the stream has no end yet, so zlib reports Z_BUF_ERROR just as for a
  // truncated file. Close then returns the same code.
  EXPECT_EQ(host().getInt(reader, "ErrorCode"), Z_BUF_ERROR);
  Close(reader);
  EXPECT_EQ(Lasterror(reader), Z_BUF_ERROR);

  // Z_FINISH ends a member; what follows goes into a new one.
  host().call(writer, "Flush", {Z_FINISH});
  ASSERT_EQ(Lasterror(writer), 0);
  Write(writer, ", and after");
  Close(writer);
  EXPECT_EQ(Lasterror(writer), 0);
  EXPECT_EQ(ReadThroughClass(path), "written before the flush, and after");
}

TEST_F(GZipFileTest, RewindReadsFromTheStartAgain) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(ReadRest(g), kHello);
  host().call(g, "Rewind");
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_EQ(Position(g), 0);
  // Rewinding also clears the end-of-file state that ReadRest had reached; otherwise the second
  // pass would find nothing.
  EXPECT_FALSE(host().get(g, "EOF").boolean);
  EXPECT_EQ(ReadRest(g, 5), kHello);
}

TEST_F(GZipFileTest, ErrorMessageAndErrorCodeWithNoErrorPending) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(Show(host().get(g, "ErrorMessage")), "nil");
  EXPECT_EQ(Lasterror(g), -1);
  // ErrorMessage has just left -1, so Lasterror is cleared to show that ErrorCode sets -1 by
  // itself even though it returns 0.
  SetLasterror(g, 0);
  EXPECT_EQ(host().getInt(g, "ErrorCode"), 0);
  EXPECT_EQ(Lasterror(g), -1);
}

// ---------------------------------------------------------------------------
// Position.

TEST_F(GZipFileTest, PositionSeeksAnywhereWhenReading) {
  const std::string data = support::MixedBytes(200000, 9);
  const std::string path = dir_.file("seek.gz");
  WriteThroughClass(path, data);
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  SetLasterror(g, kSentinel);
  // Mixes long jumps forward and back, neighbouring positions around 65536, and the last byte. At
  // 199999 only one byte is left, so Read(7) gives one, and substr shortens the expected text in
  // the same way.
  const std::int32_t targets[] = {0, 150000, 10, 199999, 65536, 65535, 1, 100000, 0};
  for (std::int32_t to : targets) {
    SCOPED_TRACE(to);
    Seek(g, to);
    EXPECT_EQ(Position(g), to);
    EXPECT_EQ(Read(g, 7), std::optional<std::string>(data.substr(to, 7)));
    Seek(g, to);
    // The cast matters where char is signed: ReadByte gives 0 to 255, while a plain char of 0x80
    // or more would compare as negative.
    EXPECT_EQ(ReadByte(g), static_cast<unsigned char>(data[to]));
    SetLasterror(g, kSentinel);
  }
  // A seek zlib refuses leaves the position where it was.
  Seek(g, 500);
  // Reading one byte at 500 puts the position at 501, a value that neither the refused seek nor a
  // reset to 0 could produce.
  EXPECT_EQ(Read(g, 1), std::optional<std::string>(data.substr(500, 1)));
  SetLasterror(g, kSentinel);
  Seek(g, -10);
  EXPECT_EQ(Position(g), 501);
  EXPECT_EQ(Lasterror(g), kSentinel);
  // Past the end: reading finds nothing, cleanly.
  Seek(g, 300000);
  EXPECT_EQ(Read(g, 10), std::nullopt);
  EXPECT_EQ(Lasterror(g), 0);
}

TEST_F(GZipFileTest, PositionOnlyMovesForwardWhenWritingAndFillsWithZeros) {
  const std::string path = dir_.file("gap.gz");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb"));
  Write(g, "abc");
  EXPECT_EQ(Position(g), 3);
  // Moves from 3 to 10, which stands for seven zero bytes in the uncompressed data.
  Seek(g, 10);
  EXPECT_EQ(Position(g), 10);
  Write(g, "z");
  EXPECT_EQ(Position(g), 11);
  Seek(g, 5);  // backwards: refused
  EXPECT_EQ(Position(g), 11);
  Seek(g, 14);  // a gap at the end is filled when the file is closed
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
  // 3 bytes of text, 7 zeros up to position 10, the "z", then 3 zeros from 11 to 14: 14 bytes in
  // all. The refused seek back to 5 leaves no trace.
  EXPECT_EQ(ReadThroughClass(path),
            std::string("abc") + std::string(7, '\0') + "z" + std::string(3, '\0'));
}

// ---------------------------------------------------------------------------
// Close and the destructor.

TEST_F(GZipFileTest, CloseTwiceClosesOnce) {
  const std::string path = HelloFile();
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "rb"));
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_EQ(Handle(g), 0);
  // Replaces the 0 left by the first Close, so the 0 checked next must have been written by the
  // second one, which finds no file open.
  SetLasterror(g, kSentinel);
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
  EXPECT_EQ(Handle(g), 0);
}

TEST_F(GZipFileTest, DestructorCompletesAFileBeingWritten) {
  const std::string path = dir_.file("dtor.gz");
  const std::string data = support::MixedBytes(100000, 2);
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb9"));
  Write(g, data);
  // No Close beforehand: ending the instance must write out zlib's buffers and the end of the
  // stream by itself, or the read-back would find a truncated file.
  host().destroy(g);
  EXPECT_EQ(ReadThroughClass(path), data);
}

TEST_F(GZipFileTest, SharedMembersWorkTheSameWithAndWithoutAFile) {
  const std::string path = HelloFile();
  Instance g = New();
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "no file");
    if (open) {
      // The first round leaves kSentinel in Lasterror and no file is open, so without this Open
      // would refuse.
      SetLasterror(g, 0);
      ASSERT_TRUE(Open(g, path, "rb"));
    }
    SetLasterror(g, kSentinel);
    EXPECT_EQ(host().callInt(g, "CRC32", {0, Str("123456789")}),
              static_cast<std::int32_t>(0xCBF43926u));
    EXPECT_EQ(host().callInt(g, "Adler32", {1, Str("123456789")}), 0x091E01DE);
    // A nil string returns the starting checksum unchanged, whatever it is, so a running checksum
    // survives an empty-handed Read.
    EXPECT_EQ(host().callInt(g, "CRC32", {12345, Value::Nil()}), 12345);
    EXPECT_EQ(host().callInt(g, "Adler32", {12345, Value::Nil()}), 12345);
    EXPECT_FALSE(host().getString(g, "Version").empty());
    EXPECT_EQ(Lasterror(g), kSentinel);
  }
}

}  // namespace
