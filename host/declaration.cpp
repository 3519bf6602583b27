// The declaration parser: "Open(file as folderitem, mode as string) as boolean".
#include <algorithm>
#include <cctype>
#include <set>

#include "state.h"

namespace host {
namespace {

// Blank text lets begin run up to end, so the result is empty. The casts are needed because
// isspace is undefined for a negative char.
std::string Trim(const std::string &text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

bool IsIdentifier(const std::string &text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// The names are lower-case and the lookup is exact, so ParseDeclaration lowers each type before it
// asks.
const std::set<std::string> &KnownTypes() {
  static const std::set<std::string> types = {"integer", "boolean",     "double",
                                              "string",  "memoryblock", "folderitem"};
  return types;
}

}  // namespace

// Names are ASCII; folding inline keeps a libc call per character out of every
// member call.
bool SameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Cuts the text at its first '(' and the first ')' after it. Names keep their case and types are
// lowered. Malformed text throws HostError with the whole declaration in the message.
Declaration ParseDeclaration(const std::string &text) {
  Declaration d;
  const std::string fail = "not a declaration: '" + text + "'";
  const std::size_t open = text.find('(');
  std::string rest;
  if (open == std::string::npos) {
    // "Name" or "Name as type"
    const std::string lower = Lower(text);
    // Lower keeps the length, so an offset found in the lowered copy also fits text. For "Count as
    // Integer" the offset is 5: the name is the first 5 characters and the type starts at 5 + 4 =
    // 9.
    const std::size_t as = lower.find(" as ");
    d.name = Trim(as == std::string::npos ? text : text.substr(0, as));
    if (as != std::string::npos) d.resultType = Lower(Trim(text.substr(as + 4)));
  } else {
    const std::size_t close = text.find(')', open);
    if (close == std::string::npos) throw HostError(fail);
    d.name = Trim(text.substr(0, open));
    const std::string parameters = text.substr(open + 1, close - open - 1);
    // "Close()" and "Close( )" skip the loop and have no parameters. Once inside, an empty piece,
    // such as the one after a trailing comma, has no " as " and throws.
    if (!Trim(parameters).empty()) {
      std::size_t start = 0;
      while (true) {
        const std::size_t comma = parameters.find(',', start);
        const std::string one = Trim(parameters.substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        const std::string lower = Lower(one);
        const std::size_t as = lower.find(" as ");
        if (as == std::string::npos) throw HostError(fail);
        const std::string name = Trim(one.substr(0, as));
        const std::string type = Lower(Trim(one.substr(as + 4)));
        if (!IsIdentifier(name) || KnownTypes().count(type) == 0) throw HostError(fail);
        d.parameterNames.push_back(name);
        d.parameterTypes.push_back(type);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    rest = Trim(text.substr(close + 1));
    if (!rest.empty()) {
      const std::string lower = Lower(rest);
      // rest is already trimmed, so "as " must stand at its very start; other text after the ')'
      // is refused.
      if (lower.rfind("as ", 0) != 0) throw HostError(fail);
      d.resultType = Lower(Trim(rest.substr(3)));
    }
  }
  if (!IsIdentifier(d.name)) throw HostError(fail);
  // An empty resultType is valid and means that the member returns nothing.
  if (!d.resultType.empty() && KnownTypes().count(d.resultType) == 0) throw HostError(fail);
  return d;
}

}  // namespace host
