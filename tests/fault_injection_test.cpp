// Every heap allocation that the plug-in makes, its own and zlib's through the
// default allocator, made to fail in turn: the first, the second, and so on, in
// each of the members' paths that allocate. Each failure must show as the
// member's documented failure result (nil, false, Z_MEM_ERROR in Error, -1 in
// Lasterror), nothing the plug-in or zlib allocated may be left behind once the
// instances are gone, and a run in which every member reported success must have
// produced the right bytes.
//
// The test replaces malloc, calloc, realloc, posix_memalign and free for the whole
// process and picks out the calls made from the plug-in's code or from zlib's, so it
// needs a dynamically linked C library that lets an executable interpose them (glibc)
// and no sanitizer allocator; elsewhere it is skipped.
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support.h"
#include "zlib_reference.h"

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQTX_NO_FAULT_INJECTION
#endif
#endif
#else
#define ZQTX_NO_FAULT_INJECTION
#endif

#if !defined(ZQTX_NO_FAULT_INJECTION)

#include <dlfcn.h>

extern "C" void *__libc_malloc(std::size_t size);
extern "C" void *__libc_calloc(std::size_t count, std::size_t size);
extern "C" void *__libc_realloc(void *block, std::size_t size);
extern "C" void __libc_free(void *block);
extern "C" void *__libc_memalign(std::size_t alignment, std::size_t size);

namespace {

// What the hooks do: count the watched allocations, fail the chosen one, and
// remember the blocks they handed out until they are freed. No allocation in
// here: the table of live blocks is a fixed array.
struct Injector {
  bool armed = false;
  long calls = 0;    // watched allocations since Arm
  long failAt = -1;  // the one to fail (1 for the first); -1 for none
  bool failed = false;
  static constexpr std::size_t kSlots = 1 << 16;
  void *live[kSlots] = {};
  long liveCount = 0;

  void Arm(long failing) {
    calls = 0;
    failAt = failing;
    failed = false;
    armed = true;
  }
  void Disarm() { armed = false; }

  static std::size_t Slot(const void *p) {
    return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 2654435761u % kSlots;
  }
  void Remember(void *p) {
    if (p == nullptr) return;
    for (std::size_t i = Slot(p), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
      if (live[i] == nullptr) {
        live[i] = p;
        ++liveCount;
        return;
      }
    }
  }
  void Forget(void *p) {
    if (p == nullptr || liveCount == 0) return;
    for (std::size_t i = Slot(p), n = 0; n < kSlots && live[i] != nullptr;
         i = (i + 1) % kSlots, ++n) {
      if (live[i] == p) {
        // Close the gap so that later probes still find what follows.
        live[i] = nullptr;
        --liveCount;
        for (std::size_t j = (i + 1) % kSlots; live[j] != nullptr; j = (j + 1) % kSlots) {
          void *moved = live[j];
          live[j] = nullptr;
          --liveCount;
          Remember(moved);
        }
        return;
      }
    }
  }
  void ForgetAll() {
    std::memset(live, 0, sizeof live);
    liveCount = 0;
  }
};

Injector gInjector;

// The test's own checks call zlib too: they are not the plug-in's allocations.
struct Unwatched {
  bool was = gInjector.armed;
  Unwatched() { gInjector.armed = false; }
  ~Unwatched() { gInjector.armed = was; }
  Unwatched(const Unwatched &) = delete;
  Unwatched &operator=(const Unwatched &) = delete;
};

bool Watched(void *caller) {
  Dl_info info;
  if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  return std::strstr(info.dli_fname, "zlibqtx") != nullptr ||
         std::strstr(info.dli_fname, "libz.so") != nullptr;
}

// True when this watched allocation is to fail.
bool Fail(void *caller) {
  if (!gInjector.armed || !Watched(caller)) return false;
  if (++gInjector.calls != gInjector.failAt) return false;
  gInjector.failed = true;
  return true;
}

}  // namespace

extern "C" void *malloc(std::size_t size) {
  void *caller = __builtin_return_address(0);
  if (Fail(caller)) return nullptr;
  void *p = __libc_malloc(size);
  if (gInjector.armed && Watched(caller)) gInjector.Remember(p);
  return p;
}

extern "C" void *calloc(std::size_t count, std::size_t size) {
  void *caller = __builtin_return_address(0);
  if (Fail(caller)) return nullptr;
  void *p = __libc_calloc(count, size);
  if (gInjector.armed && Watched(caller)) gInjector.Remember(p);
  return p;
}

extern "C" void *realloc(void *block, std::size_t size) {
  void *caller = __builtin_return_address(0);
  if (Fail(caller)) return nullptr;
  void *p = __libc_realloc(block, size);
  if (p != nullptr && gInjector.liveCount > 0) gInjector.Forget(block);
  if (gInjector.armed && Watched(caller)) gInjector.Remember(p);
  return p;
}

// The plug-in takes the blocks of a whole gzip file this way.
extern "C" int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
  void *caller = __builtin_return_address(0);
  if (Fail(caller)) return ENOMEM;
  void *p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  if (gInjector.armed && Watched(caller)) gInjector.Remember(p);
  *out = p;
  return 0;
}

extern "C" void free(void *block) {
  if (gInjector.liveCount > 0) gInjector.Forget(block);
  __libc_free(block);
}

namespace {

using host::Instance;
using host::Value;

class FaultInjectionTest : public support::HostTest {
 protected:
  void TearDown() override {
    gInjector.Disarm();
    gInjector.ForgetAll();
    support::HostTest::TearDown();
  }

  // A member path that allocates. It returns true when every member in it
  // reported success, and then checks that the result is right.
  using Path = std::function<bool()>;

  // Runs `path` once to count its allocations, then once per allocation with
  // that one failing. With `recovers`, a failure may also end in success (the
  // plug-in took another way to the same result), which `path` has checked.
  void FailEachInTurn(const char *name, const Path &path, bool recovers = false) {
    SCOPED_TRACE(name);
    gInjector.ForgetAll();
    gInjector.Arm(-1);
    EXPECT_TRUE(path()) << "without a failure every member succeeds";
    gInjector.Disarm();
    const long count = gInjector.calls;
    EXPECT_GT(count, 0) << "the path allocates nothing";
    std::printf("%s: %ld allocations, each made to fail in turn\n", name, count);
    EXPECT_EQ(gInjector.liveCount, 0) << "blocks left after a run without failures";
    for (long n = 1; n <= count && !HasFatalFailure(); ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
      gInjector.ForgetAll();
      gInjector.Arm(n);
      const bool succeeded = path();
      gInjector.Disarm();
      EXPECT_TRUE(gInjector.failed);
      if (!recovers) {
        EXPECT_FALSE(succeeded) << "a failed allocation was reported as success";
      }
      EXPECT_EQ(gInjector.liveCount, 0) << "blocks left behind";
    }
    EXPECT_EQ(host().liveInstances(), 0);
  }
};

const std::string &Sample() {
  static const std::string text = support::MixedBytes(200000, 3);
  return text;
}

TEST_F(FaultInjectionTest, OneShotMembersGiveNil) {
  const std::string stream = support::zlib::Compress(Sample(), 6);
  FailEachInTurn("CompressZLibQTX", [this, &stream]() {
    const host::ScopedString arg(host(), Sample());
    const std::optional<std::string> packed =
        Take(host().call("CompressZLibQTX", {arg.value(), 6}));
    if (!packed.has_value()) return false;
    EXPECT_TRUE(*packed == stream);
    return true;
  });
  FailEachInTurn("DecompressZLibQTX", [this, &stream]() {
    const host::ScopedString arg(host(), stream);
    const std::optional<std::string> data = Take(host().call(
        "DecompressZLibQTX", {arg.value(), static_cast<std::int32_t>(Sample().size())}));
    if (!data.has_value()) return false;
    EXPECT_TRUE(*data == Sample());
    return true;
  });
}

// The constructor's buffers, InitZip's zlib state and, for the decompressor, the
// window that inflate takes on its first output: a failure in any shows as an
// instance without buffers (SetInput false, Error -2) or as Z_MEM_ERROR.
TEST_F(FaultInjectionTest, StreamingRunsReportTheFailure) {
  const std::string stream = support::zlib::Compress(Sample(), 6);
  FailEachInTurn("ZLibCompressQTX", [this, &stream]() {
    Instance z = host().create("ZLibCompressQTX");
    host().call(z, "InitZip", {6});
    bool ok = Error(z) == Z_OK;
    if (!ok) {
      EXPECT_TRUE(Error(z) == Z_MEM_ERROR || Error(z) == Z_STREAM_ERROR) << Error(z);
    }
    std::string out;
    for (std::size_t at = 0; ok && at < Sample().size(); at += 65536) {
      ok = SetInput(z, Sample().substr(at, 65536));
      while (ok && host().callInt(z, "InputAvail") > 0) {
        host().call(z, "ProcessZip");
        ok = Error(z) == Z_OK;
        out += Drain(z);
      }
    }
    while (ok) {
      host().call(z, "EndZip");
      out += Drain(z);
      if (Error(z) != Z_BUF_ERROR) {
        ok = Error(z) == Z_OK;
        break;
      }
    }
    host().destroy(z);
    if (ok) {
      EXPECT_TRUE(out == stream);
    }
    return ok;
  });
  FailEachInTurn("ZLibDecompressQTX", [this, &stream]() {
    Instance z = host().create("ZLibDecompressQTX");
    host().call(z, "InitZip");
    bool ok = Error(z) == Z_OK;
    bool ended = false;
    std::string out;
    for (std::size_t at = 0; ok && !ended && at < stream.size(); at += 65536) {
      ok = SetInput(z, stream.substr(at, 65536));
      while (ok && !ended) {
        host().call(z, "ProcessZip");
        ended = Error(z) == Z_STREAM_END;
        ok = Error(z) == Z_OK || ended;
        if (!ok) {
          EXPECT_EQ(Error(z), Z_MEM_ERROR);
        }
        out += Drain(z);
        if (host().callInt(z, "InputAvail") == 0) break;
      }
    }
    host().call(z, "EndZip");
    ok = ok && ended && Error(z) == Z_OK;
    host().destroy(z);
    if (ok) {
      EXPECT_TRUE(out == Sample());
    }
    return ok;
  });
}

// gzopen's state, the table of open files, zlib's buffers and deflate or inflate
// state taken on the first Write or Read: a failure in any shows in Open's
// result, in Lasterror, or in Close's Lasterror; a file reported as written is
// complete.
TEST_F(FaultInjectionTest, GZipFilesReportTheFailure) {
  support::TempDir dir;
  const std::string written = dir.file("written.gz");
  FailEachInTurn("writing", [this, &written]() {
    support::WriteFile(written, "");
    Instance g = host().create("GZipFileQTX");
    bool ok = Open(g, written, "wb");
    if (ok) {
      Write(g, Sample());
      ok = host().getInt(g, "Lasterror") == 0;
      if (!ok) {
        EXPECT_NE(host().getInt(g, "ErrorCode"), 0);
      }
      host().call(g, "Close");
      ok = ok && host().getInt(g, "Lasterror") == 0;
    }
    host().destroy(g);
    if (ok) {
      Unwatched checking;
      gzFile f = gzopen(written.c_str(), "rb");
      std::string back(Sample().size() + 1, '\0');
      const int n = f != nullptr ? gzread(f, &back[0], static_cast<unsigned>(back.size())) : -1;
      EXPECT_EQ(n, static_cast<int>(Sample().size()));
      if (n >= 0) back.resize(static_cast<std::size_t>(n));
      EXPECT_TRUE(back == Sample());
      if (f != nullptr) {
        EXPECT_EQ(gzclose(f), Z_OK);
      }
    }
    return ok;
  });

  const std::string readable = dir.file("readable.gz");
  {
    gzFile f = gzopen(readable.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, Sample().data(), static_cast<unsigned>(Sample().size()));
    gzclose(f);
  }
  // Five files at once, so that the table of open files grows as well. A file
  // that can't be decoded whole for want of memory is read by zlib instead.
  const auto readFiles = [this](const std::string &path, const std::string &content, int files) {
    bool ok = true;
    std::vector<Instance> open;
    for (int i = 0; i < files; ++i) {
      Instance g = host().create("GZipFileQTX");
      open.push_back(g);
      const bool opened = Open(g, path, "rb");
      if (!opened) {
        EXPECT_EQ(host().getInt(g, "Lasterror"), -1);
        ok = false;
        continue;
      }
      const std::optional<std::string> data =
          Take(host().call(g, "Read", {static_cast<std::int32_t>(content.size()) + 10}));
      if (!data.has_value()) {
        EXPECT_EQ(host().getInt(g, "Lasterror"), -1);
        ok = false;
      } else {
        EXPECT_TRUE(*data == content);
      }
    }
    for (Instance &g : open) host().destroy(g);
    return ok;
  };
  FailEachInTurn(
      "reading", [&readFiles, &readable]() { return readFiles(readable, Sample(), 5); }, true);

  // A file large enough that its blocks are aligned for huge pages.
  const std::string sizeable = dir.file("sizeable.gz");
  std::string text;
  while (text.size() < (std::size_t{3} << 20)) text += Sample();
  support::WriteFile(sizeable, support::zlib::Deflate(text, 6, 31));
  FailEachInTurn(
      "reading a file decoded whole in large blocks",
      [&readFiles, &sizeable, &text]() { return readFiles(sizeable, text, 1); }, true);

  // Content too large to be decoded whole: zlib's own allocations for reading.
  const std::string large = dir.file("large.gz");
  const std::string zeros((std::size_t{32} << 20) + 1, '\0');
  support::WriteFile(large, support::zlib::Deflate(zeros, 1, 31));
  FailEachInTurn("reading with zlib",
                 [&readFiles, &large, &zeros]() { return readFiles(large, zeros, 1); });
}

}  // namespace

#else

TEST(FaultInjectionTest, NeedsAnInterposableAllocator) {
  GTEST_SKIP() << "allocations can't be made to fail in this build (needs glibc, no sanitizer)";
}

#endif
