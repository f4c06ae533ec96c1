#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

#include "common/function_ref.hpp"

namespace quill::core {

// The processors this process may run on (its affinity, which taskset and cgroups narrow), at
// least 1. Any thread.
inline unsigned usable_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(0) ... work(parts - 1) at once, part 0 on the calling thread and each other part on
// a thread of its own, and returns when all are done. The first exception a part throws is
// thrown again here, after every part has ended. Any thread.
inline void run_parts(std::size_t parts, FunctionRef<void(std::size_t)> work) {
  if (parts == 0) return;
  std::vector<std::exception_ptr> failures(parts);
  const auto run = [&](std::size_t part) {
    try {
      work(part);
    } catch (...) {
      failures[part] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(parts - 1);
  try {
    for (std::size_t part = 1; part < parts; ++part) threads.emplace_back(run, part);
  } catch (...) {
    // No thread for the rest: they run here.
    for (std::size_t part = threads.size() + 1; part < parts; ++part) run(part);
  }
  run(0);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Runs work(begin, end) over the items [0, count), in consecutive runs of at least `per_part`
// items (fewer are not worth a thread), one run for each usable core, `max_parts` at most.
inline void run_in_runs(std::size_t count, std::size_t per_part,
                        FunctionRef<void(std::size_t begin, std::size_t end)> work,
                        std::size_t max_parts = usable_cores()) {
  const std::size_t parts =
      std::clamp<std::size_t>(count / per_part, 1, std::max<std::size_t>(max_parts, 1));
  run_parts(parts, [&](std::size_t p) { work(count * p / parts, count * (p + 1) / parts); });
}

}  // namespace quill::core
