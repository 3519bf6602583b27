// Placeholder until the gzip file class lands.
#include "frame/registry.h"

namespace zqtx {
namespace {
void Nothing(void *) {}
PropertyDefinition gProperties[1] = {};
MethodDefinition gMethods[1] = {};
}  // namespace
ClassDefinition gGZipFileClass = Class("GZipFileQTX", 8, Nothing, Nothing, gProperties, gMethods);
}  // namespace zqtx
