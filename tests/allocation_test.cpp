// The plug-in's own heap blocks: how many each call takes, and what a failed one
// gives. The test replaces calloc for the whole process and watches the calls made
// from the plug-in's code, so it needs a dynamically linked C library that lets an
// executable interpose calloc: glibc, without a sanitizer's allocator.
#include "support.h"

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(ZQTX_NO_INTERPOSE)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQTX_NO_INTERPOSE
#endif
#endif
#endif

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(ZQTX_NO_INTERPOSE)

#include <dlfcn.h>

#include <atomic>
#include <cstring>

extern "C" void *__libc_calloc(std::size_t count, std::size_t size);

namespace {

std::atomic<bool> gWatching{false};
std::atomic<int> gPluginCallocs{0};
std::atomic<int> gFailFromCall{-1};  // fail plug-in callocs from this one on (0: all)

bool FromPlugin(void *caller) {
  Dl_info info;
  return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "zlibqtx") != nullptr;
}

}  // namespace

extern "C" void *calloc(std::size_t count, std::size_t size) {
  if (gWatching.load(std::memory_order_relaxed) && FromPlugin(__builtin_return_address(0))) {
    const int call = gPluginCallocs++;
    const int failFrom = gFailFromCall.load();
    if (failFrom >= 0 && call >= failFrom) return nullptr;
  }
  return __libc_calloc(count, size);
}

namespace {

using host::Value;

// Watches the plug-in's callocs while it lives.
struct Watch {
  explicit Watch(int failFrom = -1) {
    gPluginCallocs = 0;
    gFailFromCall = failFrom;
    gWatching = true;
  }
  ~Watch() {
    gWatching = false;
    gFailFromCall = -1;
  }
  int calls() const { return gPluginCallocs.load(); }
};

class AllocationTest : public support::HostTest {};

TEST_F(AllocationTest, EachOneShotCallTakesExactlyOneBlock) {
  const std::string text = support::ReadCorpus("alice29.txt");
  Value packed;
  {
    Watch watch;
    packed = host().call("CompressZLibQTX", {Str(text), 9});
    EXPECT_EQ(watch.calls(), 1);
  }
  {
    Watch watch;
    EXPECT_TRUE(Text(host().call("DecompressZLibQTX",
                                 {packed, static_cast<std::int32_t>(text.size())})) == text);
    EXPECT_EQ(watch.calls(), 1);
  }
  {
    Watch watch;  // nil input: nothing allocated
    host().call("CompressZLibQTX", {Value::Nil(), 9});
    host().call("DecompressZLibQTX", {Value::Nil(), 10});
    host().call("DecompressZLibQTX", {packed, -1025});
    EXPECT_EQ(watch.calls(), 0);
  }
  {
    Watch watch;  // checksums run in place
    host().call("CRC32StringQTX", {0, Str(text)});
    host().call("Adler32MemoryQTX", {1, Value::Of(host().makeMemoryBlock(text)), 0, 100});
    EXPECT_EQ(watch.calls(), 0);
  }
}

TEST_F(AllocationTest, AFailedBlockGivesNil) {
  const std::string text = support::ReadCorpus("fields.c");
  const Value packed = host().call("CompressZLibQTX", {Str(text), 6});
  Watch watch(0);
  EXPECT_FALSE(Text(host().call("CompressZLibQTX", {Str(text), 6})).has_value());
  EXPECT_FALSE(
      Text(host().call("DecompressZLibQTX", {packed, static_cast<std::int32_t>(text.size())}))
          .has_value());
}

TEST(AllocationLoadTest, AClassWhoseOldHostTableCannotBeCopiedIsNotRegistered) {
  host::Options o;
  o.version = 5.0;
  std::unique_ptr<host::Host> h;
  {
    Watch watch(1);  // the first copy is made, every later one fails
    h = support::MakeHost(o);
  }
  std::vector<std::string> names;
  for (const auto &c : h->classes()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{support::registered::Classes().front()->name}));
  for (const auto &c : h->classes()) EXPECT_TRUE(c.oldHostMethods);
  EXPECT_EQ(h->globalMethods().size(), support::registered::GlobalMethods().size());
}

TEST(AllocationLoadTest, WithAllCopiesFailingOnlyGlobalMethodsArrive) {
  host::Options o;
  o.version = std::nullopt;
  std::unique_ptr<host::Host> h;
  {
    Watch watch(0);
    h = support::MakeHost(o);
  }
  EXPECT_TRUE(h->classes().empty());
  EXPECT_EQ(h->globalMethods().size(), support::registered::GlobalMethods().size());
}

TEST_F(AllocationTest, StreamBuffersAreTakenOncePerInstanceAndMissingOnesAreSafe) {
  {
    Watch watch;
    host::Instance c = host().create("ZLibCompressQTX");
    host().call(c, "InitZip", {6});
    for (int i = 0; i < 4; ++i) {
      host().call(c, "SetInput", {Str(support::MixedBytes(60000, i))});
      host().call(c, "ProcessZip");
      host().callString(c, "GetOutput");
    }
    EXPECT_EQ(watch.calls(), 2);
    host().call(c, "EndZip");
    host().destroy(c);
  }
  // A constructor whose buffers can't be had leaves an instance that reports
  // failure instead of touching memory it doesn't have.
  for (const char *name : {"ZLibCompressQTX", "ZLibDecompressQTX"}) {
    SCOPED_TRACE(name);
    host::Instance i;
    {
      Watch watch(0);
      i = host().create(name);
    }
    EXPECT_FALSE(host().call(i, "SetInput", {Str("abc")}).boolean);
    EXPECT_FALSE(Text(host().call(i, "GetOutput")).has_value());
    EXPECT_EQ(host().callInt(i, "OutputSize"), 0);
    host().destroy(i);
  }
}

}  // namespace

#endif
