// The benchmark groups. Each registers its benchmarks and the rows that pair them;
// main() calls them once the data and the plug-in are loaded.
#pragma once

#include <string>

namespace bench {

void RegisterOneShot();
void RegisterChecksums();
void RegisterShortChecksums();
void RegisterStreams();
void RegisterGzipFiles();
void RegisterCallCosts();
// The plug-in against the baseline plug-in; nothing without one.
void RegisterLibdeflateVersions();

// Rows of the report's machine table: the processor's flags that choose libdeflate's
// code, each build's libdeflate, the CPU features hidden from it.
std::string LibdeflateMachine();

// Allocation and peak-memory findings, added to the report as a trailer. Runs
// outside the timed benchmarks (it streams 1 GiB once); `gib` sets the length.
void ReportMemory(unsigned gib);

}  // namespace bench
