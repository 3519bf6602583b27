// Placeholder until the streaming classes land.
#include "frame/registry.h"
#include "stream/zstream.h"

namespace zqtx {
namespace {
void Nothing(void *) {}
PropertyDefinition gProperties[1] = {};
MethodDefinition gMethods[1] = {};
}  // namespace
ClassDefinition gZLibDecompressClass =
    Class("ZLibDecompressQTX", sizeof(ZStreamData), Nothing, Nothing, gProperties, gMethods);
}  // namespace zqtx
