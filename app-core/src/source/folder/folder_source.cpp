#include "source/folder/folder_source.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/function_ref.hpp"
#include "common/parallel_parts.hpp"
#include "core_error/core_error.hpp"
#include "kvx_format/song_from_bundle.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/text.hpp"
#include "log/log.hpp"
#include "media/song_from_file.hpp"
#include "source/folder/folder_playlists.hpp"
#include "source/folder/parallel_reads.hpp"
#include "usdx/usdx_import.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// New songs are handed to the writer in batches, which it stores in transactions of many
// batches while reading keeps ahead of it (store_row_batches).
constexpr std::size_t kBatchSize = 500;
// Batches handed to the writer and not stored yet, at most: reading waits beyond them.
constexpr std::size_t kBatchesWaiting = 16;
// New files from which the songs cache is listed once for their transcripts, rather than looked
// up song by song: a cache of many analysed songs takes longer to list than a few lookups.
constexpr std::size_t kListCacheFrom = 256;
// The library's count goes down by the failed files at most this often while files are read.
constexpr auto kFailedCountInterval = std::chrono::milliseconds(250);

struct SongFile {
  fs::path path;
  SongFileKind kind;
};

// What a walked file is to the library.
struct FileRole {
  enum Role : std::uint8_t { Other, Song, Playlist } role = Other;
  SongFileKind kind = SongFileKind::Audio;  // a song's
};

// Runs `work(i)` for every i below `count` on the usable cores, in runs of consecutive items.
void in_runs(std::size_t count, FunctionRef<void(std::size_t)> work) {
  run_in_runs(
      count, 4096,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) work(i);
      },
      std::min(usable_cores(), 8u));
}

void warn(const std::string& message) {
  log_warn(message);
}

// A database step whose failure the sync cannot act on: the next sync does it again.
template <class Fn>
void ignoring_failure(Fn&& fn) {
  try {
    fn();
  } catch (const CoreError&) {
  }
}

// A song read from its file, in the row form it is stored in; a song whose paths have no text
// form has none, and the line that says it is skipped.
struct ReadSong {
  std::optional<SongRow> row;
  std::string unstorable;

  static ReadSong of(const Song& song) {
    ReadSong read;
    read.row = storable_row(song, read.unstorable);
    return read;
  }
};

// The song kind of a walked file; "txt" files are asked `is_usdx_text`.
std::optional<SongFileKind> classify_song_file(
    const fs::path& path, const std::function<bool(const fs::path&)>& is_usdx_text) {
  const auto kind = song_file_kind_by_extension(path);
  if (kind != SongFileKind::Usdx) return kind;
  // A ".usdx" file is UltraStar by its name; a ".txt" file only by its headers.
  auto extension = file_extension(path).value_or("");
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "usdx") return kind;
  return is_usdx_text(path) ? kind : std::nullopt;
}

// Stores the rows of a scan in batches on a thread of its own, in the order they were added, so
// that taking the next read songs never waits for the database. A store that fails (the library
// locked by another program for longer than the wait for it, a full disk) ends the storing:
// the rows of its transaction are not stored, and the scan fails with it. Owner's thread: add,
// finish, failure, the destructor.
class RowWriter {
 public:
  explicit RowWriter(std::uint64_t generation)
      : generation_(generation), thread_([this] { work(); }) {}
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  ~RowWriter() { finish(); }

  void add(SongRow row) {
    pending_.push_back(std::move(row));
    if (pending_.size() >= kBatchSize) hand_over();
  }

  // Stores what is left and returns once every batch is stored, or the storing has failed.
  void finish() {
    if (!thread_.joinable()) return;
    if (!pending_.empty()) hand_over();
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Whether the storing has failed; the rows added after that are dropped.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The failure that ended the storing, once there is one.
  std::optional<CoreError> failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void hand_over() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || batches_.size() < kBatchesWaiting; });
    if (failure_) {
      pending_.clear();
      return;
    }
    batches_.push_back(std::move(pending_));
    pending_.clear();
    // The stored batches are freed here, away from the writer's thread.
    std::vector<std::vector<SongRow>> stored = std::exchange(stored_, {});
    lock.unlock();
    changed_.notify_all();
  }

  void work() {
    bool ended = false;
    const auto next = [&](bool wait) {
      std::unique_lock lock(mutex_);
      if (wait) changed_.wait(lock, [&] { return done_ || !batches_.empty(); });
      std::vector<SongRow> batch;
      if (!batches_.empty()) {
        batch = std::move(batches_.front());
        batches_.pop_front();
      } else if (wait) {
        ended = true;
      }
      lock.unlock();
      changed_.notify_all();
      return batch;
    };
    const auto spent = [&](std::vector<SongRow>& batch) {
      const std::lock_guard lock(mutex_);
      stored_.push_back(std::move(batch));
    };
    while (!ended) {
      try {
        store_row_batches(generation_, next, spent);
      } catch (const CoreError& error) {
        {
          const std::lock_guard lock(mutex_);
          failure_ = error;
          batches_.clear();
        }
        failed_.store(true, std::memory_order_release);
        changed_.notify_all();
        return;
      }
    }
  }

  const std::uint64_t generation_;
  std::vector<SongRow> pending_;  // the owner's batch being filled
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<SongRow>> batches_;
  std::vector<std::vector<SongRow>> stored_;  // stored batches, for the owner to free
  bool done_ = false;
  std::optional<CoreError> failure_;
  std::atomic<bool> failed_{false};
  std::thread thread_;  // last: started once the members above exist
};

}  // namespace

FolderSongReaders default_folder_song_readers() {
  return FolderSongReaders{
      .from_file =
          [](const fs::path& path, const fs::path& cache, bool is_video,
             const TranscriptHashes* transcripts) {
            std::string probe_failure;
            Song song = song_from_file(path, cache, is_video, &probe_failure, transcripts);
            if (!probe_failure.empty()) {
              warn("Could not read the tags of " + display_path(path) + ": " + probe_failure +
                   "; using the file name");
            }
            return song;
          },
      .from_bundle = [](const fs::path& path,
                        const fs::path& cache) { return song_from_bundle(path, cache); },
      .is_usdx_text = [](const fs::path& path) { return is_usdx_text(path); },
      .usdx_media_paths = [](const fs::path& path) { return read_usdx_media_paths(path); },
      .import_usdx = [](const fs::path& path,
                        const fs::path& cache) { return import_usdx_song(path, cache); },
  };
}

fs::path normal_folder_path(const fs::path& folder) {
  // ".." stays: through a link it need not lead back to the parent written before it.
  fs::path normal;
  for (const fs::path& part : folder) {
    if (part.empty() || part == ".") continue;
    normal /= part;
  }
  return normal.empty() ? folder : normal;
}

FolderSource::FolderSource(fs::path folder, FolderSongReaders readers)
    : folder_(std::move(folder)), readers_(std::move(readers)) {}

std::string FolderSource::label() const {
  return display_path(folder_);
}

bool FolderSource::holds_library(std::string_view stored_label) const {
  return display_path(normal_folder_path(folder_)) ==
         display_path(normal_folder_path(fs::path(std::string(stored_label))));
}

void FolderSource::check_readable() const {
  check_library_folder(folder_);
}

void FolderSource::sync(const SyncContext& context) {
  // Walked in its normal form, so that "/music/" and "/music" give the same song paths.
  const fs::path folder = normal_folder_path(folder_);
  LibraryWalk walk = walk_library_folder(folder);
  // What each file is, on several threads: "txt" files are opened to tell.
  std::vector<FileRole> roles(walk.files.size());
  in_runs(walk.files.size(), [&](std::size_t i) {
    const fs::path& path = walk.files[i];
    if (const auto kind = classify_song_file(path, readers_.is_usdx_text)) {
      roles[i] = {FileRole::Song, *kind};
    } else if (is_playlist_file(path)) {
      roles[i].role = FileRole::Playlist;
    }
  });
  std::vector<SongFile> walked;
  std::vector<fs::path> playlists;
  for (std::size_t i = 0; i < walk.files.size(); ++i) {
    if (roles[i].role == FileRole::Song) {
      walked.push_back({std::move(walk.files[i]), roles[i].kind});
    } else if (roles[i].role == FileRole::Playlist) {
      playlists.push_back(std::move(walk.files[i]));
    }
  }
  std::vector<std::string> unseen;
  for (const UnseenPlace& place : walk.unseen) {
    warn("Cannot read " + display_path(place.path) + ": " + place.reason +
         "; keeping the songs stored there");
    unseen.push_back(display_path(place.path));
  }

  // The media files of UltraStar songs belong to those songs and are no songs of their own.
  std::set<fs::path> usdx_media;
  for (const SongFile& file : walked) {
    if (file.kind != SongFileKind::Usdx) continue;
    for (auto& media : readers_.usdx_media_paths(file.path)) usdx_media.insert(std::move(media));
  }
  std::vector<SongFile> kept;
  for (auto& file : walked) {
    if (file.kind != SongFileKind::Usdx && usdx_media.contains(file.path)) continue;
    kept.push_back(std::move(file));
  }
  std::vector<std::string> path_texts(kept.size());
  in_runs(kept.size(), [&](std::size_t i) { path_texts[i] = display_path(kept[i].path); });

  ignoring_failure([&] { prune_missing_paths(path_texts, unseen); });
  ignoring_failure([&] { set_library_meta(label(), static_cast<std::int64_t>(kept.size())); });
  std::unordered_set<std::string> stored;
  ignoring_failure([&] { stored = load_song_paths(); });

  std::vector<const SongFile*> fresh;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!stored.contains(path_texts[i])) fresh.push_back(&kept[i]);
  }
  // Listed once for the many songs of a large scan; a few new songs look each up instead.
  const std::optional<TranscriptHashes> transcripts =
      fresh.size() >= kListCacheFrom ? list_transcript_hashes(context.cache_dir) : std::nullopt;
  const auto read = [&](const SongFile& file) {
    switch (file.kind) {
      case SongFileKind::Audio:
      case SongFileKind::Video:
        return readers_.from_file(file.path, context.cache_dir, file.kind == SongFileKind::Video,
                                  transcripts ? &*transcripts : nullptr);
      case SongFileKind::Usdx:
        return readers_.import_usdx(file.path, context.cache_dir);
      case SongFileKind::Bundle:
        break;
    }
    return readers_.from_bundle(file.path, context.cache_dir);
  };
  const auto current = [&] { return current_scan_generation() == context.generation; };
  // A file that fails is handled as well as one that is stored: it leaves the count the
  // library's progress runs up to, so that the progress ends. Each failure is logged, and
  // their number once the files are read.
  std::size_t failed = 0;
  std::size_t failed_in_meta = 0;
  auto last_meta_write = std::chrono::steady_clock::now();
  const auto count_failures = [&](bool now) {
    if (failed == failed_in_meta) return;
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - last_meta_write < kFailedCountInterval) return;
    ignoring_failure(
        [&] { set_library_meta(label(), static_cast<std::int64_t>(kept.size() - failed)); });
    failed_in_meta = failed;
    last_meta_write = at;
  };
  // Hashing, tag reading and the row form of each song run on every core but one; the rows are
  // taken in walk order here, and stored in that order by one writer of their own on the core
  // left: the store is the slower side, and a writer waiting for a core behind the readers held
  // the whole scan up. On two cores both read and the writer shares them: one reader left half
  // of the writer's core idle.
  std::optional<CoreError> stored_failure;
  {
    RowWriter writer(context.generation);
    ParallelReads<ReadSong> reads(
        fresh.size(), [&](std::size_t i) { return ReadSong::of(read(*fresh[i])); }, current, 1);
    for (std::size_t i = 0; i < fresh.size() && !writer.failed(); ++i) {
      if (!current()) return;
      ReadResult<ReadSong> result = reads.take(i);
      if (!result.value) {
        warn("Failed to process " + display_path(fresh[i]->path) + ": " + result.error);
        ++failed;
      } else if (result.value->row) {
        writer.add(std::move(*result.value->row));
      } else {
        log_library(result.value->unstorable);
        ++failed;
      }
      count_failures(false);
    }
    writer.finish();
    stored_failure = writer.failure();
  }
  if (!current()) return;
  // Worded by the store: its rows, or the indexes it makes once they are stored.
  if (stored_failure) throw *stored_failure;
  count_failures(true);
  if (context.unreadable_files) context.unreadable_files(failed);
  if (failed > 0) {
    warn("[scanner] " + std::to_string(failed) + " of " + std::to_string(kept.size()) +
         " song files could not be read; the lines above name each");
  }

  if (current_scan_generation() == context.generation) {
    sync_folder_playlists(folder, std::move(playlists));
  }
}

void FolderSource::refresh_song(Song& song, const fs::path& songs_cache_dir) {
  if (song.origin.is_remote()) {
    throw CoreError::message("folder source asked to refresh a remote song");
  }
  probe_media_closure(song, songs_cache_dir);
}

fs::path FolderSource::download_source(const Song& song, const fs::path&) {
  return song.path;
}

std::optional<RemoteStream> FolderSource::stream_video(const Song&,
                                                       const std::optional<std::string>&) {
  return std::nullopt;
}

}  // namespace quill::core
