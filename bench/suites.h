// The benchmark groups. Each registers its benchmarks and the rows that pair them;
// main() calls them once the data and the plug-in are loaded.
#pragma once

namespace bench {

void RegisterOneShot();
void RegisterChecksums();
void RegisterShortChecksums();
void RegisterStreams();
void RegisterGzipFiles();
void RegisterCallCosts();

// Allocation and peak-memory findings, added to the report as a trailer. Runs
// outside the timed benchmarks (it streams 1 GiB once); `gib` sets the length.
void ReportMemory(unsigned gib);

}  // namespace bench
