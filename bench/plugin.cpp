#include "plugin.h"

#include <memory>

namespace bench {
namespace {

std::unique_ptr<host::Host> gHost;

}  // namespace

host::Host &PlugIn() {
  if (!gHost) {
    host::Options options;
    options.freshCopy = false;
    gHost = std::make_unique<host::Host>(host::Host::DefaultPluginPath(), options);
  }
  return *gHost;
}

void UnloadPlugIn() { gHost.reset(); }

host::Value Str(const std::string &bytes) { return host::Value::Of(PlugIn().makeString(bytes)); }

std::size_t Consume(const host::Value &result) {
  const host::ScopedString s(PlugIn(), result);
  if (s.nil()) return 0;
  // Word 3 of the string record is its length: read in place, as the plug-in does,
  // so that measuring a result costs no copy of it.
  return static_cast<const host::Word *>(s.get().record)[3];
}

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
