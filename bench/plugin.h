// The one stand-in host the whole benchmark runs in, loaded once, and the few
// things the rows need from it beyond Host::call.
#pragma once

#include <cstdint>
#include <string>

#include "host.h"

namespace bench {

// Loads the plug-in (the built one, or $ZLIBQTX_PLUGIN) on first use.
host::Host &PlugIn();
// Unloads it; the benchmark ends with this so no instance outlives the host.
void UnloadPlugIn();

// A host string argument with these bytes. The string lives as long as the host.
host::Value Str(const std::string &bytes);
// The byte length of a string result (0 for nil), then hands the string back to
// the host as a program dropping its last reference would.
std::size_t Consume(const host::Value &result);

// The function a class registered for `method` (its name before any parameter
// list), for rows that call it directly to show what the host's dispatch costs.
host::Word MethodFunction(const std::string &className, const std::string &method);
// The same for a global method.
host::Word GlobalFunction(const std::string &name);

}  // namespace bench
