#include "progress.h"

#include <cstdio>

#include "files.h"

namespace tool {
namespace {

using Clock = std::chrono::steady_clock;

// Short operations finish before the line would appear, so it never flickers.
constexpr auto kDelay = std::chrono::milliseconds(500);
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;
constexpr int kLineWidth = 79;

}  // namespace

bool ProgressAllowed(bool quiet) { return !quiet && StderrIsTerminal(); }

std::string FormatBytes(double bytes) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  }
  return text;
}

Progress::Progress(bool enabled, std::string label, std::optional<std::uint64_t> total)
    : enabled_(enabled), label_(std::move(label)), total_(total), start_(Clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::add(std::uint64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kDelay || (drawn_ && now - lastDraw_ < kInterval)) return;
  draw(now);
}

void Progress::draw(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  std::string line = label_ + "  ";
  if (total_ && *total_ > 0) {
    const double share = std::min(1.0, static_cast<double>(done_) / static_cast<double>(*total_));
    const int filled = static_cast<int>(share * kBarWidth);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(share * 100));
    line += percent;
    line += '[' + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    line += FormatBytes(static_cast<double>(done_)) + " of " +
            FormatBytes(static_cast<double>(*total_));
  } else {
    line += FormatBytes(static_cast<double>(done_));
  }
  line += "  " + FormatBytes(rate) + "/s";
  if (line.size() > static_cast<std::size_t>(kLineWidth)) line.resize(kLineWidth);
  line.resize(kLineWidth, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
  lastDraw_ = now;
}

void Progress::finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%s\r", std::string(kLineWidth, ' ').c_str());
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace tool
