// A plug-in whose one global method has a declaration no host accepts. The host
// finds out inside PluginRegisterMethod, with REALPluginMain's frame below it: the
// load must fail with the host's message, not end the program, on every target.
#include <cstdint>

namespace {

using Word = std::uintptr_t;

void Unreachable() {}

const char kDeclaration[] = "Refused(data as nothing";

// A MethodDefinition: function, setter, declaration, flags.
Word gMethod[4] = {0, 0, 0, 4};

// Written after the call, so the call is not the function's last act: REALPluginMain
// keeps its frame below the host's, as the real plug-in's do.
int gRegistered = 0;

}  // namespace

using Resolver = void *(*)(const char *name);

// The library's one export, as the real plug-in's.
#if defined(_WIN32)
extern "C" __declspec(dllexport) void REALPluginMain(Resolver resolver);
#else
extern "C" __attribute__((visibility("default"))) void REALPluginMain(Resolver resolver);
#endif

void REALPluginMain(Resolver resolver) {
  gMethod[0] = reinterpret_cast<Word>(&Unreachable);
  gMethod[2] = reinterpret_cast<Word>(kDeclaration);
  using RegisterMethod = void (*)(void *record);
  if (auto fn = reinterpret_cast<RegisterMethod>(resolver("PluginRegisterMethod"))) {
    fn(gMethod);
    ++gRegistered;
  }
}
