/*
 * Finds a page boundary inside an oversized buffer, times the caller's work at quarter-page steps
 * from it, and leaves the start at the fastest one.
 */
#include "placement.h"

#include <chrono>
#include <cstdint>

namespace bench {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPlaces = 4;
constexpr std::size_t kRuns = 2;

}  // namespace

// Two spare pages cover up to 4095 bytes of alignment plus the last place's 3072.
PlacedBlock::PlacedBlock(std::size_t size) : storage_(size + 2 * kPage) { start_ = PageStart(); }

unsigned char *PlacedBlock::PageStart() {
  const auto at = reinterpret_cast<std::uintptr_t>(storage_.data());
  return storage_.data() + ((kPage - at % kPage) % kPage);
}

void PlacedBlock::PlaceFastest(const std::function<void()> &run) {
  unsigned char *best = PageStart();
  double fastest = 0;
  for (std::size_t place = 0; place < kPlaces; ++place) {
    start_ = PageStart() + place * (kPage / kPlaces);
    for (std::size_t i = 0; i < kRuns; ++i) {
      const auto from = std::chrono::steady_clock::now();
      run();
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
      // Zero means nothing has been timed yet, so the first run sets the best place.
      if (fastest == 0 || took < fastest) {
        fastest = took;
        best = start_;
      }
    }
  }
  start_ = best;
}

}  // namespace bench
