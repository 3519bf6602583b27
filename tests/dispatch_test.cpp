// The host's calls through word-sized signatures reach functions of the exact C
// types a plug-in declares: each argument type in each position, each result type.
#include "dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using host::Word;
namespace dispatch = host::dispatch;

// Address arguments point here, so a callee can recognise the pointer by comparison and
// Offset(self, 3) stays within the eight bytes.
char gObject[8];
const char *const kText = "text";

// What the callee received, as its own types saw it.
std::string gSeen;

void Nothing() { gSeen = "called"; }
std::int32_t Twice(std::int32_t a) { return a * 2; }
bool Not(bool b) { return !b; }
double Constant() { return -2.5; }
void *Offset(void *self, std::int32_t n) { return static_cast<char *>(self) + n; }
// The middle word is left unnamed and out of gSeen; the case passes 0 for it. What counts is that
// value still arrives as the third argument.
void Setter(void *self, Word, std::int32_t value) {
  gSeen = std::string(self == gObject ? "self" : "?") + "," + std::to_string(value);
}
// Puts a pointer, a boolean, an integer, a second pointer and a last boolean in one call. Each
// goes into gSeen in order, so a shifted argument changes the text.
std::int32_t Mixed(void *self, bool flag, std::int32_t a, const char *text, bool last) {
  gSeen = std::string(self == gObject ? "self" : "?") + "," + (flag ? "true" : "false") + "," +
          std::to_string(a) + "," + text + "," + (last ? "true" : "false");
  return a - 1;
}
// True for just one of the 32 combinations, yes-no-yes-no-yes, so a single boolean read wrongly
// turns the result to false.
bool Alternating(bool a, bool b, bool c, bool d, bool e) { return a && !b && c && !d && e; }
double Sum(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e) {
  // The cast comes first so that every addition is done in double: the case starts with INT32_MAX
  // - 1 + 2, which would overflow an int32. Adding INT32_MIN gives 0, then 10 and 0.5 make 10.5.
  return static_cast<double>(a) + b + c + d + e + 0.5;
}

// Drops the function's type, so the compiler no longer checks the call. The words of a case must
// match the callee's parameters in number and order.
template <typename F>
Word Fn(F *f) {
  return reinterpret_cast<Word>(f);
}

// Finer than dispatch::Result: Integer, Boolean and Address all come back in Returned::word and
// differ only in how Show reads it, while Double comes back in Returned::number.
enum class Type { None, Integer, Boolean, Double, Address };

// The result as the declared type reads it.
std::string Show(Type type, const dispatch::Returned &r) {
  std::ostringstream out;
  switch (type) {
    case Type::None:
      return "none";
    case Type::Integer:
      out << dispatch::AsInteger(r.word);
      break;
    case Type::Boolean:
      out << (dispatch::AsBoolean(r.word) ? "true" : "false");
      break;
    case Type::Double:
      out << r.number;
      break;
    case Type::Address:
      // Printed as a distance from gObject, so the expected text doesn't depend on where the
      // object lies.
      out << "object+" << (static_cast<char *>(dispatch::AsAddress(r.word)) - gObject);
      break;
  }
  return out.str();
}

TEST(Dispatch, EachArgumentAndResultTypeArrivesExactly) {
  const Word self = dispatch::FromAddress(gObject);
  const Word yes = dispatch::FromBoolean(true);
  const Word no = dispatch::FromBoolean(false);
  struct Case {
    const char *name;
    Word function;
    Type type;
    std::vector<Word> words;
    const char *result;
    const char *seen;
  };
  const Case cases[] = {
      {"nothing in, nothing out", Fn(&Nothing), Type::None, {}, "none", "called"},
      {"a negative integer", Fn(&Twice), Type::Integer, {dispatch::FromInteger(-21)}, "-42", ""},
      {"a boolean", Fn(&Not), Type::Boolean, {no}, "true", ""},
      {"a double result", Fn(&Constant), Type::Double, {}, "-2.5", ""},
      {"an address", Fn(&Offset), Type::Address, {self, dispatch::FromInteger(3)}, "object+3", ""},
      {"a setter",
       Fn(&Setter),
       Type::None,
       {self, 0, dispatch::FromInteger(INT32_MIN)},
       "none",
       "self,-2147483648"},
      {"five of every kind",
       Fn(&Mixed),
       Type::Integer,
       {self, yes, dispatch::FromInteger(-7), dispatch::FromAddress(kText), no},
       "-8",
       "self,true,-7,text,false"},
      {"five booleans", Fn(&Alternating), Type::Boolean, {yes, no, yes, no, yes}, "true", ""},
      {"five integers to a double",
       Fn(&Sum),
       Type::Double,
       {dispatch::FromInteger(INT32_MAX), dispatch::FromInteger(-1), dispatch::FromInteger(2),
        dispatch::FromInteger(INT32_MIN), dispatch::FromInteger(10)},
       "10.5",
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Functions that don't write gSeen expect "", so text from the case before must not remain.
    gSeen.clear();
    const dispatch::Result result = c.type == Type::None     ? dispatch::Result::Nothing
                                    : c.type == Type::Double ? dispatch::Result::Double
                                                             : dispatch::Result::Word;
    const dispatch::Returned r = dispatch::Call(c.function, result, c.words.data(), c.words.size());
    EXPECT_EQ(Show(c.type, r), c.result);
    EXPECT_EQ(gSeen, c.seen);
  }
}

TEST(Dispatch, RefusesMoreWordsThanOneCallPasses) {
  // The array really holds kMaxWords + 1 words, so the count alone is what the call is refused
  // for.
  const Word words[dispatch::kMaxWords + 1] = {};
  EXPECT_THROW(
      dispatch::Call(Fn(&Nothing), dispatch::Result::Nothing, words, dispatch::kMaxWords + 1),
      host::HostError);
}

}  // namespace
