// Loading the plug-in, and calling its members by name.
#include "host.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "dispatch.h"
#include "platform.h"
#include "state.h"

namespace host {

// ---------------------------------------------------------------------------
// Loading.

void Library::open(const std::string &path, bool freshCopy) {
  // With freshCopy the library is loaded from a copy under a unique name, otherwise from path
  // itself. Both errors name the path the caller gave, not the copy.
  std::string load = path;
  std::string error;
  if (freshCopy) {
    load = platform::CopyToUniqueFile(path, &error);
    if (load.empty()) throw HostError("cannot copy " + path + ": " + error);
    // Recorded before the load is tried, so the destructor removes the copy even when OpenLibrary
    // fails.
    copyPath_ = load;
  }
  handle_ = platform::OpenLibrary(load, &error);
  if (handle_ == nullptr) throw HostError("cannot load " + path + ": " + error);
}

void *Library::entryPoint(const std::string &path) const {
  void *entry = platform::LibrarySymbol(handle_, "REALPluginMain");
  if (entry == nullptr) throw HostError(path + " has no REALPluginMain");
  return entry;
}

// The library is closed before its copy is removed, because Windows does not delete the file of a
// loaded library. With keepLoaded_ set it stays loaded, though removal of a copy is still tried.
Library::~Library() {
  if (handle_ != nullptr && !keepLoaded_) platform::CloseLibrary(handle_);
  if (!copyPath_.empty()) platform::RemoveFile(copyPath_);
}

Host::Host(const std::string &path, Options options)
    : options_(std::move(options)), state_(std::make_unique<State>(*this)) {
  // Whatever fails from here on, state_ goes with the half-made host and takes the
  // library, its copy and the active-host mark with it.
  stackSkew_ =
      options_.stackSkew.has_value()
          ? *options_.stackSkew
          : dispatch::ParseStackSkew(std::getenv("ZQTX_HOST_STACK_SKEW"), "ZQTX_HOST_STACK_SKEW");
  // The skew is settled before this, so a bad value in the environment throws before a library is
  // loaded, and the entry point is already called with it.
  state_->library.open(path, options_.freshCopy);
  // REALPluginMain(resolver), called like every member: a declaration the host
  // refused fails the load here, once the plug-in has returned.
  const Word resolver = reinterpret_cast<Word>(&Resolve);
  CallPlugin(*state_, dispatch::FromAddress(state_->library.entryPoint(path)),
             dispatch::Result::Nothing, &resolver, 1, stackSkew_);
}

Host::~Host() {
  // A program that ends releases its objects, newest first: destructors run, so
  // open files are closed. What a host function met meanwhile has no one left to
  // hear it.
  while (!state_->creationOrder.empty()) {
    // The loop ends only when creationOrder is empty, so destroy has to take the address off the
    // list even when it throws. The exception is caught here because one that left a destructor
    // would end the process.
    Instance i;
    i.address = state_->creationOrder.back();
    try {
      destroy(i);
    } catch (const std::exception &) {
    }
  }
}

std::string Host::DefaultPluginPath() {
  // The environment wins over the path built in. A variable that is set but empty counts as unset,
  // and with neither the result is an empty string.
  if (const char *path = std::getenv("ZLIBQTX_PLUGIN"); path != nullptr && *path != 0) {
    return path;
  }
#ifdef ZQTX_PLUGIN_PATH
  return ZQTX_PLUGIN_PATH;
#else
  return "";
#endif
}

// Names match without regard to case and the first match wins. The reference is to the element in
// classes_, so it is good only while that element stays in place.
const ClassRecord &Host::classRecord(const std::string &name) const {
  for (const ClassRecord &c : classes_) {
    if (SameName(c.name, name)) return c;
  }
  throw HostError("no class '" + name + "' was registered");
}

// Looks up with find, so asking about a function that was not counted gives 0 and adds no entry.
int Host::callCount(const std::string &hostFunction) const {
  auto it = calls_.find(hostFunction);
  return it == calls_.end() ? 0 : it->second;
}

// Both sides must hold the marker. get and set ask this before they use getter or setter as a
// function address.
bool PropertyRecord::fieldAccess() const {
  return getter == abi::kFieldAccess && setter == abi::kFieldAccess;
}

// ---------------------------------------------------------------------------
// Member calls.

Value Host::invoke(Word function, const Declaration &d, void *instance,
                   const std::vector<Value> &args) {
  // The host functions the plug-in calls from here on answer for this host.
  gActive = state_.get();
  const std::string &where = d.name;
  if (function == 0) throw HostError(where + " has no function");
  // The loop below indexes parameterTypes by argument, so the two counts have to agree first.
  if (args.size() != d.parameterTypes.size()) {
    throw HostError(where + " takes " + std::to_string(d.parameterTypes.size()) + " arguments, " +
                    std::to_string(args.size()) + " given");
  }
  Word words[dispatch::kMaxWords];
  std::size_t count = 0;
  // The instance travels as the first word. A global method passes null here and its words start
  // with the first argument.
  if (instance != nullptr) words[count++] = dispatch::FromAddress(instance);
  // Checked before words is filled, as it holds 5: a method with an instance has room for 4
  // arguments, a global one for 5.
  if (count + args.size() > dispatch::kMaxWords) throw HostError(where + ": too many parameters");
  for (std::size_t i = 0; i < args.size(); ++i) {
    words[count++] = dispatch::ToWord(args[i], d.parameterTypes[i], where);
  }
  const std::string &type = d.resultType;
  using dispatch::Result;
  if (type.empty()) {
    CallPlugin(*state_, function, Result::Nothing, words, count, stackSkew_);
    return Value();
  }
  if (type == "double") {
    Value result;
    result.kind = Value::Kind::Double;
    result.number = CallPlugin(*state_, function, Result::Double, words, count, stackSkew_).number;
    return result;
  }
  // Refused before the call, so the plug-in does not run for a result that could not be read.
  // Types are compared in lower case, which is why get lowers the property's type.
  if (type != "integer" && type != "boolean" && type != "string") {
    throw HostError(where + ": results of type " + type + " are not supported");
  }
  const Word word = CallPlugin(*state_, function, Result::Word, words, count, stackSkew_).word;
  if (type == "integer") return Value(dispatch::AsInteger(word));
  if (type == "boolean") return Value::Bool(dispatch::AsBoolean(word));
  void *record = dispatch::AsAddress(word);
  // A null record is a nil string and passes. Another address must be a string this host knows, so
  // a stray pointer stops here and not at its first use.
  if (record != nullptr && state_->FindString(record) == nullptr) {
    throw HostError(where + " returned something that is not a host string");
  }
  Value result;
  result.kind = Value::Kind::String;
  result.ref = record;
  return result;
}

Value Host::call(const std::string &globalMethod, const std::vector<Value> &args) {
  for (const MethodRecord &m : globals_) {
    if (SameName(m.declaration.name, globalMethod)) {
      return invoke(m.function, m.declaration, nullptr, args);
    }
  }
  throw HostError("no global method '" + globalMethod + "'");
}

Value Host::call(const Instance &instance, const std::string &method,
                 const std::vector<Value> &args) {
  // The record comes from the instance itself, so the method is looked up in the class it was
  // created from.
  const ClassRecord &record = *state_->FindInstance(instance).record;
  for (const MethodRecord &m : record.methods) {
    if (SameName(m.declaration.name, method)) {
      return invoke(m.function, m.declaration, instance.address, args);
    }
  }
  throw HostError("class " + record.name + " has no method '" + method + "'");
}

namespace {

const PropertyRecord &FindProperty(const ClassRecord &record, const std::string &name) {
  for (const PropertyRecord &p : record.properties) {
    if (SameName(p.name, name)) return p;
  }
  throw HostError("class " + record.name + " has no property '" + name + "'");
}

// Field access reads and writes a 32-bit Integer inside the class data.
void CheckField(const ClassRecord &record, const PropertyRecord &p) {
  // The first test keeps the subtraction from going below zero. With 16 bytes of class data,
  // offset 12 leaves 4 and passes, 13 leaves 3 and throws, and 20 is caught by the first test.
  if (p.parameter > record.dataSize || record.dataSize - p.parameter < 4) {
    throw HostError(p.name + ": field outside the class data");
  }
}

}  // namespace

Value Host::get(const Instance &instance, const std::string &property) {
  const ClassRecord &record = *state_->FindInstance(instance).record;
  const PropertyRecord &p = FindProperty(record, property);
  if (p.fieldAccess()) {
    CheckField(record, p);
    std::int32_t value;
    // Copied bytewise, so the field's offset need not be aligned for an integer.
    std::memcpy(&value, classData(instance) + p.parameter, sizeof value);
    return Value(value);
  }
  if (p.getter == 0) throw HostError(p.name + " has no getter");
  // A getter is called like a method without parameters, so a declaration with just a name and a
  // result type lets invoke do the work.
  Declaration d;
  d.name = p.name;
  d.resultType = Lower(p.type);
  return invoke(p.getter, d, instance.address, {});
}

void Host::makeActive() { gActive = state_.get(); }

void Host::set(const Instance &instance, const std::string &property, const Value &value) {
  // Set here as well as in invoke, because a setter is called without going through invoke.
  gActive = state_.get();
  const ClassRecord &record = *state_->FindInstance(instance).record;
  const PropertyRecord &p = FindProperty(record, property);
  if (p.fieldAccess()) {
    // No conversion is made: a boolean or a double given for a field throws and leaves the field
    // as it was.
    if (value.kind != Value::Kind::Integer) throw HostError(p.name + " takes an integer");
    CheckField(record, p);
    std::memcpy(classData(instance) + p.parameter, &value.integer, sizeof value.integer);
    return;
  }
  if (p.setter == 0) throw HostError(p.name + " is read-only");
  // The instance, a word the setter does not read, then the new value.
  const Word words[3] = {dispatch::FromAddress(instance.address), 0,
                         dispatch::ToWord(value, Lower(p.type), p.name)};
  // invoke would put the value right after the instance, with no place for the middle word, so the
  // three words are laid out here.
  CallPlugin(*state_, p.setter, dispatch::Result::Nothing, words, 3, stackSkew_);
}

// The kind is checked after the call, so a method of another result type has already run when this
// throws.
std::int32_t Host::callInt(const Instance &i, const std::string &m, const std::vector<Value> &a) {
  const Value v = call(i, m, a);
  if (v.kind != Value::Kind::Integer) throw HostError(m + " does not return an integer");
  return v.integer;
}

// The temporary ScopedString lives to the end of the statement, and value_or has made its own
// string by then. A nil result also gives "", so use call where nil and empty must be told apart.
std::string Host::callString(const Instance &i, const std::string &m, const std::vector<Value> &a) {
  return ScopedString(*this, call(i, m, a)).text().value_or("");
}

// Works as callString does, nil included, but reads a property through get.
std::string Host::getString(const Instance &i, const std::string &p) {
  return ScopedString(*this, get(i, p)).text().value_or("");
}

}  // namespace host
