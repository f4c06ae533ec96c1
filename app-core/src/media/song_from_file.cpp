#include "media/song_from_file.hpp"

#include <sys/stat.h>

#include <utility>

#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "media/file_hash.hpp"
#include "media/probe_media.hpp"
#include "platform/file_io.hpp"
#include "song/transcript_header.hpp"

namespace quill::core {

namespace {

void apply_probe(Song& song, MediaProbe&& probe) {
  song.title = std::move(probe.title);
  song.artist = std::move(probe.artist);
  song.album = std::move(probe.album);
  song.duration_secs = probe.duration_secs;
  song.album_art_path = std::move(probe.album_art_path);
}

}  // namespace

Song song_from_file(const std::filesystem::path& path, const std::filesystem::path& songs_cache_dir,
                    bool is_video, std::string* probe_failure,
                    const TranscriptHashes* transcripts) {
  // One open serves the size, the hash and the tags: a file read whole for its hash (as small
  // files are) is not read again for its tags.
  // A FIFO would block the open and a device might never end, so only regular files are read.
  struct stat info {};
  const UniqueFd file = open_regular_file(path, &info);
  // An empty file holds no song: made into one it would only fail its analysis later.
  if (info.st_size == 0) throw CoreError::message("the file is empty");
  OpenedAudioFile opened{.fd = file.get(), .content = std::nullopt};
  Song song{
      .path = path,
      .file_hash = compute_open_file_hash(file.get(), static_cast<std::uint64_t>(info.st_size),
                                          &opened.content),
      .is_video = is_video,
  };

  song.is_analyzed = is_song_cache_complete(songs_cache_dir, song.file_hash, transcripts);
  if (song.is_analyzed) {
    // A complete cache whose header cannot be read still counts as analysed.
    TranscriptHeader header =
        read_transcript_meta(songs_cache_dir, song.file_hash).value_or(TranscriptHeader{});
    song.language = std::move(header.language);
    song.key = std::move(header.key);
    song.tempo = header.tempo;
    song.no_stems = header.no_stems;
    song.transcript_source = header.transcript_source;
  }

  try {
    // Nothing between the hash and here hashes on this thread, so the content is still there.
    apply_probe(song, probe_media(path, is_video, songs_cache_dir, &opened));
  } catch (const CoreError& error) {
    if (probe_failure != nullptr) *probe_failure = error.what();
    song.title = title_from_file_name(path);
    song.artist = "Unknown Artist";
    song.album = "Unknown Album";
  }
  normalize_song(song);
  return song;
}

void probe_media_closure(Song& song, const std::filesystem::path& songs_cache_dir) {
  apply_probe(song, probe_media(song.path, song.is_video, songs_cache_dir));
  normalize_song(song);
}

}  // namespace quill::core
