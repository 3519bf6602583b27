// GZipFileQTX: what Handle holds and what the members make of other values, how
// Open treats the folder item's path (locks, zero bytes), and transparent files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gzip_fixture.h"
#include "support.h"

namespace {

using host::Instance;
using host::Value;

class GZipHandleTest : public support::GZipFixture {
 protected:
  // A complete gzip file of `bytes`, written through the class.
  std::string GzipFile(const std::string &name, const std::string &bytes) {
    const std::string path = dir_.file(name);
    Instance g = New();
    EXPECT_TRUE(Open(g, path, "wb"));
    Write(g, bytes);
    Close(g);
    EXPECT_EQ(Lasterror(g), 0);
    host().destroy(g);
    return path;
  }
};

// ---------------------------------------------------------------------------
// Handle.

TEST_F(GZipHandleTest, OpenFilesHaveDistinctNonzeroIds) {
  const std::string path = GzipFile("a.gz", "abc");
  std::vector<Instance> open;
  std::set<std::int32_t> ids;
  for (int i = 0; i < 20; ++i) {
    open.push_back(New());
    ASSERT_TRUE(Open(open.back(), path, "rb"));
    const std::int32_t id = Handle(open.back());
    EXPECT_GT(id, 0);
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
  }
  // Each instance reads its own file.
  for (Instance &g : open) EXPECT_EQ(ReadRest(g), "abc");
  for (Instance &g : open) Close(g);
}

TEST_F(GZipHandleTest, ClosedIdsAreNotHandedOutAgainSoon) {
  const std::string path = GzipFile("a.gz", "abc");
  Instance g = New();
  std::set<std::int32_t> seen;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(Open(g, path, "rb"));
    EXPECT_TRUE(seen.insert(Handle(g)).second) << "id " << Handle(g) << " came back";
    Close(g);
  }
}

// A stale id kept by the program must not reach the file that a later Open made,
// in this instance or in another one.
TEST_F(GZipHandleTest, StaleIdDoesNotReachALaterFile) {
  const std::string first = GzipFile("first.gz", "first");
  const std::string second = GzipFile("second.gz", "second file");
  Instance a = New();
  Instance b = New();
  ASSERT_TRUE(Open(a, first, "rb"));
  const std::int32_t stale = Handle(a);
  Close(a);
  ASSERT_TRUE(Open(b, second, "rb"));
  const std::int32_t bCurrent = Handle(b);
  ASSERT_TRUE(Open(a, second, "rb"));
  const std::int32_t current = Handle(a);

  SetHandle(a, stale);
  EXPECT_EQ(Read(a, 3), std::nullopt);
  EXPECT_EQ(Lasterror(a), -1);
  SetHandle(b, stale);
  EXPECT_EQ(Read(b, 3), std::nullopt);
  EXPECT_EQ(Lasterror(b), -1);

  // With the real id back, the file is where it was.
  SetHandle(a, current);
  EXPECT_EQ(Read(a, 6), std::optional<std::string>("second"));
  Close(a);
  EXPECT_EQ(Lasterror(a), 0);
  SetHandle(b, bCurrent);
  EXPECT_EQ(Read(b, 6), std::optional<std::string>("second"));
  Close(b);
  EXPECT_EQ(Lasterror(b), 0);
}

// Another instance's id works as no file open: a Close through it leaves the other
// instance's file open, and Open through it opens a new file without closing that.
TEST_F(GZipHandleTest, AnotherInstancesIdIsNotItsFile) {
  const std::string path = GzipFile("a.gz", "shared bytes");
  const std::string written = dir_.file("written.gz");
  Instance owner = New();
  ASSERT_TRUE(Open(owner, written, "wb"));
  Write(owner, "owner's data");
  Instance other = New();
  SetHandle(other, Handle(owner));

  Write(other, "intruder");
  EXPECT_EQ(Lasterror(other), -1);
  host().call(other, "Flush", {4});
  EXPECT_EQ(Lasterror(other), -1);
  Close(other);
  EXPECT_EQ(Lasterror(other), 0);
  EXPECT_EQ(Handle(other), Handle(owner));  // Close with no file open changes only Lasterror
  ASSERT_TRUE(Open(other, path, "rb"));
  EXPECT_NE(Handle(other), Handle(owner));
  EXPECT_EQ(ReadRest(other), "shared bytes");

  Write(owner, ", still open");
  EXPECT_EQ(Lasterror(owner), 0);
  Close(owner);
  EXPECT_EQ(Lasterror(owner), 0);
  Instance reader = New();
  ASSERT_TRUE(Open(reader, written, "rb"));
  EXPECT_EQ(ReadRest(reader), "owner's data, still open");
}

// Assigning 0 abandons the file: the instance then has no file open, and the file
// is still there, open, for the id that Open gave.
TEST_F(GZipHandleTest, ZeroAbandonsTheFileUntilItsIdComesBack) {
  const std::string path = dir_.file("abandoned.gz");
  const std::string other = GzipFile("other.gz", "other");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb"));
  Write(g, "kept ");
  const std::int32_t id = Handle(g);
  SetHandle(g, 0);
  EXPECT_TRUE(host().get(g, "EOF").boolean);
  EXPECT_EQ(Lasterror(g), -1);
  SetLasterror(g, 0);
  ASSERT_TRUE(Open(g, other, "rb"));  // no file to close first
  const std::int32_t otherId = Handle(g);
  EXPECT_EQ(ReadRest(g), "other");

  SetHandle(g, id);
  Write(g, "going");
  EXPECT_EQ(Lasterror(g), 0);
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
  SetHandle(g, otherId);
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);

  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(ReadRest(g), "kept going");
}

#if GTEST_HAS_DEATH_TEST
// The host may place a new instance where one that went away used to be. If that
// one had abandoned a file, the file's id is still not the new instance's. The
// abandoned file is never closed, so this runs in a child process that leaves
// with _exit, before any leak check at exit.
TEST_F(GZipHandleTest, NewInstanceAtAFormerAddressDoesNotInheritItsFiles) {
  // Instances of a size of their own, so that the allocator hands a freed one's
  // memory to the next instance rather than to the host's bookkeeping.
  host::Options options;
  options.classDataOffsets["GZipFileQTX"] = 200;
  ResetHost(options);
  const std::string path = GzipFile("a.gz", "abandoned");
  EXPECT_EXIT(
      {
        int reused = 0;
        bool inherited = false;
        for (int i = 0; i < 20 && reused < 3; ++i) {
          Instance a = New();
          if (!Open(a, path, "rb")) std::_Exit(2);
          const std::int32_t id = Handle(a);
          void *const address = a.address;
          SetHandle(a, 0);
          host().destroy(a);
          Instance b = New();
          if (b.address == address) {
            ++reused;
            SetHandle(b, id);
            if (Read(b, 9).has_value() || Lasterror(b) != -1) inherited = true;
          }
          host().destroy(b);
        }
        std::fprintf(stderr, "addresses reused: %d\n", reused);
        std::_Exit(inherited ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

// ---------------------------------------------------------------------------
// The folder item's path.

// Open releases the path wherever it obtained it, and asks for none when it
// stops before it needs one.
TEST_F(GZipHandleTest, OpenUnlocksThePathOnEveryWay) {
  const std::string readable = GzipFile("r.gz", "readable");
  struct Case {
    const char *what;
    std::string path;  // empty: a nil folder item
    const char *mode;
    bool opened;
    int locks;  // paths obtained
  };
  const Case cases[] = {
      {"reads", readable, "rb", true, 1},
      {"writes", dir_.file("new.gz"), "wb", true, 1},
      {"missing file", dir_.file("missing.gz"), "rb", false, 1},
      {"mode zlib refuses", readable, "rT", false, 1},
      {"no such folder", dir_.file("no/such/x.gz"), "wb", false, 1},
      {"zero byte in the path", readable + std::string(1, '\0') + "x", "rb", false, 1},
      {"nil folder item", "", "rb", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Instance g = New();
    const int locks = host().pathLocks();
    const int unlocks = host().pathUnlocks();
    const Value item = c.path.empty() ? Value::Nil() : Item(c.path);
    EXPECT_EQ(host().call(g, "Open", {item, Str(c.mode)}).boolean, c.opened);
    EXPECT_EQ(Lasterror(g), c.opened ? 0 : -1);
    EXPECT_EQ(host().pathLocks() - locks, c.locks);
    EXPECT_EQ(host().pathUnlocks() - unlocks, c.locks);
    EXPECT_EQ(host().openPathLocks(), 0);

    // Blocked after a failure, or reopening over an open file.
    const int before = host().pathLocks();
    const bool again = Open(g, readable, "rb");
    EXPECT_EQ(again, c.opened);
    EXPECT_EQ(host().pathLocks() - before, c.opened ? 1 : 0);
    EXPECT_EQ(host().openPathLocks(), 0);
    host().destroy(g);
  }
  EXPECT_EQ(host().strayUnlocks(), 0);
}

TEST_F(GZipHandleTest, HostWithoutPathFunctionOpensNothing) {
  const std::string readable = GzipFile("r.gz", "readable");
  host::Options options;
  options.hidden.insert("REALpathFromFolderItem");
  ResetHost(options);
  Instance g = New();
  EXPECT_FALSE(Open(g, readable, "rb"));
  EXPECT_EQ(Lasterror(g), -1);
  EXPECT_EQ(Handle(g), 0);
  EXPECT_EQ(host().pathLocks(), 0);
  EXPECT_EQ(host().callCount("REALUnlockString"), 0);

  // Asked again once the host has it.
  host().unhide("REALpathFromFolderItem");
  Close(g);
  EXPECT_TRUE(Open(g, readable, "rb"));
  EXPECT_EQ(ReadRest(g), "readable");
  Close(g);
  EXPECT_EQ(host().openPathLocks(), 0);
}

// A zero byte inside the path's text would make zlib open the file named by the
// text before it: Open refuses the path instead.
TEST_F(GZipHandleTest, PathWithAZeroByteIsRefused) {
  const std::string existing = GzipFile("a.gz", "original");
  const std::string fresh = dir_.file("b.gz");
  const std::string zero(1, '\0');
  struct Case {
    const char *what;
    std::string path;
    const char *mode;
  };
  const Case cases[] = {
      {"read a file that exists before the zero", existing + zero + ".other", "rb"},
      {"overwrite a file that exists before the zero", existing + zero + ".other", "wb"},
      {"append to it", existing + zero + "x", "ab"},
      {"create one before the zero", fresh + zero + "x", "wb"},
      {"zero as the last byte", fresh + zero, "wb"},
      {"zero first", zero + fresh, "wb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Instance g = New();
    EXPECT_FALSE(Open(g, c.path, c.mode));
    EXPECT_EQ(Lasterror(g), -1);
    EXPECT_EQ(Handle(g), 0);
    host().destroy(g);
  }
  EXPECT_FALSE(support::FileExists(fresh));
  Instance g = New();
  ASSERT_TRUE(Open(g, existing, "rb"));
  EXPECT_EQ(ReadRest(g), "original");
}

// ---------------------------------------------------------------------------
// Transparent files (mode letter T): the bytes go to the file as they are.

TEST_F(GZipHandleTest, SetParameterOnATransparentFileIsAStreamError) {
  struct Case {
    const char *mode;
    std::string before;  // written before SetParameter
  };
  const Case cases[] = {
      {"wT", "hello"}, {"wT", ""}, {"wbT9", "hello"}, {"Tw", "hello"}, {"aT", "hello"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " after '" + c.before + "'");
    const std::string path = dir_.file("plain.txt");
    support::WriteFile(path, "");
    Instance g = New();
    ASSERT_TRUE(Open(g, path, c.mode));
    if (!c.before.empty()) {
      Write(g, c.before);
      EXPECT_EQ(Lasterror(g), 0);
    }
    host().call(g, "SetParameter", {9, 0});
    EXPECT_EQ(Lasterror(g), Z_STREAM_ERROR);
    host().call(g, "SetParameter", {1, 2});
    EXPECT_EQ(Lasterror(g), Z_STREAM_ERROR);
    Write(g, " world");
    EXPECT_EQ(Lasterror(g), 0);
    host().call(g, "Flush", {2});
    EXPECT_EQ(Lasterror(g), 0);
    Close(g);
    EXPECT_EQ(Lasterror(g), 0);
    EXPECT_EQ(support::ReadFile(path), c.before + " world");
    host().destroy(g);
  }
}

TEST_F(GZipHandleTest, TransparentFileReadsBackUnchanged) {
  const std::string path = dir_.file("plain.bin");
  const std::string data = support::RandomBytes(100000, 4);
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wT"));
  Write(g, data.substr(0, 50000));
  host().call(g, "WriteByte", {0x141});
  Write(g, data.substr(50001));
  Close(g);
  ASSERT_EQ(Lasterror(g), 0);
  std::string expected = data;
  expected[50000] = 'A';
  EXPECT_EQ(support::ReadFile(path), expected);

  ASSERT_TRUE(Open(g, path, "rb"));
  EXPECT_EQ(ReadRest(g), expected);
  EXPECT_EQ(host().getInt(g, "ErrorCode"), 0);
  Close(g);
  EXPECT_EQ(Lasterror(g), 0);
}

// A T in a file open for compressed writing is not in its mode: SetParameter works.
TEST_F(GZipHandleTest, SetParameterStillReachesZlibForCompressedFiles) {
  const std::string path = dir_.file("z.gz");
  Instance g = New();
  ASSERT_TRUE(Open(g, path, "wb"));
  Write(g, "hello");
  host().call(g, "SetParameter", {9, 0});
  EXPECT_EQ(Lasterror(g), 0);
  Close(g);
  ASSERT_TRUE(Open(g, path, "rb"));
  host().call(g, "SetParameter", {9, 0});
  EXPECT_EQ(Lasterror(g), Z_STREAM_ERROR);
  EXPECT_EQ(ReadRest(g), "hello");
}

}  // namespace
