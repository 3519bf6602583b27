// A zlib row's own buffer, placed where it copies at full speed.
//
// glibc's memcpy on this machine's AMD processor copies at a tenth of its speed when
// the destination lies 1 to 31 bytes past the source modulo 4 KiB (docs/performance.md).
// A bare zlib row's buffer lands wherever the heap puts it, next to zlib's own buffers
// and window, so the row could measure that instead of zlib, in some runs and not in
// others: bare gzread over stored data ran from 1.0 to 1.8 GB/s from one run to the
// next for that reason. PlaceFastest tries the buffer at four places a quarter page
// apart and keeps the fastest, so that the baseline is zlib at its best.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace bench {

class PlacedBlock {
 public:
  explicit PlacedBlock(std::size_t size);
  PlacedBlock(const PlacedBlock &) = delete;
  PlacedBlock &operator=(const PlacedBlock &) = delete;

  unsigned char *data() const { return start_; }

  // Runs `run` (which uses data()) twice at each place and keeps the fastest place.
  void PlaceFastest(const std::function<void()> &run);

 private:
  unsigned char *PageStart();

  std::vector<unsigned char> storage_;
  unsigned char *start_ = nullptr;
};

}  // namespace bench
