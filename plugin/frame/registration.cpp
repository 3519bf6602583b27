#include <cstdlib>

#include "frame/host_functions.h"
#include "frame/registry.h"

namespace zqtx {

void RegisterClassWithHost(ClassDefinition *record) {
  HostHasRegisterClass();  // first look-up of PluginRegisterClass, as hosts expect
  const double version = HostVersion();
  // Strict and ordered: 5.9, anything above it and NaN keep the 16-byte table.
  if (version < kOldHostVersion) {
    const auto *table = reinterpret_cast<const MethodDefinition *>(record->methods);
    const std::size_t count = record->methodCount;
    // Lives as long as the library, like the record that points at it.
    auto *copy = static_cast<OldHostMethodDefinition *>(
        std::calloc(count != 0 ? count : 1, sizeof(OldHostMethodDefinition)));
    // Never hand a 16-byte table to a host that reads 12-byte records.
    if (copy == nullptr) return;
    for (std::size_t i = 0; i < count; ++i) {
      copy[i] = {table[i].function, table[i].setter, table[i].declaration};
    }
    record->methods = reinterpret_cast<Word>(copy);
  }
  HostRegisterClass(record);
}

void RegisterPluginContents() {
  RegisterClassWithHost(&gZLibCompressClass);
  RegisterClassWithHost(&gGZipFileClass);
  RegisterClassWithHost(&gZLibDecompressClass);
  for (std::size_t i = 0; i < kGlobalMethodCount; ++i) HostRegisterMethod(&gGlobalMethods[i]);
}

}  // namespace zqtx

#if defined(_WIN32)
#define ZQTX_EXPORT __declspec(dllexport)
#else
#define ZQTX_EXPORT __attribute__((visibility("default")))
#endif

// The library's only export; the host calls it once after loading the library.
extern "C" ZQTX_EXPORT void REALPluginMain(void *(*resolver)(const char *name)) {
  zqtx::SetHostResolver(resolver);
  using RegisterPluginVersion = void (*)(std::int32_t);
  // Used once and not kept. A host without it still gets every registration.
  if (auto fn = reinterpret_cast<RegisterPluginVersion>(
          zqtx::LookUpHostFunction("RegisterPluginVersion"))) {
    fn(static_cast<std::int32_t>(zqtx::kPluginInterfaceVersion));
  }
  zqtx::RegisterPluginContents();
}
