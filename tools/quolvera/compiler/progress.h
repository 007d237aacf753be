// A progress bar on the terminal while a large payload compresses. It draws
// only on a terminal and only for payloads big enough to take a while; the
// worker threads add what they finished, one thread draws.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quolvera::tool {

class ProgressBar {
 public:
  // Draws on stderr when enabled, stderr is a terminal and total reaches threshold.
  ProgressBar(std::string label, uint64_t total, bool enabled, uint64_t threshold = kDefaultThreshold);
  ~ProgressBar();
  void Add(uint64_t done) { done_ += done; }
  bool drawing() const { return drawing_; }

  static constexpr uint64_t kDefaultThreshold = 4u << 20;

 private:
  void Draw(bool last);
  std::string label_;
  uint64_t total_;
  std::atomic<uint64_t> done_{0};
  bool drawing_ = false;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread drawer_;
};

}  // namespace quolvera::tool
