#include "host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform.h"

namespace host {

// Everything the host owns on the plug-in's behalf. Objects are kept by address,
// so that anything the plug-in hands back can be checked before it is used.
struct Host::State {
  // A host string: the four-word record comes first, so the record's address is
  // the object's. The buffer is exactly as long as the text plus the host's
  // leading byte and the trailing zero, so a read past it is caught.
  struct StringObject {
    Word words[4] = {0, 0, 0, 0};
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    std::uint32_t encoding = 0;
    bool tagged = false;
    bool path = false;  // handed out by REALpathFromFolderItem, locked until unlocked
  };
  struct BlockObject {
    std::unique_ptr<unsigned char[]> bytes;
    std::int32_t size = 0;
    bool nullAddress = false;
  };
  struct FolderObject {
    std::string path;
  };
  struct InstanceObject {
    std::unique_ptr<unsigned char[]> memory;
    const ClassRecord *record = nullptr;
  };

  Host *owner = nullptr;
  std::map<void *, std::unique_ptr<StringObject>> strings;
  std::map<void *, std::unique_ptr<BlockObject>> blocks;
  std::map<void *, std::unique_ptr<FolderObject>> folders;
  std::map<void *, InstanceObject> instances;
  std::vector<void *> creationOrder;  // instances, oldest first
  std::string copyPath;               // the fresh copy of the binary, removed at the end

  StringObject *FindString(void *record) {
    auto it = strings.find(record);
    return it == strings.end() ? nullptr : it->second.get();
  }

  void *NewString(const void *bytes, std::size_t size, std::uint32_t encoding, bool tagged) {
    auto object = std::make_unique<StringObject>();
    object->buffer.reset(new char[size + 2]);
    object->buffer[0] = 0;
    if (size > 0) std::memcpy(object->buffer.get() + 1, bytes, size);
    object->buffer[size + 1] = 0;
    object->size = size;
    object->encoding = encoding;
    object->tagged = tagged;
    object->words[0] = 1;  // the host's own words: a reference count and a spare
    object->words[1] = reinterpret_cast<Word>(object->buffer.get());
    object->words[2] = 0;
    object->words[3] = static_cast<Word>(size);
    void *record = object.get();
    strings.emplace(record, std::move(object));
    return record;
  }
};

namespace {

Host::State *gActive = nullptr;

// Text that the host language compares without regard to case. Names are ASCII;
// folding inline keeps a libc call per character out of every member call.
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

const std::set<std::string> &KnownTypes() {
  static const std::set<std::string> types = {"integer", "boolean",     "double",
                                              "string",  "memoryblock", "folderitem"};
  return types;
}

// Reads a zero-terminated text the plug-in points at; empty for a null word.
std::string CText(Word address) {
  return address == 0 ? std::string() : std::string(reinterpret_cast<const char *>(address));
}

}  // namespace

// ---------------------------------------------------------------------------
// Host functions, as the plug-in calls them.

namespace {

void HostRegisterPluginVersion(std::int32_t version);
void HostPluginRegisterClass(void *record);
void HostPluginRegisterMethod(void *record);
double HostGetRBVersion();
void *HostBuildString(const void *bytes, std::int32_t length);
void HostSetStringEncoding(void *string, std::uint32_t encoding);
void *HostPathFromFolderItem(void *folderItem);
void HostUnlockString(void *string);
void *HostMemoryBlockGetPtr(void *block);
std::int32_t HostMemoryBlockGetSize(void *block);

struct HostFunction {
  const char *name;
  void *address;
};

const HostFunction kHostFunctions[] = {
    {"RegisterPluginVersion", reinterpret_cast<void *>(&HostRegisterPluginVersion)},
    {"PluginRegisterClass", reinterpret_cast<void *>(&HostPluginRegisterClass)},
    {"PluginRegisterMethod", reinterpret_cast<void *>(&HostPluginRegisterMethod)},
    {"REALGetRBVersion", reinterpret_cast<void *>(&HostGetRBVersion)},
    {"REALBuildString", reinterpret_cast<void *>(&HostBuildString)},
    {"REALSetStringEncoding", reinterpret_cast<void *>(&HostSetStringEncoding)},
    {"REALpathFromFolderItem", reinterpret_cast<void *>(&HostPathFromFolderItem)},
    {"REALUnlockString", reinterpret_cast<void *>(&HostUnlockString)},
    {"memoryBlockGetPtr", reinterpret_cast<void *>(&HostMemoryBlockGetPtr)},
    {"memoryBlockGetSize", reinterpret_cast<void *>(&HostMemoryBlockGetSize)},
};

}  // namespace

// Friend access for the host functions, which carry no context of their own.
struct HostAccess {
  static Options &options(Host &h) { return h.options_; }
  static std::vector<std::string> &lookups(Host &h) { return h.lookups_; }
  static std::map<std::string, int, std::less<>> &calls(Host &h) { return h.calls_; }
  static int &registeredVersion(Host &h) { return h.registeredVersion_; }
  static std::vector<ClassRecord> &classes(Host &h) { return h.classes_; }
  static std::vector<MethodRecord> &globals(Host &h) { return h.globals_; }
  static int &pathLocks(Host &h) { return h.pathLocks_; }
  static int &pathUnlocks(Host &h) { return h.pathUnlocks_; }
  static int &strayUnlocks(Host &h) { return h.strayUnlocks_; }
};

namespace {

// Searched by the name itself: a std::string key built per call would allocate.
void CountCall(const char *name) {
  if (gActive == nullptr) return;
  auto &calls = HostAccess::calls(*gActive->owner);
  const auto it = calls.find(std::string_view(name));
  if (it != calls.end()) {
    ++it->second;
  } else {
    calls.emplace(name, 1);
  }
}

void *Resolve(const char *name) {
  if (gActive == nullptr || name == nullptr) return nullptr;
  Host &h = *gActive->owner;
  HostAccess::lookups(h).emplace_back(name);
  const Options &options = HostAccess::options(h);
  if (options.hidden.count(name) != 0) return nullptr;
  if (!options.version.has_value() && std::strcmp(name, "REALGetRBVersion") == 0) {
    return nullptr;
  }
  for (const HostFunction &f : kHostFunctions) {
    if (std::strcmp(f.name, name) == 0) return f.address;
  }
  return nullptr;
}

void HostRegisterPluginVersion(std::int32_t version) {
  CountCall("RegisterPluginVersion");
  if (gActive != nullptr) HostAccess::registeredVersion(*gActive->owner) = version;
}

MethodRecord ReadMethod(const Word *words, bool oldHost) {
  MethodRecord m;
  m.function = words[0];
  m.setter = words[1];
  m.declarationText = CText(words[2]);
  m.flags = oldHost ? 0 : words[3];
  m.declaration = ParseDeclaration(m.declarationText);
  return m;
}

void HostPluginRegisterClass(void *address) {
  CountCall("PluginRegisterClass");
  if (gActive == nullptr || address == nullptr) return;
  Host &h = *gActive->owner;
  const Options &options = HostAccess::options(h);
  ClassRecord c;
  c.address = static_cast<Word *>(address);
  std::memcpy(c.words, c.address, sizeof c.words);
  c.name = CText(c.words[1]);
  c.superName = CText(c.words[2]);
  c.dataSize = c.words[3];
  c.constructor = c.words[5];
  c.destructor = c.words[6];
  c.flags = c.words[20];
  // A host older than 5.9 reads method tables in the 12-byte form.
  const double version = options.version.value_or(0.0);
  c.oldHostMethods = !(version >= 5.9) && !std::isnan(version);
  const auto *properties = reinterpret_cast<const Word *>(c.words[7]);
  for (Word i = 0; i < c.words[8]; ++i) {
    const Word *p = properties + i * 10;
    PropertyRecord r;
    r.group = p[0];
    r.name = CText(p[1]);
    r.type = CText(p[2]);
    r.flags = p[3];
    r.getter = p[4];
    r.setter = p[5];
    r.parameter = p[6];
    r.reserved[0] = p[7];
    r.reserved[1] = p[8];
    r.reserved[2] = p[9];
    c.properties.push_back(r);
  }
  const auto *methods = reinterpret_cast<const Word *>(c.words[9]);
  const Word stride = c.oldHostMethods ? 3 : 4;
  for (Word i = 0; i < c.words[10]; ++i) {
    c.methods.push_back(ReadMethod(methods + i * stride, c.oldHostMethods));
  }
  auto offset = options.classDataOffsets.find(c.name);
  c.dataOffset =
      offset == options.classDataOffsets.end() ? options.defaultClassDataOffset : offset->second;
  c.address[4] = c.dataOffset;
  HostAccess::classes(h).push_back(std::move(c));
}

void HostPluginRegisterMethod(void *address) {
  CountCall("PluginRegisterMethod");
  if (gActive == nullptr || address == nullptr) return;
  HostAccess::globals(*gActive->owner).push_back(ReadMethod(static_cast<Word *>(address), false));
}

double HostGetRBVersion() {
  CountCall("REALGetRBVersion");
  if (gActive == nullptr) return 0.0;
  return HostAccess::options(*gActive->owner).version.value_or(0.0);
}

void *HostBuildString(const void *bytes, std::int32_t length) {
  CountCall("REALBuildString");
  if (gActive == nullptr || length < 0 || (bytes == nullptr && length > 0)) return nullptr;
  return gActive->NewString(bytes, static_cast<std::size_t>(length), 0, false);
}

void HostSetStringEncoding(void *string, std::uint32_t encoding) {
  CountCall("REALSetStringEncoding");
  if (gActive == nullptr) return;
  if (Host::State::StringObject *s = gActive->FindString(string)) {
    s->encoding = encoding;
    s->tagged = true;
  }
}

void *HostPathFromFolderItem(void *folderItem) {
  CountCall("REALpathFromFolderItem");
  if (gActive == nullptr) return nullptr;
  auto it = gActive->folders.find(folderItem);
  if (it == gActive->folders.end()) return nullptr;
  const std::string &path = it->second->path;
  void *record = gActive->NewString(path.data(), path.size(), 0x08000100, true);
  gActive->FindString(record)->path = true;
  ++HostAccess::pathLocks(*gActive->owner);
  return record;
}

void HostUnlockString(void *string) {
  CountCall("REALUnlockString");
  if (gActive == nullptr) return;
  Host &h = *gActive->owner;
  Host::State::StringObject *s = gActive->FindString(string);
  if (s == nullptr || !s->path) {
    ++HostAccess::strayUnlocks(h);
    return;
  }
  ++HostAccess::pathUnlocks(h);
  gActive->strings.erase(string);
}

void *HostMemoryBlockGetPtr(void *block) {
  CountCall("memoryBlockGetPtr");
  if (gActive == nullptr) return nullptr;
  auto it = gActive->blocks.find(block);
  if (it == gActive->blocks.end() || it->second->nullAddress) return nullptr;
  return it->second->bytes.get();
}

std::int32_t HostMemoryBlockGetSize(void *block) {
  CountCall("memoryBlockGetSize");
  if (gActive == nullptr) return 0;
  auto it = gActive->blocks.find(block);
  return it == gActive->blocks.end() ? 0 : it->second->size;
}

// ---------------------------------------------------------------------------
// Calling a member through its exact C type, chosen at run time from the
// declaration: each parameter is an Integer (int32_t), a Boolean (bool) or an
// address (strings, memory blocks, folder items, the instance).

enum class Slot { Int, Bool, Ptr, Word };

struct Argument {
  Slot slot = Slot::Ptr;
  std::int32_t integer = 0;
  bool boolean = false;
  void *pointer = nullptr;
  Word word = 0;
};

template <typename T>
T Get(const Argument &a) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    return a.integer;
  } else if constexpr (std::is_same_v<T, bool>) {
    return a.boolean;
  } else if constexpr (std::is_same_v<T, Word>) {
    return a.word;
  } else {
    return a.pointer;
  }
}

constexpr std::size_t kMaxArguments = 5;

template <typename R, typename... Ts, std::size_t... I>
R CallWith(Word function, const Argument *args, std::index_sequence<I...>) {
  auto fn = reinterpret_cast<R (*)(Ts...)>(function);
  return fn(Get<Ts>(args[I])...);
}

template <typename R, typename... Ts>
R Dispatch(Word function, const Argument *args, std::size_t count) {
  constexpr std::size_t n = sizeof...(Ts);
  if (n == count) {
    return CallWith<R, Ts...>(function, args, std::index_sequence_for<Ts...>{});
  }
  if constexpr (n < kMaxArguments) {
    switch (args[n].slot) {
      case Slot::Int:
        return Dispatch<R, Ts..., std::int32_t>(function, args, count);
      case Slot::Bool:
        return Dispatch<R, Ts..., bool>(function, args, count);
      case Slot::Word:
        return Dispatch<R, Ts..., Word>(function, args, count);
      case Slot::Ptr:
        break;
    }
    return Dispatch<R, Ts..., void *>(function, args, count);
  }
  throw HostError("too many arguments for one member call");
}

Value::Kind KindOfType(const std::string &type) {
  if (type == "integer") return Value::Kind::Integer;
  if (type == "boolean") return Value::Kind::Boolean;
  if (type == "double") return Value::Kind::Double;
  if (type == "string") return Value::Kind::String;
  if (type == "memoryblock") return Value::Kind::MemoryBlock;
  if (type == "folderitem") return Value::Kind::FolderItem;
  throw HostError("unknown host type '" + type + "'");
}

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

// Turns a program's value into the argument of a parameter of `type`.
Argument ToArgument(const Value &v, const std::string &type, const std::string &where) {
  const Value::Kind want = KindOfType(type);
  Argument a;
  switch (want) {
    case Value::Kind::Integer:
      if (v.kind != Value::Kind::Integer) break;
      a.slot = Slot::Int;
      a.integer = v.integer;
      return a;
    case Value::Kind::Boolean:
      if (v.kind != Value::Kind::Boolean) break;
      a.slot = Slot::Bool;
      a.boolean = v.boolean;
      return a;
    case Value::Kind::String:
    case Value::Kind::MemoryBlock:
    case Value::Kind::FolderItem:
      // Objects may be nil.
      if (v.kind != want && v.kind != Value::Kind::Nil) break;
      a.slot = Slot::Ptr;
      a.pointer = v.kind == Value::Kind::Nil ? nullptr : v.ref;
      return a;
    default:
      throw HostError(where + ": parameters of type " + type + " are not supported");
  }
  throw HostError(where + ": a " + KindName(v.kind) + " given for a " + type + " parameter");
}

}  // namespace

// ---------------------------------------------------------------------------
// Declarations.

Declaration ParseDeclaration(const std::string &text) {
  Declaration d;
  const std::string fail = "not a declaration: '" + text + "'";
  const std::size_t open = text.find('(');
  std::string rest;
  if (open == std::string::npos) {
    // "Name" or "Name as type"
    const std::string lower = Lower(text);
    const std::size_t as = lower.find(" as ");
    d.name = Trim(as == std::string::npos ? text : text.substr(0, as));
    if (as != std::string::npos) d.resultType = Lower(Trim(text.substr(as + 4)));
  } else {
    const std::size_t close = text.find(')', open);
    if (close == std::string::npos) throw HostError(fail);
    d.name = Trim(text.substr(0, open));
    const std::string parameters = text.substr(open + 1, close - open - 1);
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
      if (lower.rfind("as ", 0) != 0) throw HostError(fail);
      d.resultType = Lower(Trim(rest.substr(3)));
    }
  }
  if (!IsIdentifier(d.name)) throw HostError(fail);
  if (!d.resultType.empty() && KnownTypes().count(d.resultType) == 0) throw HostError(fail);
  return d;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  return v;
}

Value Value::Of(String s) {
  Value v;
  v.kind = Kind::String;
  v.ref = s.record;
  return v;
}

Value Value::Of(MemoryBlock b) {
  Value v;
  v.kind = Kind::MemoryBlock;
  v.ref = b.ref;
  return v;
}

Value Value::Of(FolderItem f) {
  Value v;
  v.kind = Kind::FolderItem;
  v.ref = f.ref;
  return v;
}

bool PropertyRecord::fieldAccess() const { return getter == ~Word{0} && setter == ~Word{0}; }

// ---------------------------------------------------------------------------
// Loading.

Host::Host(const std::string &path, Options options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {
  if (gActive != nullptr) throw HostError("another Host is active");
  state_->owner = this;
  std::string load = path;
  std::string error;
  if (options_.freshCopy) {
    load = platform::CopyToUniqueFile(path, &error);
    if (load.empty()) throw HostError("cannot copy " + path + ": " + error);
    state_->copyPath = load;
  }
  library_ = platform::OpenLibrary(load, &error);
  if (library_ == nullptr) {
    if (!state_->copyPath.empty()) platform::RemoveFile(state_->copyPath);
    throw HostError("cannot load " + path + ": " + error);
  }
  loadedPath_ = load;
  using Entry = void (*)(void *(*)(const char *));
  auto entry = reinterpret_cast<Entry>(platform::LibrarySymbol(library_, "REALPluginMain"));
  if (entry == nullptr) {
    platform::CloseLibrary(library_);
    if (!state_->copyPath.empty()) platform::RemoveFile(state_->copyPath);
    throw HostError(path + " has no REALPluginMain");
  }
  gActive = state_.get();
  try {
    entry(&Resolve);
  } catch (...) {
    gActive = nullptr;
    platform::CloseLibrary(library_);
    if (!state_->copyPath.empty()) platform::RemoveFile(state_->copyPath);
    throw;
  }
}

Host::~Host() {
  // A program that ends releases its objects, newest first: destructors run, so
  // open files are closed.
  while (!state_->creationOrder.empty()) {
    Instance i;
    i.address = state_->creationOrder.back();
    destroy(i);
  }
  state_->strings.clear();
  state_->blocks.clear();
  state_->folders.clear();
  // The 12-byte method tables made for an old host live as long as the library,
  // which has no unload step to free them: a library that made them stays loaded.
  const bool madeCopies = std::any_of(classes_.begin(), classes_.end(),
                                      [](const ClassRecord &c) { return c.oldHostMethods; });
  if (!madeCopies) platform::CloseLibrary(library_);
  if (!state_->copyPath.empty()) platform::RemoveFile(state_->copyPath);
  gActive = nullptr;
}

std::string Host::DefaultPluginPath() {
  if (const char *path = std::getenv("ZLIBQTX_PLUGIN"); path != nullptr && *path != 0) {
    return path;
  }
#ifdef ZQTX_PLUGIN_PATH
  return ZQTX_PLUGIN_PATH;
#else
  return "";
#endif
}

const ClassRecord &Host::classRecord(const std::string &name) const {
  for (const ClassRecord &c : classes_) {
    if (SameName(c.name, name)) return c;
  }
  throw HostError("no class '" + name + "' was registered");
}

int Host::callCount(const std::string &hostFunction) const {
  auto it = calls_.find(hostFunction);
  return it == calls_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------
// Strings, folder items, memory blocks.

String Host::makeString(const std::string &bytes, std::uint32_t encoding) {
  return String{state_->NewString(bytes.data(), bytes.size(), encoding, true)};
}

std::string Host::text(String s) const {
  if (s.nil()) return "";
  State::StringObject *object = state_->FindString(s.record);
  if (object == nullptr) throw HostError("not a string of this host");
  return std::string(object->buffer.get() + 1, object->size);
}

std::uint32_t Host::encoding(String s) const {
  State::StringObject *object = s.nil() ? nullptr : state_->FindString(s.record);
  if (object == nullptr) throw HostError("no encoding: nil or unknown string");
  return object->encoding;
}

bool Host::tagged(String s) const {
  State::StringObject *object = s.nil() ? nullptr : state_->FindString(s.record);
  return object != nullptr && object->tagged;
}

int Host::liveStrings() const { return static_cast<int>(state_->strings.size()); }

void Host::release(String s) {
  if (s.nil()) return;
  State::StringObject *object = state_->FindString(s.record);
  // A locked path belongs to the plug-in until it unlocks it.
  if (object == nullptr || object->path) return;
  state_->strings.erase(s.record);
}

FolderItem Host::makeFolderItem(const std::string &path) {
  auto object = std::make_unique<State::FolderObject>();
  object->path = path;
  void *ref = object.get();
  state_->folders.emplace(ref, std::move(object));
  return FolderItem{ref};
}

MemoryBlock Host::makeMemoryBlock(const std::string &bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw HostError("block too large");
  auto object = std::make_unique<State::BlockObject>();
  object->bytes.reset(new unsigned char[bytes.size() == 0 ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(object->bytes.get(), bytes.data(), bytes.size());
  object->size = static_cast<std::int32_t>(bytes.size());
  void *ref = object.get();
  state_->blocks.emplace(ref, std::move(object));
  return MemoryBlock{ref};
}

void Host::release(MemoryBlock b) { state_->blocks.erase(b.ref); }

MemoryBlock Host::makeNullMemoryBlock(std::int32_t size) {
  auto object = std::make_unique<State::BlockObject>();
  object->size = size;
  object->nullAddress = true;
  void *ref = object.get();
  state_->blocks.emplace(ref, std::move(object));
  return MemoryBlock{ref};
}

std::string Host::memoryBytes(MemoryBlock b) const {
  auto it = state_->blocks.find(b.ref);
  if (it == state_->blocks.end()) throw HostError("not a memory block of this host");
  if (it->second->nullAddress) return "";
  return std::string(reinterpret_cast<const char *>(it->second->bytes.get()),
                     static_cast<std::size_t>(it->second->size));
}

// ---------------------------------------------------------------------------
// Instances.

Instance Host::create(const std::string &className) {
  const ClassRecord &record = classRecord(className);
  const std::size_t total = static_cast<std::size_t>(record.dataOffset + record.dataSize);
  std::unique_ptr<unsigned char[]> memory(new unsigned char[total == 0 ? 1 : total]);
  // The host's own part of the object is not zero: a member that ignores the
  // class-data offset reads garbage, not a convenient zero.
  std::memset(memory.get(), 0xA5, static_cast<std::size_t>(record.dataOffset));
  std::memset(memory.get() + record.dataOffset, 0, static_cast<std::size_t>(record.dataSize));
  Instance instance;
  instance.address = memory.get();
  instance.className = record.name;
  state_->instances.emplace(instance.address, State::InstanceObject{std::move(memory), &record});
  state_->creationOrder.push_back(instance.address);
  if (record.constructor != 0) {
    Argument self;
    self.pointer = instance.address;
    Dispatch<void>(record.constructor, &self, 1);
  }
  return instance;
}

void Host::destroy(Instance &instance) {
  auto it = state_->instances.find(instance.address);
  if (it == state_->instances.end()) throw HostError("not a live instance");
  const ClassRecord &record = *it->second.record;
  if (record.destructor != 0) {
    Argument self;
    self.pointer = instance.address;
    Dispatch<void>(record.destructor, &self, 1);
  }
  auto &order = state_->creationOrder;
  order.erase(std::remove(order.begin(), order.end(), instance.address), order.end());
  state_->instances.erase(instance.address);
  instance.address = nullptr;
}

int Host::liveInstances() const { return static_cast<int>(state_->instances.size()); }

unsigned char *Host::classData(const Instance &instance) {
  auto it = state_->instances.find(instance.address);
  if (it == state_->instances.end()) throw HostError("not a live instance");
  return it->second.memory.get() + it->second.record->dataOffset;
}

// ---------------------------------------------------------------------------
// Calls.

Value Host::invoke(Word function, const Declaration &d, void *instance,
                   const std::vector<Value> &args) {
  const std::string &where = d.name;
  if (function == 0) throw HostError(where + " has no function");
  if (args.size() != d.parameterTypes.size()) {
    throw HostError(where + " takes " + std::to_string(d.parameterTypes.size()) + " arguments, " +
                    std::to_string(args.size()) + " given");
  }
  Argument slots[kMaxArguments];
  std::size_t count = 0;
  if (instance != nullptr) slots[count++].pointer = instance;
  if (count + args.size() > kMaxArguments) throw HostError(where + ": too many parameters");
  for (std::size_t i = 0; i < args.size(); ++i) {
    slots[count++] = ToArgument(args[i], d.parameterTypes[i], where);
  }
  Value result;
  const std::string &type = d.resultType;
  if (type.empty()) {
    Dispatch<void>(function, slots, count);
  } else if (type == "integer") {
    result = Value(Dispatch<std::int32_t>(function, slots, count));
  } else if (type == "boolean") {
    result = Value::Bool(Dispatch<bool>(function, slots, count));
  } else if (type == "double") {
    result.kind = Value::Kind::Double;
    result.number = Dispatch<double>(function, slots, count);
  } else if (type == "string") {
    void *record = Dispatch<void *>(function, slots, count);
    if (record != nullptr && state_->FindString(record) == nullptr) {
      throw HostError(where + " returned something that is not a host string");
    }
    result.kind = Value::Kind::String;
    result.ref = record;
  } else {
    throw HostError(where + ": results of type " + type + " are not supported");
  }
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
  auto it = state_->instances.find(instance.address);
  if (it == state_->instances.end()) throw HostError("not a live instance");
  for (const MethodRecord &m : it->second.record->methods) {
    if (SameName(m.declaration.name, method)) {
      return invoke(m.function, m.declaration, instance.address, args);
    }
  }
  throw HostError("class " + it->second.record->name + " has no method '" + method + "'");
}

namespace {

const PropertyRecord &FindProperty(const ClassRecord &record, const std::string &name) {
  for (const PropertyRecord &p : record.properties) {
    if (SameName(p.name, name)) return p;
  }
  throw HostError("class " + record.name + " has no property '" + name + "'");
}

}  // namespace

Value Host::get(const Instance &instance, const std::string &property) {
  auto it = state_->instances.find(instance.address);
  if (it == state_->instances.end()) throw HostError("not a live instance");
  const ClassRecord &record = *it->second.record;
  const PropertyRecord &p = FindProperty(record, property);
  if (p.fieldAccess()) {
    if (p.parameter > record.dataSize || record.dataSize - p.parameter < 4) {
      throw HostError(p.name + ": field outside the class data");
    }
    std::int32_t value;
    std::memcpy(&value, classData(instance) + p.parameter, sizeof value);
    return Value(value);
  }
  if (p.getter == 0) throw HostError(p.name + " has no getter");
  Declaration d;
  d.name = p.name;
  d.resultType = Lower(p.type);
  return invoke(p.getter, d, instance.address, {});
}

void Host::set(const Instance &instance, const std::string &property, const Value &value) {
  auto it = state_->instances.find(instance.address);
  if (it == state_->instances.end()) throw HostError("not a live instance");
  const ClassRecord &record = *it->second.record;
  const PropertyRecord &p = FindProperty(record, property);
  const std::string type = Lower(p.type);
  if (p.fieldAccess()) {
    if (value.kind != Value::Kind::Integer) throw HostError(p.name + " takes an integer");
    if (p.parameter > record.dataSize || record.dataSize - p.parameter < 4) {
      throw HostError(p.name + ": field outside the class data");
    }
    std::memcpy(classData(instance) + p.parameter, &value.integer, sizeof value.integer);
    return;
  }
  if (p.setter == 0) throw HostError(p.name + " is read-only");
  Argument slots[3];
  slots[0].pointer = instance.address;
  slots[1].slot = Slot::Word;
  slots[1].word = 0;
  slots[2] = ToArgument(value, type, p.name);
  Dispatch<void>(p.setter, slots, 3);
}

std::int32_t Host::callInt(const Instance &i, const std::string &m, const std::vector<Value> &a) {
  const Value v = call(i, m, a);
  if (v.kind != Value::Kind::Integer) throw HostError(m + " does not return an integer");
  return v.integer;
}

std::string Host::callString(const Instance &i, const std::string &m, const std::vector<Value> &a) {
  const String s = asString(call(i, m, a));
  std::string bytes = text(s);
  release(s);
  return bytes;
}

std::string Host::getString(const Instance &i, const std::string &p) {
  const String s = asString(get(i, p));
  std::string bytes = text(s);
  release(s);
  return bytes;
}

String Host::asString(const Value &v) const {
  if (v.kind == Value::Kind::Nil) return String{};
  if (v.kind != Value::Kind::String) throw HostError("not a string value");
  if (v.ref != nullptr && state_->FindString(v.ref) == nullptr) {
    throw HostError("not a string of this host");
  }
  return String{v.ref};
}

}  // namespace host
