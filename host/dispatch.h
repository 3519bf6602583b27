// Calls into the plug-in as the host does: every argument is one machine word, and
// the result comes back as a word, a double or nothing.
//
// An Integer travels as a word whose low 32 bits are the value, a Boolean as a word
// of 0 or 1, and an address as itself. Each C calling convention this host runs on
// passes such arguments in the same register or stack slot as a word (cdecl on
// 32-bit x86 pushes every one of them as 4 bytes; the 64-bit conventions give each
// its own 8-byte register or slot and the callee reads only its low bytes), so one
// word-sized signature per argument count serves every declaration. Results differ
// only in where they come back: a double in a floating-point register, anything
// else in the integer one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host.h"

namespace host::dispatch {

// The most words one call passes: the instance and four parameters.
constexpr std::size_t kMaxWords = 5;

enum class Result { Nothing, Word, Double };

struct Returned {
  Word word = 0;
  double number = 0;
};

// Calls `function` with `count` words (at most kMaxWords). A non-zero `stackSkew`
// (4, 8 or 12) makes the call with the stack pointer that many bytes below a
// 16-byte boundary, as a caller that keeps only the 4-byte stack alignment the
// 32-bit Windows ABI promises may make it; 32-bit x86 only (see kCanSkewStack).
Returned Call(Word function, Result result, const Word *words, std::size_t count,
              unsigned stackSkew = 0);

// Whether this build can make skewed calls: only the 32-bit x86 conventions pass
// every argument on the stack, where a small trampoline can place them.
#if defined(__i386__)
constexpr bool kCanSkewStack = true;
#else
constexpr bool kCanSkewStack = false;
#endif

// The skew a text asks for: empty or null is 0, else "0", "4", "8" or "12".
// Throws HostError, naming `source`, for anything else, or for a non-zero skew
// where kCanSkewStack is false.
unsigned ParseStackSkew(const char *text, const std::string &source);

// How a result word reads as each host type.
inline std::int32_t AsInteger(Word w) { return static_cast<std::int32_t>(w & 0xFFFFFFFFu); }
inline bool AsBoolean(Word w) { return (w & 0xFFu) != 0; }
inline void *AsAddress(Word w) { return reinterpret_cast<void *>(w); }

// How each host type is passed as a word.
inline Word FromInteger(std::int32_t i) { return static_cast<Word>(static_cast<std::uint32_t>(i)); }
inline Word FromBoolean(bool b) { return b ? 1 : 0; }
inline Word FromAddress(const void *p) { return reinterpret_cast<Word>(p); }

// The word for a program's value given for a parameter of `type` (a lower-case
// host type name); throws HostError, naming `where`, when it does not fit.
Word ToWord(const Value &v, const std::string &type, const std::string &where);

}  // namespace host::dispatch
