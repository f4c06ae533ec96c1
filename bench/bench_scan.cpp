// The folder scan over a folder of tagged MP3 files (the first argument, or QUILL_BENCH_SCAN_DIR;
// scripts/run-benchmarks makes 3,200 with bench/make_tagged_mp3s), beside b3sum over the same
// files; with "--cores N" the process (b3sum with it) runs on N of the processors it may use.
// Each round opens a new library in a temporary folder and times:
//
//   first scan   FolderSource::sync of the folder into the empty library: every file hashed,
//                its tags read and its song stored
//   re-scan      the same sync again: the folder walked, nothing read
//   b3sum        b3sum over every file of the folder, as one run
//
// The files are read once beforehand, so that every side reads from the page cache. The
// figures are medians over the rounds, in files per second. Beside the first scan's rate by the
// clock, its rate per second of processor time (user and system, all threads) and the cores it
// had on average (processor time / clock time) tell apart a slow scan and a busy machine.
// Target: the first scan at b3sum's rate or more on 6 cores, 5 or more of them busy, and at half
// of it or more on 2.

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library_db/library_connection.hpp"
#include "library_db/listing/library_counts.hpp"
#include "library_db/store/connection.hpp"
#include "source/folder/folder_source.hpp"

namespace core = quill::core;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system time of the whole process so far, in seconds.
double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Keeps the first `cores` of the processors this process may run on.
bool run_on_cores(int cores) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && count < cores; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &kept);
    ++count;
  }
  return count == cores && sched_setaffinity(0, sizeof(kept), &kept) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* from_env = std::getenv("QUILL_BENCH_SCAN_DIR");
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(from_env ? from_env : "");
  if (folder.empty() || !fs::is_directory(folder) || (argc != 2 && argc != 4)) {
    std::fprintf(stderr, "usage: bench_scan <folder of tagged MP3 files> [--cores N]\n");
    return 2;
  }
  if (argc == 4 && (std::string(argv[2]) != "--cores" || !run_on_cores(std::atoi(argv[3])))) {
    std::fprintf(stderr, "cannot run on %s cores\n", argv[3]);
    return 2;
  }
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof(allowed), &allowed);
  std::printf("%zu files in %s, on %d of %u processors\n", files, folder.c_str(),
              CPU_COUNT(&allowed), std::thread::hardware_concurrency());

  std::string pattern = (fs::temp_directory_path() / "quill-bench-scan-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path work = pattern;

  std::vector<double> first, first_cpu, cores, again, b3sum;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path dir = work / std::to_string(round);
    fs::create_directories(dir / "cache");
    core::install_library_connection(core::open_library_db(dir / "songs.db"));
    core::FolderSource source(folder);

    auto start = Clock::now();
    const double cpu_start = processor_seconds();
    source.sync({dir / "cache", core::next_scan_generation()});
    const double wall = seconds_since(start);
    const double cpu = processor_seconds() - cpu_start;
    first.push_back(static_cast<double>(files) / wall);
    first_cpu.push_back(static_cast<double>(files) / cpu);
    cores.push_back(cpu / wall);
    const std::uint64_t stored = core::query_songs_meta().processed_count;
    if (stored != files) {
      std::fprintf(stderr, "the first scan stored %llu songs of %zu files\n",
                   static_cast<unsigned long long>(stored), files);
      return 1;
    }

    start = Clock::now();
    source.sync({dir / "cache", core::next_scan_generation()});
    again.push_back(static_cast<double>(files) / seconds_since(start));

    start = Clock::now();
    const std::string command =
        "find " + shell_quote(folder.string()) + " -type f -print0 | xargs -0 b3sum > /dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "b3sum failed\n");
      return 1;
    }
    b3sum.push_back(static_cast<double>(files) / seconds_since(start));
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);

  std::printf("scan/first_scan   %9.0f files/s (median of %d)\n", median(first), kRounds);
  std::printf("  per processor second %9.0f files/s, on %.1f cores on average\n", median(first_cpu),
              median(cores));
  std::printf("scan/re_scan      %9.0f files/s\n", median(again));
  std::printf("scan/b3sum        %9.0f files/s\n", median(b3sum));
  std::printf("first scan / b3sum: %.2f\n", median(first) / median(b3sum));
  return 0;
}
