// The host functions the plug-in calls, and the resolver that hands them out.
// They carry no context of their own: each answers for the active host.
#include <cmath>
#include <cstring>
#include <string_view>

#include "state.h"

namespace host {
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

// Reads a zero-terminated text the plug-in points at; empty for a null word.
std::string CText(Word address) {
  return address == 0 ? std::string() : std::string(reinterpret_cast<const char *>(address));
}

// Searched by the name itself: a std::string key built per call would allocate.
void CountCall(const char *name) {
  if (gActive == nullptr) return;
  auto &calls = HostAccess::calls(gActive->owner);
  const auto it = calls.find(std::string_view(name));
  if (it != calls.end()) {
    ++it->second;
  } else {
    calls.emplace(name, 1);
  }
}

void HostRegisterPluginVersion(std::int32_t version) {
  CountCall("RegisterPluginVersion");
  if (gActive != nullptr) HostAccess::registeredVersion(gActive->owner) = version;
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

PropertyRecord ReadProperty(const Word *p) {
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
  return r;
}

void HostPluginRegisterClass(void *address) {
  CountCall("PluginRegisterClass");
  if (gActive == nullptr || address == nullptr) return;
  Host &h = gActive->owner;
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
  // The 12-byte tables made for an old host live as long as the library, which
  // has no unload step to free them: a library that made them stays loaded.
  if (c.oldHostMethods) gActive->library.keepLoaded();
  const auto *properties = reinterpret_cast<const Word *>(c.words[7]);
  for (Word i = 0; i < c.words[8]; ++i) c.properties.push_back(ReadProperty(properties + i * 10));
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
  HostAccess::globals(gActive->owner).push_back(ReadMethod(static_cast<Word *>(address), false));
}

double HostGetRBVersion() {
  CountCall("REALGetRBVersion");
  if (gActive == nullptr) return 0.0;
  return HostAccess::options(gActive->owner).version.value_or(0.0);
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
  ++HostAccess::pathLocks(gActive->owner);
  return record;
}

void HostUnlockString(void *string) {
  CountCall("REALUnlockString");
  if (gActive == nullptr) return;
  Host &h = gActive->owner;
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

}  // namespace

void *Resolve(const char *name) {
  if (gActive == nullptr || name == nullptr) return nullptr;
  Host &h = gActive->owner;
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

}  // namespace host
