/*
 * Turns a program's values into machine words and calls a plug-in function with them. ToWord
 * checks a value against its declared type and gives the word; Call then uses the word count to
 * pick a caller from a table, and that caller casts the address to a signature of as many words
 * with the wanted result. A non-zero skew takes the assembly trampoline instead, which is built
 * for 32-bit x86 only. ParseStackSkew reads such a skew from text and refuses it on other builds.
 */
#include "dispatch.h"

#include <array>
#include <cstring>
#include <utility>

#if defined(__i386__)
// The skewed call: both names share one body, which copies the words below a stack
// pointer `skew` bytes under a 16-byte boundary, calls, and returns without
// touching eax, edx or the x87 stack after the call, so the result is wherever the
// callee left it and the name's declared type says where to read it. cdecl: the
// caller removes the arguments, here by restoring its own frame.
#ifdef __ELF__
#define ZQTX_HIDDEN __attribute__((visibility("hidden")))
#else
#define ZQTX_HIDDEN
#endif
extern "C" {
ZQTX_HIDDEN host::Word ZqtxSkewedCallWord(host::Word function, const host::Word *words,
                                          host::Word count,
                                          host::Word skew) __asm__("zqtx_skewed_call_word");
ZQTX_HIDDEN double ZqtxSkewedCallDouble(host::Word function, const host::Word *words,
                                        host::Word count,
                                        host::Word skew) __asm__("zqtx_skewed_call_double");
}
#undef ZQTX_HIDDEN

// The stack pointer is lowered by the words' size, rounded down to 16, then lowered by the skew.
// From 0x1000 with 3 words and a skew of 4 it goes to 0xFF4, 0xFF0 and 0xFEC, so the 12 bytes
// copied end below the saved registers. In the loop, jnz tests the flags of decl, since movl
// leaves them alone. The exit finds esi through ebp, whatever the skew was.
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl zqtx_skewed_call_word\n"
    ".globl zqtx_skewed_call_double\n"
#ifdef __ELF__
    ".hidden zqtx_skewed_call_word\n"
    ".hidden zqtx_skewed_call_double\n"
    ".type zqtx_skewed_call_word, @function\n"
    ".type zqtx_skewed_call_double, @function\n"
#endif
    "zqtx_skewed_call_word:\n"
    "zqtx_skewed_call_double:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  movl 12(%ebp), %esi\n"  // words
    "  movl 16(%ebp), %ecx\n"  // count
    "  leal 0(,%ecx,4), %eax\n"
    "  movl %esp, %edx\n"
    "  subl %eax, %edx\n"
    "  andl $-16, %edx\n"
    "  subl 20(%ebp), %edx\n"  // skew
    "  movl %edx, %esp\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "1:\n"
    "  decl %ecx\n"
    "  movl (%esi,%ecx,4), %eax\n"
    "  movl %eax, (%esp,%ecx,4)\n"
    "  jnz 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  leal -4(%ebp), %esp\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");
#endif

namespace host::dispatch {
namespace {

// Gives Word for whatever index it gets, so expanding it over a pack writes one Word parameter per
// index.
template <std::size_t>
using WordArg = Word;

// For the indexes 0, 1, 2 this casts to R (*)(Word, Word, Word) and passes words[0] to words[2].
// With no indexes, words is not read.
template <typename R, std::size_t... I>
R CallWith(Word function, const Word *words, std::index_sequence<I...>) {
  return reinterpret_cast<R (*)(WordArg<I>...)>(function)(words[I]...);
}

// Turns the run-time result kind into a compile-time return type, which settles the register the
// compiler reads. The field of r that is not used stays 0.
template <std::size_t N>
Returned CallN(Word function, Result result, const Word *words) {
  Returned r;
  switch (result) {
    case Result::Nothing:
      CallWith<void>(function, words, std::make_index_sequence<N>{});
      break;
    case Result::Word:
      r.word = CallWith<Word>(function, words, std::make_index_sequence<N>{});
      break;
    case Result::Double:
      r.number = CallWith<double>(function, words, std::make_index_sequence<N>{});
      break;
  }
  return r;
}

using Caller = Returned (*)(Word, Result, const Word *);

// Entry N is CallN<N>, so the argument count is itself the index into the table.
template <std::size_t... N>
constexpr auto MakeTable(std::index_sequence<N...>) {
  return std::array<Caller, sizeof...(N)>{&CallN<N>...};
}

// One caller per argument count, 0 to kMaxWords.
constexpr auto kCallers = MakeTable(std::make_index_sequence<kMaxWords + 1>{});

const char *KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Nil:
      return "nil";
    case Value::Kind::Integer:
      return "integer";
    case Value::Kind::Boolean:
      return "boolean";
    case Value::Kind::Double:
      return "double";
    case Value::Kind::String:
      return "string";
    case Value::Kind::MemoryBlock:
      return "memoryblock";
    case Value::Kind::FolderItem:
      return "folderitem";
  }
  return "?";
}

}  // namespace

// No value is converted: a value of the wrong kind, such as an integer for a boolean or nil for an
// integer, falls through to the last throw.
Word ToWord(const Value &v, const std::string &type, const std::string &where) {
  if (type == "integer") {
    if (v.kind == Value::Kind::Integer) return FromInteger(v.integer);
  } else if (type == "boolean") {
    if (v.kind == Value::Kind::Boolean) return FromBoolean(v.boolean);
  } else if (type == "string" || type == "memoryblock" || type == "folderitem") {
    const Value::Kind want = type == "string"        ? Value::Kind::String
                             : type == "memoryblock" ? Value::Kind::MemoryBlock
                                                     : Value::Kind::FolderItem;
    // Objects may be nil.
    if (v.kind == Value::Kind::Nil) return 0;
    if (v.kind == want) return FromAddress(v.ref);
  } else if (type == "double") {
    // A double travels in a floating-point register, not a word.
    throw HostError(where + ": parameters of type " + type + " are not supported");
  } else {
    throw HostError("unknown host type '" + type + "'");
  }
  throw HostError(where + ": a " + KindName(v.kind) + " given for a " + type + " parameter");
}

Returned Call(Word function, Result result, const Word *words, std::size_t count,
              unsigned stackSkew) {
  // Must come before the lookup: kCallers has entries 0 to 5 and its operator[] checks no range.
  if (count > kMaxWords) throw HostError("too many arguments for one member call");
  if (stackSkew == 0) return kCallers[count](function, result, words);
  // A skew of 16 would land on a 16-byte boundary again, and one that is no multiple of 4 would
  // misalign the words.
  if (stackSkew % 4 != 0 || stackSkew > 12) {
    throw HostError("a stack skew of " + std::to_string(stackSkew) + ": it is 0, 4, 8 or 12");
  }
#if defined(__i386__)
  Returned r;
  if (result == Result::Double) {
    r.number = ZqtxSkewedCallDouble(function, words, count, stackSkew);
  } else {
    const Word word = ZqtxSkewedCallWord(function, words, count, stackSkew);
    // A function of no result leaves eax as it happens to be.
    if (result == Result::Word) r.word = word;
  }
  return r;
#else
  throw HostError("skewed calls are made on 32-bit x86 only");
#endif
}

unsigned ParseStackSkew(const char *text, const std::string &source) {
  if (text == nullptr || *text == 0) return 0;
  const char *const skews[] = {"0", "4", "8", "12"};
  // The position gives the skew: "12" is at 3, and 4 * 3 = 12. The match is exact, so "04" is
  // refused, while "0" is accepted on every build.
  for (unsigned i = 0; i < 4; ++i) {
    if (std::strcmp(text, skews[i]) != 0) continue;
    if (i != 0 && !kCanSkewStack) {
      throw HostError(source + "=" + text + ": skewed calls are made on 32-bit x86 only");
    }
    return 4 * i;
  }
  throw HostError(source + "=" + text + ": the stack skew is 0, 4, 8 or 12");
}

}  // namespace host::dispatch
