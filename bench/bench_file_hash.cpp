// compute_file_hash against the reference b3sum, both single-threaded, on a 1 GiB file of
// random bytes in /tmp (deleted afterwards). The file is read once beforehand so that both
// hash from the page cache; the two sides run in turns, a few times each, and the best run of
// each counts. The last line gives compute_file_hash's throughput as a fraction of b3sum's
// (target: at least 0.9).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/file_hash.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;
constexpr int kRuns = 7;

class TempFile {
 public:
  TempFile()
      : path_(fs::temp_directory_path() / ("bench_file_hash_" + std::to_string(::getpid()))) {}
  ~TempFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_random_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::uint64_t state = 0x9E3779B97F4A7C15ull;  // splitmix64
  for (std::uint64_t written = 0; written < kFileSize; written += block.size() * 8) {
    for (std::uint64_t& word : block) {
      std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 8));
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

double seconds_of(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  TempFile file;
  write_random_file(file.path());

  std::string ours;
  std::string reference;
  const auto run_ours = [&] { ours = quill::core::compute_file_hash(file.path()); };
  const auto run_b3sum = [&] {
    const auto result = quill::core::run_process(quill::core::ProcessSpec{
        .program = "/usr/bin/b3sum",
        .args = {"--num-threads", "1", "--no-names", file.path().string()}});
    if (!result.succeeded()) throw std::runtime_error("b3sum failed: " + result.stderr_data);
    reference = result.stdout_data.substr(0, 32);
  };
  run_ours();  // warms the page cache
  // Alternating runs, so that load from elsewhere on the machine hits both sides alike.
  double ours_s = 1e300;
  double b3sum_s = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    ours_s = std::min(ours_s, seconds_of(run_ours));
    b3sum_s = std::min(b3sum_s, seconds_of(run_b3sum));
  }

  const double gib = static_cast<double>(kFileSize) / (1 << 30);
  std::printf("compute_file_hash  %.3f s  %.2f GiB/s\n", ours_s, gib / ours_s);
  std::printf("b3sum (1 thread)   %.3f s  %.2f GiB/s\n", b3sum_s, gib / b3sum_s);
  std::printf("hashes %s\n", ours == reference ? "agree" : "DIFFER");
  std::printf("throughput ratio (ours / b3sum): %.3f (target >= 0.9)\n", b3sum_s / ours_s);
  return ours == reference ? 0 : 1;
}
