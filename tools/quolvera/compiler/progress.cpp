// The terminal progress bar.
#include "progress.h"

#include <chrono>
#include <cstdio>

#include "host_file.h"

namespace quolvera::tool {
namespace {

constexpr int kBarWidth = 30;
constexpr auto kRefresh = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::string label, uint64_t total, bool enabled, uint64_t threshold)
    : label_(std::move(label)), total_(total) {
  drawing_ = enabled && total >= threshold && StderrIsTerminal();
  if (!drawing_) return;
  drawer_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.wait_for(lock, kRefresh, [this] { return stopping_; })) Draw(false);
  });
}

ProgressBar::~ProgressBar() {
  if (!drawing_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  drawer_.join();
  // Drawn after the join, so this thread alone writes the closing line.
  Draw(true);
}

void ProgressBar::Draw(bool last) {
  uint64_t done = done_ < total_ ? done_.load() : total_;
  // With 2 of 8 MB done, 2 * 30 / 8 gives 7 marks; a zero total counts as full.
  int filled = total_ ? static_cast<int>(done * kBarWidth / total_) : kBarWidth;
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = 0;
  std::fprintf(stderr, "\r%s [%s] %3d%%  %.1f of %.1f MB", label_.c_str(), bar,
               total_ ? static_cast<int>(done * 100 / total_) : 100, done / 1048576.0, total_ / 1048576.0);
  if (last) std::fprintf(stderr, "\n");
  std::fflush(stderr);
}

}  // namespace quolvera::tool
