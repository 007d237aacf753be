// Independent tasks on a few threads, for the tool's compression.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quolvera::writer {

// Runs task(0) .. task(count - 1) on up to jobs threads (0: one per
// processor), the calling thread among them, taking the tasks in order; after
// a failure no further task starts, and the first failure is thrown once all
// threads have stopped.
template <typename Task>
void RunTasks(int jobs, size_t count, const Task& task) {
  if (jobs <= 0) jobs = static_cast<int>(std::thread::hardware_concurrency());
  if (static_cast<size_t>(jobs) > count) jobs = static_cast<int>(count);
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (size_t k; (k = next++) < count;) {
      try {
        task(k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next = count;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < jobs; ++i) threads.emplace_back(work);  // and this thread
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quolvera::writer
