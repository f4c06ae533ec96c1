#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache/song_cache_files.hpp"
#include "source/folder/folder_walk.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// How the folder sync turns one file into a song. Every reader may throw CoreError, which
// counts as a failed file.
struct FolderSongReaders {
  // Audio and video files: (path, songs cache directory, video flag, the transcripts the cache
  // held as the reading began, none when it could not be listed).
  std::function<Song(const std::filesystem::path&, const std::filesystem::path&, bool,
                     const TranscriptHashes*)>
      from_file;
  // Song bundles: (path, songs cache directory).
  std::function<Song(const std::filesystem::path&, const std::filesystem::path&)> from_bundle;
  // Whether a "txt" file is an UltraStar text.
  std::function<bool(const std::filesystem::path&)> is_usdx_text;
  // The audio, vocals, instrumental and video files an UltraStar text names, joined to its
  // folder; empty when the text cannot be read.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> usdx_media_paths;
  // UltraStar texts: (path, songs cache directory).
  std::function<Song(const std::filesystem::path&, const std::filesystem::path&)> import_usdx;
};

// The library's own readers.
FolderSongReaders default_folder_song_readers();

// The folder path without "." components, repeated separators or a trailing separator; ".."
// components stay. Pure text work: nothing is looked up.
std::filesystem::path normal_folder_path(const std::filesystem::path& folder);

// A folder of music on this machine as the library source.
class FolderSource final : public SourceProvider {
 public:
  explicit FolderSource(std::filesystem::path folder,
                        FolderSongReaders readers = default_folder_song_readers());

  SourceKind kind() const override { return SourceKind::Folder; }
  // The folder path as text, unrepresentable bytes as U+FFFD.
  std::string label() const override;
  // True when both name the folder in the same normal form: "/music", "/music/" and
  // "/music/./" are one library.
  bool holds_library(std::string_view stored_label) const override;
  // The walk's error when the folder does not exist or cannot be listed.
  void check_readable() const override;
  // Walks the folder (in its normal form) and brings the library in line with it: songs of
  // vanished files are removed, except those under places the walk could not look into (each
  // such place logged), the meta row gets the label and the number of song files, new files are
  // read (on every core, so the readers must be safe to call from several threads at once) and
  // stored in walk order by a writer thread of the sync's own (in transactions that grow while
  // reading keeps ahead of it, see store_row_batches), and the folder's playlists replace the
  // stored ones.
  // Files that fail are logged and tried again next time; the failures of the other database
  // steps are dropped (the next sync does them again). Stops with success once a newer scan
  // starts. Throws CoreError, with nothing changed, when the folder itself is missing or
  // unreadable: an unplugged drive must not empty the library; and "could not store the songs
  // found: …" when the new songs cannot be stored (the library locked by another program for
  // longer than the wait for it, a full disk), the songs stored before staying and the rest left
  // to the next sync.
  void sync(const SyncContext& context) override;
  // Local songs only: probes the file again and takes over its tags, duration and cover.
  // Throws CoreError "folder source asked to refresh a remote song" for other songs, or the
  // probe's error (the song unchanged).
  void refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) override;
  // The song's stored path, untested.
  std::filesystem::path download_source(const Song& song,
                                        const std::filesystem::path& songs_cache_dir) override;
  // A folder streams nothing.
  std::optional<RemoteStream> stream_video(const Song& song,
                                           const std::optional<std::string>& range) override;

  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  std::filesystem::path folder_;
  FolderSongReaders readers_;
};

}  // namespace quill::core
