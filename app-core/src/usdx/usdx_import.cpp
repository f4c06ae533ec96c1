#include "usdx/usdx_import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "json/writer.hpp"
#include "media/audio_tags.hpp"
#include "media/cover.hpp"
#include "media/file_hash.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"
#include "text/case_mapping.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "usdx/song_text.hpp"
#include "usdx/usdx_parser.hpp"
#include "usdx/usdx_transcript.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDetectionBytes = 2048;

// The folder joined with a media name, unless the name is absolute or climbs out with "..".
// The name comes from a downloaded song file and must not reach files outside its folder.
std::optional<fs::path> join_media_name(const fs::path& folder, std::string_view name) {
  const fs::path relative{std::string(trim_unicode_white_space(name))};
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  return folder / relative;
}

// True when the existing file lies inside the folder once every link is resolved.
bool resolves_inside(const fs::path& folder, const fs::path& file) {
  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) return false;
  const fs::path real_file = fs::canonical(file, error);
  if (error) return false;
  auto f = real_file.begin();
  for (auto d = real_folder.begin(); d != real_folder.end(); ++d, ++f) {
    if (f == real_file.end() || *f != *d) return false;
  }
  return f != real_file.end();
}

// A media name that may be used: joined, existing and inside the folder.
std::optional<fs::path> existing_media(const fs::path& folder, std::string_view name) {
  std::optional<fs::path> path = join_media_name(folder, name);
  if (!path) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(*path, error) || !resolves_inside(folder, *path)) return std::nullopt;
  return path;
}

// The media files one text names, joined to its folder; whether they exist is not tested.
struct UsdxMediaRefs {
  fs::path audio;
  std::optional<fs::path> vocals;
  std::optional<fs::path> instrumental;
  std::optional<fs::path> video;
};

// The media files of a text that parses; none otherwise. References that would leave the
// folder are left out.
std::optional<UsdxMediaRefs> read_usdx_header(const fs::path& txt_path) {
  UsdxSong song;
  try {
    song = parse_usdx(txt_path);
  } catch (const CoreError&) {
    return std::nullopt;
  }
  const fs::path folder = txt_path.parent_path();
  if (folder.empty()) return std::nullopt;
  const auto optional_ref = [&](const std::optional<std::string>& name) {
    return name ? join_media_name(folder, *name) : std::nullopt;
  };
  UsdxMediaRefs refs;
  // An audio name that leaves the folder names nothing this song may claim.
  if (auto audio = join_media_name(folder, song.audio)) refs.audio = std::move(*audio);
  refs.vocals = optional_ref(song.vocals);
  refs.instrumental = optional_ref(song.instrumental);
  refs.video = optional_ref(song.video);
  return refs;
}

// The bytes of the cover file the text names (inside its folder); none when it cannot be read.
std::optional<std::string> read_usdx_cover(const fs::path& txt_path,
                                           const std::optional<std::string>& cover) {
  const fs::path folder = txt_path.parent_path();
  if (folder.empty() || !cover) return std::nullopt;
  const std::optional<fs::path> path = existing_media(folder, *cover);
  if (!path) return std::nullopt;
  return read_file(*path);
}

// Stores a cover picture in the songs cache under the name of its digest, unless a file of that
// name is there already; none for empty bytes or when it cannot be written.
std::optional<fs::path> cache_cover_image(const fs::path& songs_cache_dir, std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  try {
    return store_cover(songs_cache_dir, bytes);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

}  // namespace

bool is_usdx_text(const fs::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return false;
  std::array<char, kDetectionBytes> buffer{};
  ssize_t n = 0;
  do {
    n = ::read(file.get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  std::string text = decode_song_text(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  std::transform(text.begin(), text.end(), text.begin(), ascii_upper);
  return text.find("#TITLE") != std::string::npos &&
         (text.find("#MP3") != std::string::npos || text.find("#AUDIO") != std::string::npos);
}

std::vector<fs::path> read_usdx_media_paths(const fs::path& txt_path) {
  std::vector<fs::path> paths;
  std::optional<UsdxMediaRefs> refs = read_usdx_header(txt_path);
  if (!refs) return paths;
  if (!refs->audio.empty()) paths.push_back(std::move(refs->audio));
  for (auto* optional : {&refs->vocals, &refs->instrumental, &refs->video}) {
    if (*optional) paths.push_back(std::move(**optional));
  }
  return paths;
}

std::optional<fs::path> resolve_usdx_media(const fs::path& folder,
                                           const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return existing_media(folder, *name);
}

Song import_usdx_song(const fs::path& txt_path, const fs::path& songs_cache_dir) {
  const UsdxSong parsed = parse_usdx(txt_path);
  const fs::path folder = txt_path.parent_path();
  if (folder.empty()) throw CoreError::message("USDX file has no parent directory");

  const std::optional<fs::path> audio = join_media_name(folder, parsed.audio);
  if (!audio) throw CoreError::message("USDX media name leaves the song folder: " + parsed.audio);
  std::error_code error;
  if (!fs::is_regular_file(*audio, error)) {
    throw CoreError::message("USDX audio file not found: " + display_path(*audio));
  }
  if (!resolves_inside(folder, *audio)) {
    throw CoreError::message("USDX media name leaves the song folder: " + parsed.audio);
  }

  UsdxBundle bundle{
      .txt_path = txt_path,
      .audio = *audio,
      .vocals = resolve_usdx_media(folder, parsed.vocals),
      .instrumental = resolve_usdx_media(folder, parsed.instrumental),
      .video = resolve_usdx_media(folder, parsed.video),
  };
  // The text identifies the song: two texts may share one audio file.
  const std::string file_hash = compute_file_hash(txt_path);
  write_file_atomically(transcript_path(songs_cache_dir, file_hash),
                        json::to_text(build_usdx_transcript(parsed), json::Layout::Pretty));

  double duration = 0;
  std::optional<std::string> embedded_picture;
  try {
    RawProbe probe = read_audio_tags(*audio);
    duration = probe.duration_secs;
    embedded_picture = std::move(probe.picture);
  } catch (const CoreError&) {
    // A song without readable tags still sings; its length then comes from the text.
  }
  if (!(duration > 0) || !std::isfinite(duration)) duration = parsed.end.value_or(0.0) / 1000.0;

  // A cover file the text names wins over the audio's picture, even when it is empty.
  std::optional<std::string> picture = read_usdx_cover(txt_path, parsed.cover);
  if (!picture) picture = std::move(embedded_picture);
  std::optional<fs::path> cover;
  if (picture) cover = cache_cover_image(songs_cache_dir, *picture);

  Song song{
      .path = txt_path,
      .file_hash = file_hash,
      .title = parsed.title,
      .artist = parsed.artist,
      .album = parsed.edition.value_or("USDX"),
      .duration_secs = duration,
      .album_art_path = std::move(cover),
      .is_analyzed = true,
      .language = parsed.language,
      .transcript_source = TranscriptSource::Usdx,
      .key = std::nullopt,
      .override_key = std::nullopt,
      .tempo = 1.0,
      .key_offset = 0,
      .is_video = false,
      .usdx = std::move(bundle),
      .origin = SongOrigin{},
      .no_stems = false,
  };
  normalize_song(song);
  return song;
}

}  // namespace quill::core
