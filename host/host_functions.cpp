// The host functions the plug-in calls, and the resolver that hands them out.
// They carry no context of their own: each answers for the active host. None lets
// an exception out into the plug-in (Guarded): the host reports it after the call.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "state.h"

namespace host {
namespace {

// Declared ahead of their bodies because kHostFunctions takes their addresses. The plug-in calls
// them through those plain addresses, so a changed signature here is not caught when the plug-in
// is built.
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

// What Resolve searches. A new host function needs a row here to be found, and the name in its row
// should equal the one its body passes to Counted, since callCount() looks calls up by that second
// name.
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

// Reads a zero-terminated text the plug-in points at; empty for a null word.
std::string CText(Word address) {
  return address == 0 ? std::string() : std::string(reinterpret_cast<const char *>(address));
}

// Keeps the exception being handled for the host to report once the plug-in's call
// has returned; only the first of a call counts, as later ones may follow from it.
void KeepFailure(const char *function) noexcept {
  // Without an active host there is nowhere to keep the exception, so it is dropped. A failure
  // already held stays until ReportFailure takes it.
  if (gActive == nullptr || gActive->failure) return;
  gActive->failure = std::current_exception();
  gActive->failedFunction = function;
}

// Runs a host function's body at its own boundary with the plug-in: whatever it
// throws is kept (KeepFailure), and the plug-in gets `fallback`, what a host
// without the function would answer.
template <typename R, typename Body>
R Guarded(const char *function, R fallback, Body body) noexcept {
  // The handler has to sit inside this function: it is noexcept, so an exception that got past it
  // would end the process instead of reaching the plug-in's frames.
  try {
    return body();
  } catch (...) {
    KeepFailure(function);
    return fallback;
  }
}

// For host functions that return nothing, and so have no fallback. The two forms are told apart by
// their number of arguments.
template <typename Body>
void Guarded(const char *function, Body body) noexcept {
  try {
    body();
  } catch (...) {
    KeepFailure(function);
  }
}

// Searched by the name itself: a std::string key built per call would allocate.
void CountCall(const char *name) {
  if (gActive == nullptr) return;
  // The map's std::less<> lets find() compare a string_view with the stored keys. Only the first
  // call of a name builds a std::string, in emplace below.
  auto &calls = HostAccess::calls(gActive->owner);
  const auto it = calls.find(std::string_view(name));
  if (it != calls.end()) {
    ++it->second;
  } else {
    calls.emplace(name, 1);
  }
}

// A host function's body at its boundary (Guarded), its call counted first.
template <typename R, typename Body>
R Counted(const char *function, R fallback, Body body) noexcept {
  // The count is taken inside the guard because the first call of a name allocates and may throw.
  // It comes before the body, so a call the body turns down at once, say for an unknown string,
  // still counts.
  return Guarded(function, fallback, [&]() -> R {
    CountCall(function);
    return body();
  });
}

template <typename Body>
void Counted(const char *function, Body body) noexcept {
  Guarded(function, [&] {
    CountCall(function);
    body();
  });
}

void HostRegisterPluginVersion(std::int32_t version) {
  Counted("RegisterPluginVersion", [&] {
    if (gActive != nullptr) HostAccess::registeredVersion(gActive->owner) = version;
  });
}

// Throws HostError when the declaration can't be parsed. Both callers add to the host's lists only
// after this returns, so a refused method or class leaves no partial entry behind.
MethodRecord ReadMethod(const Word *words, bool oldHost) {
  MethodRecord m;
  m.function = words[abi::kMethodFunction];
  m.setter = words[abi::kMethodSetter];
  m.declarationText = CText(words[abi::kMethodDeclaration]);
  // In an old-host table word 3 already belongs to the next record (its function word), or lies
  // past the end of the table, so it must not be read as flags.
  m.flags = oldHost ? 0 : words[abi::kMethodFlags];
  m.declaration = ParseDeclaration(m.declarationText);
  return m;
}

PropertyRecord ReadProperty(const Word *p) {
  PropertyRecord r;
  r.group = p[abi::kPropertyGroup];
  r.name = CText(p[abi::kPropertyName]);
  r.type = CText(p[abi::kPropertyType]);
  r.flags = p[abi::kPropertyFlags];
  r.getter = p[abi::kPropertyGetter];
  r.setter = p[abi::kPropertySetter];
  r.parameter = p[abi::kPropertyParameter];
  std::copy(p + abi::kPropertyReserved, p + abi::kPropertyWords, r.reserved);
  return r;
}

// Copies the plug-in's record and its tables into a ClassRecord, then answers by writing the
// class-data offset back. The caller has checked that gActive and the record are not null. Both
// the write and the push_back come last, so a declaration that fails to parse leaves the record
// unwritten and the class unregistered.
void KeepClass(Word *record) {
  Host &h = gActive->owner;
  const Options &options = HostAccess::options(h);
  ClassRecord c;
  c.address = record;
  std::copy(record, record + abi::kClassWords, c.words);
  c.name = CText(c.words[abi::kClassName]);
  c.superName = CText(c.words[abi::kClassSuperName]);
  c.dataSize = c.words[abi::kClassDataSize];
  c.constructor = c.words[abi::kClassConstructor];
  c.destructor = c.words[abi::kClassDestructor];
  c.flags = c.words[abi::kClassFlags];
  // A host older than 5.9 reads method tables in the 12-byte form.
  const double version = options.version.value_or(0.0);
  // True for versions below 5.9: 5.5 gives the old form, 5.9 and 2023 the new one. A hidden
  // version counts as 0.0 and so gives the old form. NaN fails the first comparison too, and the
  // second test keeps it on the new form.
  c.oldHostMethods = !(version >= 5.9) && !std::isnan(version);
  // The 12-byte tables made for an old host live as long as the library, which
  // has no unload step to free them: a library that made them stays loaded.
  if (c.oldHostMethods) gActive->library.keepLoaded();
  const auto *properties = reinterpret_cast<const Word *>(c.words[abi::kClassProperties]);
  // With a count of 0 the table word is never followed, so a class without properties may leave it
  // null. Record i starts at word i * 10.
  for (Word i = 0; i < c.words[abi::kClassPropertyCount]; ++i) {
    c.properties.push_back(ReadProperty(properties + i * abi::kPropertyWords));
  }
  const auto *methods = reinterpret_cast<const Word *>(c.words[abi::kClassMethods]);
  // The stride must match the form the table was built in: method 2 starts at word 6 of an old
  // table and at word 8 of a new one.
  const Word stride = c.oldHostMethods ? abi::kOldHostMethodWords : abi::kMethodWords;
  for (Word i = 0; i < c.words[abi::kClassMethodCount]; ++i) {
    c.methods.push_back(ReadMethod(methods + i * stride, c.oldHostMethods));
  }
  auto offset = options.classDataOffsets.find(c.name);
  c.dataOffset =
      offset == options.classDataOffsets.end() ? options.defaultClassDataOffset : offset->second;
  // Written through the plug-in's own pointer, since the plug-in reads its offset from there.
  // c.words was copied earlier and keeps what the word held before.
  c.address[abi::kClassDataOffset] = c.dataOffset;
  HostAccess::classes(h).push_back(std::move(c));
}

void HostPluginRegisterClass(void *address) {
  Counted("PluginRegisterClass", [&] {
    if (gActive != nullptr && address != nullptr) KeepClass(static_cast<Word *>(address));
  });
}

void HostPluginRegisterMethod(void *address) {
  Counted("PluginRegisterMethod", [&] {
    if (gActive == nullptr || address == nullptr) return;
    // A global method is a single record, read in the four-word form whatever version the host
    // reports.
    HostAccess::globals(gActive->owner).push_back(ReadMethod(static_cast<Word *>(address), false));
  });
}

double HostGetRBVersion() {
  return Counted("REALGetRBVersion", 0.0, [] {
    if (gActive == nullptr) return 0.0;
    return HostAccess::options(gActive->owner).version.value_or(0.0);
  });
}

void *HostBuildString(const void *bytes, std::int32_t length) {
  return Counted("REALBuildString", static_cast<void *>(nullptr), [&]() -> void * {
    // Null bytes are accepted with length 0 and give an empty string, which is not nil. A negative
    // length, or null bytes with a positive length, gives nil.
    if (gActive == nullptr || length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    return gActive->NewString(bytes, static_cast<std::size_t>(length), 0, false);
  });
}

void HostSetStringEncoding(void *string, std::uint32_t encoding) {
  Counted("REALSetStringEncoding", [&] {
    if (gActive == nullptr) return;
    // The pointer is only compared with the known records, never followed, so an unknown or null
    // string is ignored.
    if (Host::State::StringObject *s = gActive->FindString(string)) {
      s->encoding = encoding;
      s->tagged = true;
    }
  });
}

void *HostPathFromFolderItem(void *folderItem) {
  return Counted("REALpathFromFolderItem", static_cast<void *>(nullptr), [&]() -> void * {
    if (gActive == nullptr) return nullptr;
    auto it = gActive->folders.find(folderItem);
    if (it == gActive->folders.end()) return nullptr;
    const std::string &path = it->second->path;
    // Each call makes a new string, even for the same folder item, so every lock needs its own
    // unlock.
    void *record = gActive->NewString(path.data(), path.size(), 0x08000100, true);
    // The mark tells HostUnlockString that this string is a locked path, and keeps Host::release
    // from dropping it meanwhile.
    gActive->FindString(record)->path = true;
    ++HostAccess::pathLocks(gActive->owner);
    return record;
  });
}

void HostUnlockString(void *string) {
  Counted("REALUnlockString", [&] {
    if (gActive == nullptr) return;
    Host &h = gActive->owner;
    Host::State::StringObject *s = gActive->FindString(string);
    // Unlocking one path twice counts one path unlock and then one stray, because the first unlock
    // erased the string. A stray unlock of an ordinary string leaves that string alive.
    if (s == nullptr || !s->path) {
      ++HostAccess::strayUnlocks(h);
      return;
    }
    ++HostAccess::pathUnlocks(h);
    gActive->strings.erase(string);
  });
}

void *HostMemoryBlockGetPtr(void *block) {
  return Counted("memoryBlockGetPtr", static_cast<void *>(nullptr), [&]() -> void * {
    if (gActive == nullptr) return nullptr;
    auto it = gActive->blocks.find(block);
    // A block from makeNullMemoryBlock answers null here, yet HostMemoryBlockGetSize still reports
    // the size it was given.
    if (it == gActive->blocks.end() || it->second->nullAddress) return nullptr;
    return it->second->bytes.get();
  });
}

std::int32_t HostMemoryBlockGetSize(void *block) {
  return Counted("memoryBlockGetSize", std::int32_t{0}, [&] {
    if (gActive == nullptr) return std::int32_t{0};
    auto it = gActive->blocks.find(block);
    return it == gActive->blocks.end() ? std::int32_t{0} : it->second->size;
  });
}

}  // namespace

// Runs under Guarded, not Counted, so lookups appear in lookups() but not in callCount().
void *Resolve(const char *name) {
  return Guarded("the resolver", static_cast<void *>(nullptr), [&]() -> void * {
    if (gActive == nullptr || name == nullptr) return nullptr;
    Host &h = gActive->owner;
    // Recorded before the checks below, so names that are hidden or unknown are listed too.
    HostAccess::lookups(h).emplace_back(name);
    const Options &options = HostAccess::options(h);
    // Looked up afresh each time, so hide() and unhide() affect later lookups only. An address the
    // plug-in already holds keeps working.
    if (options.hidden.count(name) != 0) return nullptr;
    if (!options.version.has_value() && std::strcmp(name, "REALGetRBVersion") == 0) {
      return nullptr;
    }
    for (const HostFunction &f : kHostFunctions) {
      if (std::strcmp(f.name, name) == 0) return f.address;
    }
    return nullptr;
  });
}

// The failure is looked for in `state`, while host functions store it in gActive, so the caller
// must make `state` the active one first. Throws after the plug-in has returned, in which case the
// returned value is lost.
dispatch::Returned CallPlugin(Host::State &state, Word function, dispatch::Result result,
                              const Word *words, std::size_t count, unsigned stackSkew) {
  const dispatch::Returned returned = dispatch::Call(function, result, words, count, stackSkew);
  ReportFailure(state);
  return returned;
}

void ReportFailure(Host::State &state) {
  if (!state.failure) return;
  // Both fields are cleared before anything is thrown, so the next call into the plug-in starts
  // without an old failure.
  const std::exception_ptr failure = std::exchange(state.failure, nullptr);
  const std::string function = std::exchange(state.failedFunction, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const HostError &e) {
    // Puts the host function's name in front, as in "PluginRegisterMethod: " followed by the
    // parser's message. Exceptions of other types pass through unchanged.
    throw HostError(function + ": " + e.what());
  }
}

}  // namespace host
