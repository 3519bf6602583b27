// The host's skewed calls really arrive with the stack pointer off 16-byte
// alignment by the skew asked for, and still pass every word and result exactly;
// without this, the suites run at each skew could pass on aligned calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "dispatch.h"
#include "host.h"

namespace {

using host::Word;
namespace dispatch = host::dispatch;

#if defined(__i386__)

// The stack pointer as the callee finds it on entry, where the return address
// sits on top: the caller's stack pointer at the call is 4 bytes above it.
extern "C" Word ZqtxTestEntryStack() __asm__("zqtx_test_entry_stack");
__asm__(
    ".text\n"
    ".globl zqtx_test_entry_stack\n"
    "zqtx_test_entry_stack:\n"
    "  movl %esp, %eax\n"
    "  ret\n");

std::int32_t Weighted(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                      std::int32_t e) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e;
}
double Half(std::int32_t a) { return a / 2.0; }
int gRuns = 0;
void Count(std::int32_t by) { gRuns += by; }

template <typename F>
Word Fn(F *f) {
  return reinterpret_cast<Word>(f);
}

TEST(StackSkew, EachSkewLeavesTheStackThatFarBelowAlignment) {
  for (unsigned skew : {0u, 4u, 8u, 12u}) {
    SCOPED_TRACE("skew " + std::to_string(skew));
    // Twice, from different depths of the caller's own stack.
    for (int i = 0; i < 2; ++i) {
      const Word entry =
          dispatch::Call(Fn(&ZqtxTestEntryStack), dispatch::Result::Word, nullptr, 0, skew).word;
      EXPECT_EQ((entry + 4 + skew) % 16, 0u);
    }
    // With arguments: the words sit above the skewed stack pointer, not in place of it.
    const Word words[dispatch::kMaxWords] = {1, 2, 3, 4, 5};
    const Word entry = dispatch::Call(Fn(&ZqtxTestEntryStack), dispatch::Result::Word, words,
                                      dispatch::kMaxWords, skew)
                           .word;
    EXPECT_EQ((entry + 4 + skew) % 16, 0u);
  }
}

TEST(StackSkew, WordsAndResultsArriveExactlyAtEachSkew) {
  for (unsigned skew : {4u, 8u, 12u}) {
    SCOPED_TRACE("skew " + std::to_string(skew));
    const Word five[] = {dispatch::FromInteger(1), dispatch::FromInteger(-10),
                         dispatch::FromInteger(100), dispatch::FromInteger(INT32_MIN / 8),
                         dispatch::FromInteger(7)};
    EXPECT_EQ(dispatch::AsInteger(
                  dispatch::Call(Fn(&Weighted), dispatch::Result::Word, five, 5, skew).word),
              Weighted(1, -10, 100, INT32_MIN / 8, 7));
    // More double results than the x87 stack has registers: a result left on it
    // would turn the later ones into NaN.
    for (std::int32_t i = 0; i < 12; ++i) {
      const Word one = dispatch::FromInteger(i);
      EXPECT_EQ(dispatch::Call(Fn(&Half), dispatch::Result::Double, &one, 1, skew).number, i / 2.0);
    }
    gRuns = 0;
    const Word by = dispatch::FromInteger(3);
    const dispatch::Returned r =
        dispatch::Call(Fn(&Count), dispatch::Result::Nothing, &by, 1, skew);
    EXPECT_EQ(gRuns, 3);
    EXPECT_EQ(r.word, 0u);
  }
}

void SetSkewVariable(const char *value) {
#ifdef _WIN32
  _putenv_s("ZQTX_HOST_STACK_SKEW", value);
#else
  setenv("ZQTX_HOST_STACK_SKEW", value, 1);
#endif
}

// The skewed suites set only the variable: a host that stopped reading it would
// let them pass on aligned calls.
TEST(StackSkew, HostTakesTheSkewFromTheEnvironmentUnlessGivenOne) {
  const char *before = std::getenv("ZQTX_HOST_STACK_SKEW");
  const std::string saved = before == nullptr ? "" : before;
  SetSkewVariable("8");
  EXPECT_EQ(host::Host(host::Host::DefaultPluginPath()).stackSkew(), 8u);
  host::Options given;
  given.stackSkew = 4;
  EXPECT_EQ(host::Host(host::Host::DefaultPluginPath(), given).stackSkew(), 4u);
  SetSkewVariable("3");
  EXPECT_THROW(host::Host{host::Host::DefaultPluginPath()}, host::HostError);
  SetSkewVariable(saved.c_str());
}

#endif

TEST(StackSkew, OnlyTheFourSkewsAreTaken) {
  struct Case {
    const char *text;
    bool taken;
    unsigned skew;
  };
  const Case cases[] = {
      {nullptr, true, 0},
      {"", true, 0},
      {"0", true, 0},
      {"4", dispatch::kCanSkewStack, 4},
      {"8", dispatch::kCanSkewStack, 8},
      {"12", dispatch::kCanSkewStack, 12},
      {"2", false, 0},
      {"16", false, 0},
      {"-4", false, 0},
      {"4 ", false, 0},
      {"04", false, 0},
      {"four", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "unset" : std::string("'") + c.text + "'");
    if (c.taken) {
      EXPECT_EQ(dispatch::ParseStackSkew(c.text, "ZQTX_HOST_STACK_SKEW"), c.skew);
    } else {
      EXPECT_THROW(dispatch::ParseStackSkew(c.text, "ZQTX_HOST_STACK_SKEW"), host::HostError);
    }
  }
  const Word none[1] = {};
  for (unsigned skew : {2u, 16u}) {
    EXPECT_THROW(dispatch::Call(0, dispatch::Result::Nothing, none, 0, skew), host::HostError);
  }
}

}  // namespace
