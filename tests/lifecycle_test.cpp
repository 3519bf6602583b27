// Instances destroyed in every state, members called after Close, files completed
// by destructors and by the host's end, and write failures that must reach the
// program. scripts/valgrind.sh runs this file under memcheck as well: every test
// here must end with nothing leaked and nothing left open.
#include <zlib.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support.h"
#include "zlib_reference.h"

namespace {

using host::Instance;
using host::Value;

using support::kCompressor;
using support::kDecompressor;
using support::kGZip;

class LifecycleTest : public support::HostTest {
 protected:
  // The members of a streaming instance whose buffers are gone answer as an
  // instance without buffers: nothing read or written, no stream touched.
  void ExpectClosedStream(const Instance &z, const std::string &state) {
    SCOPED_TRACE(state);
    EXPECT_FALSE(Output(z).has_value());
    EXPECT_FALSE(SetInput(z, "abc"));
    EXPECT_EQ(Int(z, "InputAvail"), 0);
    EXPECT_EQ(Int(z, "OutputSize"), 0);
    for (const char *member : {"ProcessZip", "EndZip", "InitZip"}) {
      host().set(z, "Error", 0);
      if (z.className == kCompressor && std::string(member) == "InitZip") {
        Call(z, member, {6});
      } else {
        Call(z, member);
      }
      EXPECT_EQ(Prop(z, "Error"), Z_STREAM_ERROR) << member;
    }
    // The shared members never look at the instance.
    const host::ScopedString data(host(), "123456789");
    EXPECT_EQ(host().callInt(z, "Adler32", {1, data.value()}), 0x091E01DE);
    EXPECT_TRUE(Take(host().get(z, "Version")).has_value());
  }
};

// A state a streaming instance can be left in, and how to get there.
struct StreamState {
  const char *name;
  std::function<void(const Instance &)> enter;
};

class StreamLifecycleTest : public LifecycleTest,
                            public ::testing::WithParamInterface<const char *> {
 protected:
  bool compressor() const { return std::string(GetParam()) == kCompressor; }
  void InitZip(const Instance &z) {
    if (compressor()) {
      Call(z, "InitZip", {6});
    } else {
      Call(z, "InitZip");
    }
  }

  // Input the stream can take: plain bytes for the compressor, a zlib stream of
  // them for the decompressor.
  std::string Input(std::size_t size) {
    const std::string data = support::MixedBytes(size, 7);
    return compressor() ? data : support::zlib::Compress(data, 6).substr(0, 65536);
  }

  std::vector<StreamState> States() {
    std::vector<StreamState> states = {
        {"fresh", [](const Instance &) {}},
        {"open", [this](const Instance &z) { InitZip(z); }},
        {"open with input waiting",
         [this](const Instance &z) {
           InitZip(z);
           SetInput(z, Input(60000));
         }},
        {"open with output waiting",
         [this](const Instance &z) {
           InitZip(z);
           SetInput(z, compressor() ? support::RandomBytes(65536, 3) : Input(65536));
           Call(z, "ProcessZip");
         }},
        {"ended",
         [this](const Instance &z) {
           InitZip(z);
           SetInput(z, Input(1000));
           Call(z, "ProcessZip");
           Call(z, "EndZip");
         }},
        {"ended twice",
         [this](const Instance &z) {
           InitZip(z);
           Call(z, "EndZip");
           Call(z, "EndZip");
         }},
        {"opened 50 times without an end",
         [this](const Instance &z) {
           for (int i = 0; i < 50; ++i) {
             InitZip(z);
             SetInput(z, Input(100));
             Call(z, "ProcessZip");
           }
         }},
        {"closed", [this](const Instance &z) { Call(z, "Close"); }},
        {"open, then closed",
         [this](const Instance &z) {
           InitZip(z);
           SetInput(z, Input(5000));
           Call(z, "ProcessZip");
           Call(z, "Close");
         }},
        {"fields assigned by hand",
         [this](const Instance &z) {
           InitZip(z);
           host().set(z, "Error", std::numeric_limits<std::int32_t>::min());
           host().set(z, "TotalInput", -1);
           host().set(z, "TotalOutput", std::numeric_limits<std::int32_t>::max());
           SetInput(z, Input(2000));
           Call(z, "ProcessZip");
         }},
    };
    if (compressor()) {
      states.push_back({"refused level", [this](const Instance &z) { Call(z, "InitZip", {10}); }});
      states.push_back({"finishing into a full buffer", [this](const Instance &z) {
                          Call(z, "InitZip", {0});
                          for (int i = 0; i < 3; ++i) {
                            SetInput(z, support::RandomBytes(65536, 10 + i));
                            Call(z, "ProcessZip");
                          }
                          Call(z, "EndZip");
                        }});
    } else {
      states.push_back({"at the end of the data", [this](const Instance &z) {
                          InitZip(z);
                          SetInput(z, support::zlib::Compress("short", 6));
                          Call(z, "ProcessZip");
                          EXPECT_EQ(Prop(z, "Error"), Z_STREAM_END);
                        }});
      states.push_back({"after a data error", [this](const Instance &z) {
                          InitZip(z);
                          SetInput(z, "this is not zlib data");
                          Call(z, "ProcessZip");
                          EXPECT_LT(Prop(z, "Error"), 0);
                        }});
    }
    return states;
  }
};

// Every state, destroyed as it stands; and the same state closed first, then
// every member called, then destroyed. The sanitizers and memcheck see the rest.
TEST_P(StreamLifecycleTest, DestroyedOrClosedInEveryState) {
  for (const StreamState &state : States()) {
    Instance destroyed = host().create(GetParam());
    state.enter(destroyed);
    host().destroy(destroyed);

    Instance closed = host().create(GetParam());
    state.enter(closed);
    Call(closed, "Close");
    ExpectClosedStream(closed, state.name);
    Call(closed, "Close");
    ExpectClosedStream(closed, std::string(state.name) + ", closed twice");
    host().destroy(closed);
  }
  EXPECT_EQ(host().liveInstances(), 0);
}

// The host ends with instances still alive, in every state: its end runs their
// destructors.
TEST_P(StreamLifecycleTest, HostEndsWithInstancesInEveryState) {
  int destructorRuns = 0;
  host::Options counted;
  counted.destructorRuns = &destructorRuns;
  ResetHost(counted);
  const std::vector<StreamState> states = States();
  for (const StreamState &state : states) {
    Instance z = host().create(GetParam());
    state.enter(z);
  }
  ASSERT_EQ(host().liveInstances(), static_cast<int>(states.size()));
  ResetHost();
  EXPECT_EQ(destructorRuns, static_cast<int>(states.size()));
}

INSTANTIATE_TEST_SUITE_P(BothClasses, StreamLifecycleTest,
                         ::testing::Values(kCompressor, kDecompressor),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param).substr(4, 10) == "CompressQT"
                                      ? std::string("Compressor")
                                      : std::string("Decompressor");
                         });

// A gzip instance left in a state; the file it was writing, if any, and what the
// file must hold once the instance is gone.
struct GZipState {
  const char *name;
  std::function<void(const Instance &, const std::string &path)> enter;
  std::optional<std::string> content;  // nullopt: the file is not checked
};

class GZipLifecycleTest : public LifecycleTest {
 protected:
  std::vector<GZipState> States() {
    const std::string text = support::MixedBytes(100000, 5);
    const std::string head = text.substr(0, 40000);
    return {
        {"fresh", [](const Instance &, const std::string &) {}, std::nullopt},
        {"blocked by a failed open",
         [this](const Instance &g, const std::string &path) {
           EXPECT_FALSE(Open(g, path + ".missing/x.gz", "rb"));
           EXPECT_EQ(Prop(g, "Lasterror"), -1);
         },
         std::nullopt},
        {"writing, nothing flushed",
         [this, text](const Instance &g, const std::string &path) {
           ASSERT_TRUE(Open(g, path, "wb"));
           Write(g, text);
         },
         text},
        {"writing, byte by byte",
         [this](const Instance &g, const std::string &path) {
           ASSERT_TRUE(Open(g, path, "wb9"));
           for (char c : std::string("bytes one at a time")) Call(g, "WriteByte", {c});
         },
         std::string("bytes one at a time")},
        {"writing after a full flush",
         [this, text](const Instance &g, const std::string &path) {
           ASSERT_TRUE(Open(g, path, "wb1"));
           Write(g, text);
           Call(g, "Flush", {Z_FULL_FLUSH});
           Write(g, "tail");
         },
         text + "tail"},
        {"writing after a finishing flush",
         [this, text](const Instance &g, const std::string &path) {
           ASSERT_TRUE(Open(g, path, "wb"));
           Write(g, text);
           Call(g, "Flush", {Z_FINISH});
           Write(g, "more");
         },
         text + "more"},
        {"writing with new parameters",
         [this, text](const Instance &g, const std::string &path) {
           ASSERT_TRUE(Open(g, path, "wb"));
           Write(g, text.substr(0, 5000));
           Call(g, "SetParameter", {1, 1});
           Write(g, text.substr(5000));
         },
         text},
        {"writing, seeked forward",
         [this](const Instance &g, const std::string &path) {
           ASSERT_TRUE(Open(g, path, "wb"));
           Write(g, "ab");
           host().set(g, "Position", 10);
           Write(g, "cd");
         },
         std::string("ab") + std::string(8, '\0') + "cd"},
        {"writing, nothing written",
         [this](const Instance &g, const std::string &path) { ASSERT_TRUE(Open(g, path, "wb")); },
         std::string()},
        {"reading, part way",
         [this, head](const Instance &g, const std::string &path) {
           support::WriteFile(path, support::ReadFile(path + ".src"));
           ASSERT_TRUE(Open(g, path, "rb"));
           EXPECT_EQ(Take(host().call(g, "Read", {100})), head.substr(0, 100));
         },
         head},
        {"reading, at the end",
         [this, head](const Instance &g, const std::string &path) {
           support::WriteFile(path, support::ReadFile(path + ".src"));
           ASSERT_TRUE(Open(g, path, "rb"));
           EXPECT_EQ(Take(host().call(g, "Read", {100000})), head);
           EXPECT_TRUE(host().get(g, "EOF").boolean);
         },
         head},
        {"reading a damaged file",
         [this](const Instance &g, const std::string &path) {
           std::string bytes = support::ReadFile(path + ".src");
           bytes.resize(bytes.size() / 2);
           support::WriteFile(path, bytes);
           ASSERT_TRUE(Open(g, path, "rb"));
           Take(host().call(g, "Read", {100000}));
         },
         std::nullopt},
        {"closed after writing",
         [this, text](const Instance &g, const std::string &path) {
           ASSERT_TRUE(Open(g, path, "wb"));
           Write(g, text);
           Call(g, "Close");
           EXPECT_EQ(Prop(g, "Lasterror"), 0);
         },
         text},
        {"reopened: the first file closed by Open",
         [this, text](const Instance &g, const std::string &path) {
           ASSERT_TRUE(Open(g, path, "wb"));
           Write(g, text);
           ASSERT_TRUE(Open(g, path + ".second", "wb"));
           Write(g, "second");
         },
         text},
        {"abandoned by Handle 0, then given back",
         [this, text](const Instance &g, const std::string &path) {
           ASSERT_TRUE(Open(g, path, "wb"));
           const std::int32_t id = Prop(g, "Handle");
           Write(g, text.substr(0, 1000));
           host().set(g, "Handle", 0);
           Write(g, "lost: no file is open");
           host().set(g, "Handle", id);
           Write(g, text.substr(1000));
         },
         text},
    };
  }
};

// Each state, then the destructor; a file being written is complete and holds
// every byte written, whether Close, Open or the destructor finished it.
TEST_F(GZipLifecycleTest, DestroyedInEveryStateLosesNothing) {
  support::TempDir dir;
  int n = 0;
  const std::string source = dir.file("source.gz");
  {
    gzFile f = gzopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string head = support::MixedBytes(100000, 5).substr(0, 40000);
    gzwrite(f, head.data(), static_cast<unsigned>(head.size()));
    gzclose(f);
  }
  for (const GZipState &state : States()) {
    SCOPED_TRACE(state.name);
    const std::string path = dir.file("state" + std::to_string(++n) + ".gz");
    support::WriteFile(path + ".src", support::ReadFile(source));
    Instance g = host().create(kGZip);
    state.enter(g, path);
    host().destroy(g);
    if (state.content.has_value()) {
      // Complete and intact: a compressed stream to the end, trailer and checksum.
      const std::optional<std::string> file = support::zlib::Gunzip(path);
      EXPECT_TRUE(file.has_value()) << "not a complete gzip file";
      EXPECT_TRUE(file.value_or("") == *state.content)
          << file.value_or("").size() << " bytes where " << state.content->size()
          << " were written";
    }
    EXPECT_EQ(host().openPathLocks(), 0);
  }
}

// The same states, left for the host's end to destroy.
TEST_F(GZipLifecycleTest, HostEndsWithFilesInEveryState) {
  support::TempDir dir;
  const std::string source = dir.file("source.gz");
  {
    gzFile f = gzopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string head = support::MixedBytes(100000, 5).substr(0, 40000);
    gzwrite(f, head.data(), static_cast<unsigned>(head.size()));
    gzclose(f);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> expected;
  int n = 0;
  for (const GZipState &state : States()) {
    const std::string path = dir.file("state" + std::to_string(++n) + ".gz");
    support::WriteFile(path + ".src", support::ReadFile(source));
    Instance g = host().create(kGZip);
    state.enter(g, path);
    expected.emplace_back(path, state.content);
  }
  ResetHost();
  for (const auto &[path, content] : expected) {
    if (!content.has_value()) continue;
    SCOPED_TRACE(path);
    const std::optional<std::string> file = support::zlib::Gunzip(path);
    EXPECT_TRUE(file == content) << "not the bytes written, or not a complete gzip file";
  }
}

// An instance whose Handle names another instance's file is an instance without a
// file: its members and its destructor leave that file alone, and the owner's
// destructor still completes it.
TEST_F(GZipLifecycleTest, ForeignHandleLeavesTheOwnersFileWhole) {
  support::TempDir dir;
  const std::string path = dir.file("owned.gz");
  Instance owner = host().create(kGZip);
  ASSERT_TRUE(Open(owner, path, "wb"));
  Write(owner, "first ");
  const std::int32_t id = Prop(owner, "Handle");

  Instance impostor = host().create(kGZip);
  host().set(impostor, "Handle", id);
  Write(impostor, "never written");
  EXPECT_EQ(Prop(impostor, "Lasterror"), -1);
  Call(impostor, "Flush", {Z_FINISH});
  Call(impostor, "Close");
  EXPECT_EQ(Prop(impostor, "Lasterror"), 0);
  host().set(impostor, "Handle", id);
  host().destroy(impostor);

  Write(owner, "second");
  EXPECT_EQ(Prop(owner, "Lasterror"), 0);
  host().destroy(owner);
  EXPECT_EQ(support::zlib::Gunzip(path), std::optional<std::string>("first second"));
}

// Handle values a program may write by hand, on an instance with no file of its
// own: every member answers as with no file open.
TEST_F(GZipLifecycleTest, HandleAssignedByHandIsNoFile) {
  for (std::int32_t value : {1, 2, 12345, -1, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(value);
    Instance g = host().create(kGZip);
    host().set(g, "Handle", value);
    EXPECT_FALSE(Take(host().call(g, "Read", {10})).has_value());
    EXPECT_EQ(Prop(g, "Lasterror"), -1);
    EXPECT_EQ(host().callInt(g, "ReadByte"), -1);
    EXPECT_EQ(Prop(g, "Position"), -1);
    host().set(g, "Position", 5);
    EXPECT_TRUE(host().get(g, "EOF").boolean);
    EXPECT_FALSE(Take(host().get(g, "ErrorMessage")).has_value());
    EXPECT_EQ(Prop(g, "ErrorCode"), -1);
    for (const char *member : {"Rewind"}) {
      host().set(g, "Lasterror", 0);
      Call(g, member);
      EXPECT_EQ(Prop(g, "Lasterror"), -1) << member;
    }
    host().set(g, "Lasterror", 0);
    Call(g, "SetParameter", {9, 0});
    EXPECT_EQ(Prop(g, "Lasterror"), -1);
    host().set(g, "Lasterror", 0);
    Call(g, "Flush", {Z_SYNC_FLUSH});
    EXPECT_EQ(Prop(g, "Lasterror"), -1);
    host().set(g, "Lasterror", 0);
    Call(g, "WriteByte", {65});
    EXPECT_EQ(Prop(g, "Lasterror"), -1);
    host().destroy(g);
  }
}

// Leaves freed blocks of the sizes zlib takes for a file's buffers filled with a
// pattern, so that a buffer zlib takes next and fails to clear shows.
void DirtyTheHeap() {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::unique_ptr<char[]>> guards;
  for (std::size_t size : {8192u, 16384u, 32768u}) {
    for (int i = 0; i < 8; ++i) {
      blocks.emplace_back(new char[size]);
      std::memset(blocks.back().get(), 0xAB, size);
      guards.emplace_back(new char[64]);  // keeps the blocks apart when they are freed
    }
  }
  blocks.clear();
}

// glibc fills every block it hands out with a pattern while this lives, so that
// a buffer zlib fails to clear can't hold zeros by luck.
class PerturbedHeap {
 public:
#if defined(__GLIBC__)
  PerturbedHeap() { mallopt(M_PERTURB, 0x5A); }
  ~PerturbedHeap() { mallopt(M_PERTURB, 0); }
#endif
};

// A forward seek on a file being written, before anything was written: zlib
// writes zeros up to the new position when the next member needs it. zlib takes
// its buffer only then and fills the gap from it uncleared, so the file got
// whatever the heap held there; the file must hold zeros whichever member
// completes the seek, whatever came before it.
TEST_F(LifecycleTest, SeekBeforeTheFirstWriteWritesZeros) {
  support::TempDir dir;
  [[maybe_unused]] const PerturbedHeap perturbed;
  const std::string zeros(40000, '\0');
  struct Case {
    const char *name;
    std::function<void(const Instance &)> next;
    std::string content;
    const char *mode = "wb";
    std::function<void(const Instance &)> before = [](const Instance &) {};
  };
  const std::vector<Case> cases = {
      {"Close", [this](const Instance &g) { Call(g, "Close"); }, zeros},
      {"the destructor", [](const Instance &) {}, zeros},
      {"WriteByte", [this](const Instance &g) { Call(g, "WriteByte", {65}); }, zeros + "A"},
      {"Flush", [this](const Instance &g) { Call(g, "Flush", {Z_SYNC_FLUSH}); }, zeros},
      {"SetParameter",
       [this](const Instance &g) {
         Call(g, "SetParameter", {1, 0});
       },
       zeros},
      {"Write", [this](const Instance &g) { Write(g, "end"); }, zeros + "end"},
      {"a second seek", [this](const Instance &g) { host().set(g, "Position", 50000); },
       std::string(50000, '\0')},
      {"Close after SetParameter", [this](const Instance &g) { Call(g, "Close"); }, zeros, "wb",
       [this](const Instance &g) {
         Call(g, "SetParameter", {9, 0});
       }},
      {"Close after an empty Write", [this](const Instance &g) { Call(g, "Close"); }, zeros, "wb",
       [this](const Instance &g) { Write(g, ""); }},
      {"Close, appending", [this](const Instance &g) { Call(g, "Close"); }, zeros, "ab1"},
      {"WriteByte at level 1, huffman only",
       [this](const Instance &g) { Call(g, "WriteByte", {66}); }, zeros + "B", "wb1h"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("seek" + std::to_string(++n) + ".gz");
    Instance g = host().create(kGZip);
    ASSERT_TRUE(Open(g, path, c.mode));
    c.before(g);
    host().set(g, "Position", static_cast<std::int32_t>(zeros.size()));
    DirtyTheHeap();
    c.next(g);
    DirtyTheHeap();
    host().destroy(g);
    const std::optional<std::string> file = support::zlib::Gunzip(path);
    ASSERT_TRUE(file.has_value()) << "not a complete gzip file";
    EXPECT_EQ(file->size(), c.content.size());
    EXPECT_TRUE(*file == c.content) << "the gap holds bytes other than zeros";
  }
}

// Writing to a device that refuses data (Linux's /dev/full): the failure reaches
// the program through Lasterror, ErrorCode or ErrorMessage, and Close never
// reports success for data that did not reach the file.
struct RefusedWrite {
  const char *name;
  std::function<void(const Instance &)> write;
};

TEST_F(LifecycleTest, WritesToAFullDeviceNeverReportSuccess) {
  const std::string device = "/dev/full";
  if (!support::FileExists(device)) GTEST_SKIP() << device << " is not available on this system";
  const std::string large = support::RandomBytes(1 << 20, 9);
  const std::vector<RefusedWrite> cases = {
      {"a small write, then Close",
       [this](const Instance &g) {
         Write(g, "a few bytes that stay in zlib's buffer");
         EXPECT_EQ(Prop(g, "Lasterror"), 0);
       }},
      {"a write larger than zlib's buffer",
       [this, large](const Instance &g) {
         Write(g, large);
         EXPECT_NE(Prop(g, "Lasterror"), 0);
         EXPECT_EQ(Prop(g, "ErrorCode"), Z_ERRNO);
         EXPECT_TRUE(Take(host().get(g, "ErrorMessage")).has_value());
       }},
      {"a small write, then Flush",
       [this](const Instance &g) {
         Write(g, "flushed");
         Call(g, "Flush", {Z_SYNC_FLUSH});
         EXPECT_EQ(Prop(g, "Lasterror"), Z_ERRNO);
         EXPECT_EQ(Prop(g, "ErrorCode"), Z_ERRNO);
       }},
      {"single bytes, then Close",
       [this](const Instance &g) {
         for (int i = 0; i < 10; ++i) Call(g, "WriteByte", {i});
       }},
      {"nothing written, then Close", [](const Instance &) {}},
  };
  for (const RefusedWrite &c : cases) {
    SCOPED_TRACE(c.name);
    Instance g = host().create(kGZip);
    ASSERT_TRUE(Open(g, device, "wb"));
    c.write(g);
    Call(g, "Close");
    EXPECT_EQ(Prop(g, "Lasterror"), Z_ERRNO);
    EXPECT_EQ(Prop(g, "Handle"), 0);
    host().destroy(g);
  }
  // Left to the destructor, the failure has nobody to reach, but nothing leaks.
  Instance g = host().create(kGZip);
  ASSERT_TRUE(Open(g, device, "wb"));
  Write(g, large);
  host().destroy(g);
}

// Everything the plug-in borrows or hands over comes back: folder-item paths are
// unlocked on every way through Open, and the host holds no string the program
// did not keep.
TEST_F(LifecycleTest, NothingBorrowedIsKept) {
  support::TempDir dir;
  const int baseline = host().liveStrings();
  const std::string written = dir.file("w.gz");
  for (int round = 0; round < 3; ++round) {
    Instance g = host().create(kGZip);
    EXPECT_FALSE(Open(g, dir.file("missing/x.gz"), "rb"));
    Call(g, "Close");
    ASSERT_TRUE(Open(g, written, "wb"));
    Write(g, "data");
    ASSERT_TRUE(Open(g, written, "rb"));
    EXPECT_EQ(Take(host().call(g, "Read", {100})), "data");
    EXPECT_TRUE(Take(host().get(g, "Version")).has_value());
    host().destroy(g);

    Instance z = host().create(kCompressor);
    Call(z, "InitZip", {9});
    SetInput(z, "some input");
    Call(z, "EndZip");
    EXPECT_TRUE(Output(z).has_value());
    host().destroy(z);
  }
  EXPECT_EQ(host().openPathLocks(), 0);
  EXPECT_EQ(host().strayUnlocks(), 0);
  EXPECT_EQ(host().liveStrings(), baseline);
}

}  // namespace
