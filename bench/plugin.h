// The stand-in hosts the whole benchmark runs in, loaded once: the plug-in, and
// optionally a second build of it (the baseline plug-in) in a host of its own, and
// the few things the rows need from them beyond Host::call.
#pragma once

#include <cstdint>
#include <string>

#include "host.h"

namespace bench {

// What main() is told about the two builds.
struct Builds {
  std::string baselinePath;        // --baseline: the baseline plug-in; empty for none
  std::string libdeflate;          // --libdeflate: the plug-in's, e.g. "1.23 (Debian 1.23-2)"
  std::string baselineLibdeflate;  // --baseline-libdeflate
  // --cpu-features-off, --baseline-cpu-features-off: what each build's libdeflate is
  // to leave unused, in its own LIBDEFLATE_DISABLE_CPU_FEATURES names. Only a build
  // compiled with libdeflate's test support honours them (scripts/bench.sh
  // --cpu-features-off makes such builds).
  std::string cpuOff;
  std::string baselineCpuOff;
};

// Loads the plug-in (the built one, or $ZLIBQTX_PLUGIN) and the baseline, each with
// its own features off. Called once, before any row is registered.
void LoadPlugIns(const Builds &builds);
const Builds &LoadedBuilds();
// The plug-in; loads it with no baseline if LoadPlugIns was not called.
host::Host &PlugIn();
// The baseline plug-in; null when there is none.
host::Host *BaselinePlugIn();
// Unloads both; the benchmark ends with this so no instance outlives its host.
void UnloadPlugIn();

// A host string argument with these bytes. The string lives as long as the host.
host::Value Str(const std::string &bytes);
host::Value Str(host::Host &h, const std::string &bytes);
// The byte length of a string result (0 for nil), then hands the string back to
// the host as a program dropping its last reference would.
std::size_t Consume(const host::Value &result);
std::size_t Consume(host::Host &h, const host::Value &result);

// The function a class registered for `method` (its name before any parameter
// list), for rows that call it directly to show what the host's dispatch costs.
host::Word MethodFunction(const std::string &className, const std::string &method);
// The same for a global method.
host::Word GlobalFunction(const std::string &name);

}  // namespace bench
