/*
 * Draws one status line on standard error and rewrites it in place with carriage returns. Work
 * reported to add() is counted, and add() calls draw() when enough time has passed; no timer runs,
 * so a stalled operation leaves the line as it was. draw() remembers the widest line so that
 * finish(), which the destructor also calls, can blank all of it. The platform layer is told the
 * same width, and 0 once the line is gone.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "platform.h"

namespace tool {
namespace {

using Clock = std::chrono::steady_clock;

// Short operations finish before the line would appear, so it never flickers.
constexpr auto kDelay = std::chrono::milliseconds(500);
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

}  // namespace

bool ProgressAllowed(bool quiet) { return !quiet && platform::IsTerminal(2); }

std::string FormatBytes(double bytes) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Stops at TiB, so larger amounts just grow in that unit. 1536 becomes "1.5 KiB".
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
  // The figures are kept whole and the label gives way: a line one column short of
  // the terminal's width never wraps.
  const std::size_t width = static_cast<std::size_t>(std::max(platform::TerminalColumns() - 1, 10));
  std::string figures = FormatBytes(static_cast<double>(done_));
  std::string bar;
  if (total_ && *total_ > 0) {
    // Capped because done_ can pass the stated total; a share above 1 would make the count of dots
    // negative.
    const double share = std::min(1.0, static_cast<double>(done_) / static_cast<double>(*total_));
    const int filled = static_cast<int>(share * kBarWidth);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(share * 100));
    bar = '[' + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    figures = percent + figures + " of " + FormatBytes(static_cast<double>(*total_));
  }
  figures += "  " + FormatBytes(rate) + "/s";
  // The bar is the first to go, then the label, and the figures are cut only when they alone
  // exceed the width.
  if (figures.size() + bar.size() + 2 > width) bar.clear();
  if (figures.size() > width) figures.resize(width);
  std::string label = label_;
  // Can't wrap below zero: figures fit the width, and a bar survives only if both fit with 2
  // columns to spare.
  const std::size_t room = width - figures.size() - bar.size();
  if (label.size() + 2 > room) label.resize(room >= 2 ? room - 2 : 0);
  std::string line = label + (label.empty() ? "" : "  ") + bar + figures;
  // Spaces cover what a longer earlier line left behind.
  if (width_ > line.size()) line.resize(width_, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  width_ = std::max(width_, line.size());
  platform::SetProgressWidth(static_cast<int>(width_));
  drawn_ = true;
  lastDraw_ = now;
}

void Progress::finish() {
  if (!drawn_) return;
  platform::SetProgressWidth(0);
  std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
  std::fflush(stderr);
  drawn_ = false;
  width_ = 0;
}

}  // namespace tool
