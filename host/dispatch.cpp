#include "dispatch.h"

#include <array>
#include <utility>

namespace host::dispatch {
namespace {

template <std::size_t>
using WordArg = Word;

template <typename R, std::size_t... I>
R CallWith(Word function, const Word *words, std::index_sequence<I...>) {
  return reinterpret_cast<R (*)(WordArg<I>...)>(function)(words[I]...);
}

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

Returned Call(Word function, Result result, const Word *words, std::size_t count) {
  if (count > kMaxWords) throw HostError("too many arguments for one member call");
  return kCallers[count](function, result, words);
}

}  // namespace host::dispatch
