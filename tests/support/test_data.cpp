/*
 * Fills strings from a small seeded generator, so the same size and seed give the same bytes and
 * no state lasts between calls. One function takes a byte from each draw; the other lets a draw
 * choose either a word or a random stretch.
 */
#include "test_data.h"

namespace support {
namespace {

// xorshift32: small, fast, and the same everywhere.
struct Random {
  std::uint32_t state;
  // A state of 0 would stay 0 under shifts and XOR, so that seed is replaced.
  explicit Random(std::uint32_t seed) : state(seed != 0 ? seed : 0x9E3779B9u) {}
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

}  // namespace

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  Random random(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(random.Next() & 0xFF);
  return bytes;
}

std::string MixedBytes(std::size_t size, std::uint32_t seed) {
  static const char *const kWords[] = {"the ",   "stream ", "of ",   "bytes ", "zlib ",
                                       "block ", "\n",      "data ", "and ",   "0123 "};
  Random random(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const std::uint32_t r = random.Next();
    // About one draw in eight lands here; its length may be 0, and then the pass adds nothing.
    if ((r & 7) == 0) {
      // A random stretch of up to 255 bytes.
      for (std::uint32_t n = (r >> 8) & 0xFF; n > 0 && bytes.size() < size; --n) {
        bytes.push_back(static_cast<char>(random.Next() & 0xFF));
      }
    } else {
      bytes += kWords[(r >> 8) % (sizeof kWords / sizeof kWords[0])];
    }
  }
  // The last word may overshoot: for size 10, "stream " twice makes 14 bytes, cut to 10.
  bytes.resize(size);
  return bytes;
}

}  // namespace support
