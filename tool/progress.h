// A progress line on standard error for long operations: bytes done, the share of
// the input when its size is known, and the rate. It shows only on a terminal, only
// once an operation has run for a moment, and never with --quiet.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tool {

class Progress {
 public:
  // `enabled`: the user allows it and standard error is a terminal.
  Progress(bool enabled, std::string label, std::optional<std::uint64_t> total);
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void add(std::uint64_t bytes);
  // Clears the line, if one was drawn.
  void finish();

 private:
  void draw(std::chrono::steady_clock::time_point now);

  bool enabled_;
  std::string label_;
  std::optional<std::uint64_t> total_;
  std::uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool drawn_ = false;
  std::size_t width_ = 0;  // of the widest line drawn, to clear it all
};

// Whether a progress line may be drawn: not quiet, and standard error is a terminal.
bool ProgressAllowed(bool quiet);

// "1.5 MiB", "312 B".
std::string FormatBytes(double bytes);

}  // namespace tool
