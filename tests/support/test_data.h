// Made-up test data, the same bytes for the same seed on every run and target.
// Shared by the tests, the fuzz targets and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

// Bytes that don't compress.
std::string RandomBytes(std::size_t size, std::uint32_t seed = 1);
// Text-like runs mixed with random stretches: compresses, but not trivially.
std::string MixedBytes(std::size_t size, std::uint32_t seed = 1);

}  // namespace support
