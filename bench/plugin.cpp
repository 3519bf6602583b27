#include "plugin.h"

#include <cstdlib>
#include <memory>

namespace bench {
namespace {

std::unique_ptr<host::Host> gHost;
std::unique_ptr<host::Host> gBaseline;
Builds gBuilds;

constexpr const char *kFeaturesOff = "LIBDEFLATE_DISABLE_CPU_FEATURES";

void SetEnv(const char *name, const std::string &value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnv(const char *name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes it
#else
  unsetenv(name);
#endif
}

void SetFeaturesOff(const std::string &list) {
  if (list.empty()) {
    UnsetEnv(kFeaturesOff);
  } else {
    SetEnv(kFeaturesOff, list);
  }
}

// libdeflate reads its CPU features once, on its first call: a build loaded and
// making its first checksum while the variable holds its list keeps that list.
std::unique_ptr<host::Host> Load(const std::string &path, const host::Options &options,
                                 bool masking, const std::string &featuresOff) {
  if (masking) SetFeaturesOff(featuresOff);
  auto h = std::make_unique<host::Host>(path, options);
  // Long enough for libdeflate's code rather than zlib's.
  if (masking) h->call("CRC32StringQTX", {host::Value(0), Str(*h, std::string(4096, 'x'))});
  return h;
}

}  // namespace

void LoadPlugIns(const Builds &builds) {
  gBuilds = builds;
  const bool masking = !builds.cpuOff.empty() || !builds.baselineCpuOff.empty();
  const char *inherited = std::getenv(kFeaturesOff);
  const std::string saved = inherited != nullptr ? inherited : "";
  host::Options options;
  options.freshCopy = false;
  gHost = Load(host::Host::DefaultPluginPath(), options, masking, builds.cpuOff);
  if (!builds.baselinePath.empty()) {
    options.alongside = true;
    // The same file twice would be one library with one state: load a copy then.
    options.freshCopy = builds.baselinePath == host::Host::DefaultPluginPath();
    gBaseline = Load(builds.baselinePath, options, masking, builds.baselineCpuOff);
  }
  if (masking) {
    if (inherited != nullptr) {
      SetEnv(kFeaturesOff, saved);
    } else {
      UnsetEnv(kFeaturesOff);
    }
  }
}

const Builds &LoadedBuilds() { return gBuilds; }

host::Host &PlugIn() {
  if (!gHost) LoadPlugIns({});
  return *gHost;
}

host::Host *BaselinePlugIn() { return gBaseline.get(); }

void UnloadPlugIn() {
  gBaseline.reset();
  gHost.reset();
}

host::Value Str(host::Host &h, const std::string &bytes) {
  return host::Value::Of(h.makeString(bytes));
}

host::Value Str(const std::string &bytes) { return Str(PlugIn(), bytes); }

std::size_t Consume(host::Host &h, const host::Value &result) {
  const host::ScopedString s(h, result);
  if (s.nil()) return 0;
  // Word 3 of the string record is its length: read in place, as the plug-in does,
  // so that measuring a result costs no copy of it.
  return static_cast<const host::Word *>(s.get().record)[3];
}

std::size_t Consume(const host::Value &result) { return Consume(PlugIn(), result); }

host::Word MethodFunction(const std::string &className, const std::string &method) {
  for (const host::MethodRecord &m : PlugIn().classRecord(className).methods) {
    if (m.declaration.name == method) return m.function;
  }
  throw host::HostError("no method " + method + " in " + className);
}

host::Word GlobalFunction(const std::string &name) {
  for (const host::MethodRecord &m : PlugIn().globalMethods()) {
    if (m.declaration.name == name) return m.function;
  }
  throw host::HostError("no global method " + name);
}

}  // namespace bench
