/*
 * Turns host function names into typed calls. SetHostResolver has to run first, because until then
 * every look-up answers null and the accessors give their fallbacks. After that, an accessor takes
 * its address from its slot, which asks the resolver through LookUpHostFunction while empty.
 * BuildResultString combines two accessors to make an encoded result.
 */
#include "frame/host_functions.h"

#include <cstring>

namespace zqtx {
namespace {

HostResolver gResolver = nullptr;

// One process-wide slot per host function, null at load. Slots are plain words:
// the host calls the plug-in from one thread at a time.
template <typename Fn>
struct Slot {
  const char *name;
  Fn address;

  // Asks the resolver while the slot is null; a null answer is asked again later.
  Fn Get() {
    if (address == nullptr) address = reinterpret_cast<Fn>(LookUpHostFunction(name));
    return address;
  }
};

// The resolver returns a bare address, so the compiler cannot check these signatures against the
// host; each must match its named function exactly.
Slot<void (*)(ClassDefinition *)> gRegisterClass{"PluginRegisterClass", nullptr};
Slot<void (*)(MethodDefinition *)> gRegisterMethod{"PluginRegisterMethod", nullptr};
Slot<double (*)()> gGetVersion{"REALGetRBVersion", nullptr};
Slot<HostString (*)(const void *, std::int32_t)> gBuildString{"REALBuildString", nullptr};
Slot<void (*)(HostString, std::uint32_t)> gSetStringEncoding{"REALSetStringEncoding", nullptr};
Slot<HostString (*)(FolderItem)> gPathFromFolderItem{"REALpathFromFolderItem", nullptr};
Slot<void (*)(HostString)> gUnlockString{"REALUnlockString", nullptr};
Slot<void *(*)(MemoryBlock)> gMemoryBlockGetPtr{"memoryBlockGetPtr", nullptr};
Slot<std::int32_t (*)(MemoryBlock)> gMemoryBlockGetSize{"memoryBlockGetSize", nullptr};

}  // namespace

// Slots already filled keep their addresses; a later resolver serves only the empty ones.
void SetHostResolver(HostResolver resolver) { gResolver = resolver; }

void *LookUpHostFunction(const char *name) {
  return gResolver != nullptr ? gResolver(name) : nullptr;
}

bool HostHasRegisterClass() { return gRegisterClass.Get() != nullptr; }

bool HostRegisterClass(ClassDefinition *record) {
  // Reads the slot directly, so HostHasRegisterClass must have run before; RegisterClassWithHost
  // calls it first.
  if (gRegisterClass.address == nullptr) return false;
  gRegisterClass.address(record);
  return true;
}

bool HostRegisterMethod(MethodDefinition *record) {
  auto fn = gRegisterMethod.Get();
  if (fn == nullptr) return false;
  fn(record);
  return true;
}

// The fallback 0.0 counts as older than 5.9, so RegisterClassWithHost then gives the host the
// shorter method records.
double HostVersion() {
  auto fn = gGetVersion.Get();
  return fn != nullptr ? fn() : 0.0;
}

HostString HostBuildString(const void *bytes, std::int32_t length) {
  auto fn = gBuildString.Get();
  return fn != nullptr ? fn(bytes, length) : nullptr;
}

void HostSetStringEncoding(HostString s, std::uint32_t encoding) {
  if (auto fn = gSetStringEncoding.Get()) fn(s, encoding);
}

// The host keeps the returned string locked until it is passed to HostUnlockString.
HostString HostPathFromFolderItem(FolderItem item) {
  auto fn = gPathFromFolderItem.Get();
  return fn != nullptr ? fn(item) : nullptr;
}

void HostUnlockString(HostString s) {
  if (auto fn = gUnlockString.Get()) fn(s);
}

void *HostMemoryBlockPtr(MemoryBlock block) {
  auto fn = gMemoryBlockGetPtr.Get();
  return fn != nullptr ? fn(block) : nullptr;
}

bool HostMemoryBlockSize(MemoryBlock block, std::int32_t *size) {
  auto fn = gMemoryBlockGetSize.Get();
  // The separate result tells a missing host function from a block whose size is 0.
  if (fn == nullptr) return false;
  *size = fn(block);
  return true;
}

HostString BuildResultString(const void *bytes, std::size_t length, std::uint32_t encoding) {
  // The host's length is a 32-bit Integer; a longer result cannot be handed over.
  if (bytes == nullptr || length == 0 || length > 0x7FFFFFFF) return nullptr;
  // The check above keeps this cast in range: 0x7FFFFFFF still fits, while 0x80000000 would turn
  // negative.
  HostString s = HostBuildString(bytes, static_cast<std::int32_t>(length));
  if (s == nullptr) return nullptr;
  HostSetStringEncoding(s, encoding);
  return s;
}

}  // namespace zqtx
