// The sync of a Plex library of 10,000 items (or QUILL_BENCH_PLEX_ITEMS) from a local stand-in
// of a Plex Media Server over loopback http, beside the folder scan of a folder holding the same
// number of songs (the first argument; scripts/run-benchmarks makes 10,000 tagged MP3 files with
// bench/make_tagged_mp3s). Each run is a process of its own (this program started again), so
// that its peak memory is its own:
//
//   idle            the process with its library opened and nothing synced: the floor
//   plex sync       PlexSource::sync into an empty library: 50 listing pages of 200 items, every
//                   item turned into a song and stored in batches of 25, no covers
//   plex covers     the same with a cover per album (10 items each): every new item fetches its
//                   thumbnail, 1,000 distinct images are written
//   folder scan     FolderSource::sync of the folder into an empty library
//
// Figures: items (or files) per second by the clock, median of three runs, and the peak resident
// memory of the run's process (maximum of the three), beside the idle floor.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "library_db/library_connection.hpp"
#include "library_db/listing/library_counts.hpp"
#include "library_db/store/connection.hpp"
#include "source/folder/folder_source.hpp"
#include "source/plex/plex_source.hpp"
#include "support/plex_fake.hpp"

namespace core = quill::core;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int kRuns = 3;

struct RunResult {
  double seconds = 0;
  std::uint64_t stored = 0;
  long peak_kib = 0;
};

// One measured run in a child process: "<this program> --child <what> <work dir> <argument>".
RunResult run_child(const std::string& what, const fs::path& work, const std::string& argument) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--child", what, work.string(), argument};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the child");
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(what + " run failed: " + text);
  }
  RunResult result;
  unsigned long long stored = 0;
  if (std::sscanf(text.c_str(), "%lf %llu %ld", &result.seconds, &stored, &result.peak_kib) != 3) {
    throw std::runtime_error(what + " run printed no figures: " + text);
  }
  result.stored = stored;
  return result;
}

// The peak resident memory of this process image (VmHWM). The rusage of a spawned child would
// also count the memory of the parent it was started from.
long peak_resident_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// The child's side: opens a fresh library in `work` and runs one sync, printing its seconds and
// the number of stored songs.
int child(const std::string& what, const fs::path& work, const std::string& argument) {
  fs::create_directories(work / "cache");
  core::install_library_connection(core::open_library_db(work / "songs.db"));
  std::unique_ptr<core::SourceProvider> source;
  if (what == "plex") {
    source =
        std::make_unique<core::PlexSource>(core::PlexSourceConfig{.base_url = argument,
                                                                  .server_name = "Bench",
                                                                  .machine_id = "bench",
                                                                  .username = "bench",
                                                                  .access_token = "server-token",
                                                                  .client_id = "bench-client",
                                                                  .section_ids = {"1"}},
                                           core::plex_network());
  } else if (what == "folder") {
    source = std::make_unique<core::FolderSource>(argument);
  }
  const Clock::time_point start = Clock::now();
  if (source) source->sync({work / "cache", core::next_scan_generation()});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.6f %llu %ld\n", seconds,
              static_cast<unsigned long long>(core::query_songs_meta().processed_count),
              peak_resident_kib());
  return 0;
}

struct Summary {
  double rate = 0;
  long peak_kib = 0;
};

Summary measure(const std::string& what, const fs::path& work, const std::string& argument,
                std::size_t expected) {
  std::vector<double> rates;
  long peak = 0;
  for (int run = 0; run < kRuns; ++run) {
    const fs::path dir = work / (what + std::to_string(run));
    const RunResult result = run_child(what, dir, argument);
    if (expected != 0 && result.stored != expected) {
      throw std::runtime_error(what + " stored " + std::to_string(result.stored) + " songs of " +
                               std::to_string(expected));
    }
    rates.push_back(expected != 0 ? static_cast<double>(expected) / result.seconds : 0.0);
    peak = std::max(peak, result.peak_kib);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::sort(rates.begin(), rates.end());
  return {rates[rates.size() / 2], peak};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return child(argv[2], argv[3], argv[4]);
  if (argc != 2 || !fs::is_directory(argv[1])) {
    std::fprintf(stderr, "usage: bench_plex_sync <folder of tagged MP3 files>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const char* items_text = std::getenv("QUILL_BENCH_PLEX_ITEMS");
  const std::size_t items = items_text != nullptr ? std::stoul(items_text) : 10000;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files += entry.is_regular_file() && entry.path().extension() == ".mp3";
  }

  std::vector<quill::test::FakePlexItem> tracks = quill::test::fake_plex_tracks(items);
  auto server = quill::test::FakePlexServer::start();
  server->set_sections({{"1", "Music", "artist", tracks}});
  std::string pattern = (fs::temp_directory_path() / "quill-bench-plex-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path work = pattern;

  std::printf("%zu Plex items from a stand-in on loopback http; %zu MP3 files in %s\n", items,
              files, folder.c_str());
  const Summary idle = measure("idle", work, "-", 0);
  const Summary plex = measure("plex", work, server->base_url(), items);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const std::string thumb = "/library/metadata/album" + std::to_string(i / 10) + "/thumb/1";
    tracks[i].thumb = thumb;
    server->set_file(thumb, std::string("\xFF\xD8\xFF\xE0", 4) + "cover " + std::to_string(i / 10) +
                                std::string(20000, 'c'));
  }
  server->set_items("1", tracks);
  const Summary covers = measure("plex", work, server->base_url(), items);
  const Summary scan = measure("folder", work, folder.string(), files);
  std::error_code ignored;
  fs::remove_all(work, ignored);

  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("idle (library opened)       %9s          peak %6.1f MiB\n", "", mib(idle.peak_kib));
  std::printf("plex sync, no covers        %9.0f items/s  peak %6.1f MiB\n", plex.rate,
              mib(plex.peak_kib));
  std::printf("plex sync, cover per album  %9.0f items/s  peak %6.1f MiB\n", covers.rate,
              mib(covers.peak_kib));
  std::printf("folder scan, first          %9.0f files/s  peak %6.1f MiB\n", scan.rate,
              mib(scan.peak_kib));
  return 0;
}
