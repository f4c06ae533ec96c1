#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/library_source.hpp"
#include "song/song.hpp"

namespace quill::core {

// The kind code a provider reports: 0 folder, 1 jellyfin, 2 navidrome, 3 plex.
using SourceKind = LibrarySourceKind;

// What a sync works with: the songs cache directory (created by the scanner beforehand) and the
// scan generation the sync belongs to. A sync stops early, with success, once the process-wide
// scan generation has moved past `generation`.
struct SyncContext {
  std::filesystem::path cache_dir;
  std::uint64_t generation = 0;
  // Told, once the source's files are read, how many of them could not be read (when set). A
  // sync that reads no files of its own never calls it.
  std::function<void(std::uint64_t count)> unreadable_files;
};

// The body of a remote response, read in order until it reports the end.
class RemoteBody {
 public:
  virtual ~RemoteBody() = default;
  // Fills the front of `buffer` and gives the number of bytes written; 0 means the end. Throws
  // CoreError when the transfer fails.
  virtual std::size_t read(std::span<std::byte> buffer) = 0;
};

// An open ranged response of a media server, handed to the media server to copy to its client.
struct RemoteStream {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
  std::unique_ptr<RemoteBody> body;
};

// An instantiated library source. One holder owns it at a time; it keeps nothing that ties it
// to the thread that built it, so it may be moved to another thread, but it is used by one
// thread at a time. Every failure is a CoreError.
class SourceProvider {
 public:
  virtual ~SourceProvider() = default;

  virtual SourceKind kind() const = 0;
  // Identifies the library: the scanner empties the library when the stored label differs.
  virtual std::string label() const = 0;
  // Whether the library filled from the source labelled `stored_label` is this source's; the
  // scanner empties the library when it is not. By default, when the labels are equal.
  virtual bool holds_library(std::string_view stored_label) const {
    return label() == stored_label;
  }
  // Throws CoreError when the source plainly cannot be read (a folder that is not there), so
  // that a library is never emptied for a source that cannot fill it again. Makes no network
  // request: by default it passes.
  virtual void check_readable() const {}
  // Throws CoreError when the source cannot be read now, for a command to refuse a source before
  // it is stored. A media-server source asks its server once (blocking); by default it is
  // check_readable.
  virtual void check_reachable() const { check_readable(); }
  // Brings the library database in line with the source (removed songs, new songs, the meta row,
  // the playlists). Runs on the scan thread.
  virtual void sync(const SyncContext& context) = 0;
  // Reads the song's metadata again from the source into `song`; the caller stores it.
  virtual void refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) = 0;
  // The local file holding the song's media as the source keeps it.
  virtual std::filesystem::path download_source(const Song& song,
                                                const std::filesystem::path& songs_cache_dir) = 0;
  // Opens a ranged stream of a remote video song; none when this source does not stream it.
  virtual std::optional<RemoteStream> stream_video(const Song& song,
                                                   const std::optional<std::string>& range) = 0;
};

}  // namespace quill::core
