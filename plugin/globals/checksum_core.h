// The checksum algorithms every member runs. Kept in one place so that all
// members share one implementation and one set of rules for empty input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqtx {

// Continue `start` over `size` bytes at `data` (which may be null only when size is
// 0), exactly as zlib does: zero bytes give `start` back as zlib gives it.
std::uint32_t Crc32(std::uint32_t start, const unsigned char *data, std::size_t size);
std::uint32_t Adler32(std::uint32_t start, const unsigned char *data, std::size_t size);

constexpr std::uint32_t kCrc32Initial = 0;
constexpr std::uint32_t kAdler32Initial = 1;

}  // namespace zqtx
