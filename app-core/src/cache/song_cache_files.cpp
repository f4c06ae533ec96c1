/*
 * Names, finds and deletes the files that a song's analysis leaves in the cache folder, all of
 * which begin with the song's file hash. The path builders throw on a malformed hash, while the
 * queries and deletions answer false or do nothing. Key and tempo are turned into labels inside
 * the names, and the searches later match those names by prefix and ending. A song counts as
 * complete when it has a transcript together with a pair of stems, or a transcript that says there
 * are none. No state is kept between calls, so each answer reflects the disk at that moment.
 */
#include "cache/song_cache_files.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "blake3/blake3.hpp"
#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "platform/file_io.hpp"
#include "song/transcript_header.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlayableVideosFolder = "playable_videos";

void require_file_hash(std::string_view file_hash) {
  if (!is_file_hash(file_hash)) throw CoreError::message("invalid file hash");
}

// The hash is checked before any text is joined, so the path builders that go through here need no
// check of their own.
fs::path named(const fs::path& dir, std::string_view file_hash, std::string_view ending) {
  require_file_hash(file_hash);
  std::string name(file_hash);
  name += ending;
  return dir / name;
}

// Builds <hash><stem><key>_<tempo>.mp3. For the stem "_vocals_", the key "C# minor" and the tempo
// 1.25 the name ends in "_vocals_C#_minor_1.3.mp3".
fs::path shifted_stem_path(const fs::path& dir, std::string_view file_hash, std::string_view stem,
                           std::string_view key, double tempo) {
  require_file_hash(file_hash);
  std::string name(file_hash);
  name += stem;
  name += sanitize_key_label(key);
  name += '_';
  name += tempo_label(tempo);
  name += ".mp3";
  return dir / name;
}

// The names of the entries of a folder; empty when it cannot be listed. Listing stops at an
// entry that cannot be read, since the stream cannot be trusted after that.
std::vector<std::string> entry_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// `dir / name` as text, as the path would spell it.
std::string joined_text(const fs::path& dir, std::string_view name) {
  std::string text = dir.native();
  // An empty folder gets no slash, which would turn a relative name into one at the root.
  if (!text.empty() && text.back() != '/') text += '/';
  text += name;
  return text;
}

bool is_regular_file_text(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a regular file counts; a dangling link or any other error
  // gives false.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_file_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Deletes a directory entry as a file: a folder of a matching name stays, like every failure.
void unlink_entry(const fs::path& path) {
  ::unlink(path.c_str());
}

// The text between `prefix` and `suffix` when `name` is prefix + text + suffix.
std::optional<std::string_view> between(std::string_view name, std::string_view prefix,
                                        std::string_view suffix) {
  // The prefix is cut off before the suffix is tested, so the two cannot share characters. The
  // text between them may be empty, which still counts as a match.
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  return name;
}

// A transcript that is missing, unreadable, not UTF-8 or refused by the JSON reader counts as not
// saying so, which leaves the song incomplete rather than raising an error.
bool transcript_says_no_stems(const fs::path& transcript) {
  const std::optional<std::string> read = read_file(transcript);
  if (!read) return false;
  const std::string& text = *read;
  if (!is_valid_utf8(text)) return false;
  try {
    return read_no_stems_probe(text).no_stems;
  } catch (const json::Error&) {
    return false;
  }
}

}  // namespace

fs::path vocals_mp3_path(const fs::path& dir, std::string_view file_hash) {
  return named(dir, file_hash, "_vocals.mp3");
}

fs::path instrumental_mp3_path(const fs::path& dir, std::string_view file_hash) {
  return named(dir, file_hash, "_instrumental.mp3");
}

fs::path transcript_path(const fs::path& dir, std::string_view file_hash) {
  return named(dir, file_hash, "_transcript.json");
}

fs::path lyrics_path(const fs::path& dir, std::string_view file_hash) {
  return named(dir, file_hash, "_lyrics.json");
}

fs::path playable_video_path(const fs::path& dir, std::string_view file_hash) {
  const fs::path folder = dir / kPlayableVideosFolder;
  // Built before the folder is created, so a malformed hash throws without touching the disk.
  // Asking for the path creates the folder as a side effect; a failure to do so is ignored and
  // shows only when the file is used.
  fs::path path = named(folder, file_hash, ".mp4");
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return path;
}

fs::path shifted_vocals_path(const fs::path& dir, std::string_view file_hash, std::string_view key,
                             double tempo) {
  return shifted_stem_path(dir, file_hash, "_vocals_", key, tempo);
}

fs::path shifted_instrumental_path(const fs::path& dir, std::string_view file_hash,
                                   std::string_view key, double tempo) {
  return shifted_stem_path(dir, file_hash, "_instrumental_", key, tempo);
}

fs::path tempo_transcript_path(const fs::path& dir, std::string_view file_hash, double tempo) {
  return named(dir, file_hash, "_transcript_" + tempo_label(tempo) + ".json");
}

// Turns a key into a text fit for a file name. " Bb - minor" maps to "_Bb___minor", loses the
// underscore at the front and ends as "Bb__minor".
std::string sanitize_key_label(std::string_view key) {
  // White space at the ends needs no trimming of its own: a blank becomes '_', every other white
  // space character is dropped, and underscores at the ends are removed below anyway.
  std::string mapped;
  for (char c : key) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#') {
      mapped += c;
    } else if (c == ' ' || c == '-' || c == '_') {
      mapped += '_';
    }
    // Everything else goes, each byte of a non-ASCII character included.
  }
  const auto first = mapped.find_first_not_of('_');
  // Nothing but separators or dropped characters was given, as with "" or "--"; the label must not
  // be empty.
  if (first == std::string::npos) return "Unknown";
  const auto last = mapped.find_last_not_of('_');
  const std::string_view core = std::string_view(mapped).substr(first, last - first + 1);

  // One pass, pairs not overlapping: "___" becomes "__", as the names already on disk have it.
  std::string label;
  for (std::size_t i = 0; i < core.size(); ++i) {
    label += core[i];
    if (core[i] == '_' && i + 1 < core.size() && core[i + 1] == '_') ++i;
  }
  return label;
}

std::string tempo_label(double tempo) {
  // Rounds to one decimal, halves away from zero: 1.25 gives 12.5, then 13, then "1.3". Zero,
  // negative and non-finite tempos give "1.0". Tempos that round alike share a label and therefore
  // a file: 0.97 and 1.0 both give "1.0".
  const double value = std::isfinite(tempo) && tempo > 0.0 ? std::round(tempo * 10.0) / 10.0 : 1.0;
  // Fixed notation never uses an exponent; 400 bytes hold the largest double in full.
  std::array<char, 400> buffer{};
  const int n = std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool is_tempo_transcript_name(std::string_view file_name, std::string_view file_hash) {
  if (!is_file_hash(file_hash)) return false;
  // The underscore after "transcript" keeps the song's main transcript, <hash>_transcript.json,
  // from matching.
  const std::string prefix = std::string(file_hash) + "_transcript_";
  return between(file_name, prefix, ".json").has_value();
}

// Compares what follows the stem's name, such as "C#_minor_1.3", so the two stems must agree in
// both key and tempo. An instrumental at 1.3 and vocals at 1.0 are no pair.
bool has_shifted_stem_pair(const fs::path& dir, std::string_view file_hash) {
  if (!is_file_hash(file_hash)) return false;
  const std::string instrumental = std::string(file_hash) + "_instrumental_";
  const std::string vocals = std::string(file_hash) + "_vocals_";
  std::set<std::string, std::less<>> instrumental_rests;
  std::set<std::string, std::less<>> vocals_rests;
  for (const std::string& name : entry_names(dir)) {
    if (auto rest = between(name, instrumental, ".mp3")) {
      instrumental_rests.emplace(*rest);
    } else if (auto rest = between(name, vocals, ".mp3")) {
      vocals_rests.emplace(*rest);
    }
  }
  for (const std::string& rest : instrumental_rests) {
    if (vocals_rests.contains(rest)) return true;
  }
  return false;
}

bool is_song_cache_complete(const fs::path& dir, std::string_view file_hash) {
  return is_song_cache_complete(dir, file_hash, nullptr);
}

// Lets a caller that checks many songs list the folder once and pass the result to
// is_song_cache_complete. A folder that does not exist gives an empty set; none means the listing
// failed, so that missing hashes are not mistaken for missing transcripts.
std::optional<TranscriptHashes> list_transcript_hashes(const fs::path& dir) {
  constexpr std::string_view kEnding = "_transcript.json";
  DIR* const stream = ::opendir(dir.c_str());
  if (stream == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return TranscriptHashes{};
    return std::nullopt;
  }
  TranscriptHashes hashes;
  for (;;) {
    // Only errno tells the listing's end from a failure, and the work below may set it.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name.size() > kEnding.size() && name.ends_with(kEnding)) {
      const std::string_view hash = name.substr(0, name.size() - kEnding.size());
      if (is_file_hash(hash)) hashes.emplace(hash);
    }
  }
  // Read before closedir, which may change errno.
  const bool complete = errno == 0;
  ::closedir(stream);
  if (!complete) return std::nullopt;
  return hashes;
}

bool is_song_cache_complete(const fs::path& dir, std::string_view file_hash,
                            const TranscriptHashes* listed) {
  if (!is_file_hash(file_hash)) return false;
  // A listing can only rule a song out. A hash found in it is still checked on disk, since the
  // file may have gone since then; without a listing the disk alone decides.
  if (listed != nullptr && !listed->contains(file_hash)) return false;
  // Most songs a scan meets have no analysis: the transcript's name alone settles that, without
  // the copies of the cache folder's path that building a path makes.
  if (!is_regular_file_text(joined_text(dir, std::string(file_hash) + "_transcript.json"))) {
    return false;
  }
  const fs::path transcript = transcript_path(dir, file_hash);
  // Both stems must be of the same format: an MP3 instrumental beside OGG vocals does not count.
  // The checks run from cheap to costly, with the folder listing and the reading of the transcript
  // last.
  if (is_file_followed(instrumental_mp3_path(dir, file_hash)) &&
      is_file_followed(vocals_mp3_path(dir, file_hash))) {
    return true;
  }
  if (is_file_followed(named(dir, file_hash, "_instrumental.ogg")) &&
      is_file_followed(named(dir, file_hash, "_vocals.ogg"))) {
    return true;
  }
  if (has_shifted_stem_pair(dir, file_hash)) return true;
  return transcript_says_no_stems(transcript);
}

void remove_song_cache_files(const fs::path& dir, std::string_view file_hash) {
  if (!is_file_hash(file_hash)) return;
  // The transcript comes first, and a song without one is never complete, so a removal cut short
  // after that step does not leave a song that passes for analysed.
  const fs::path fixed[] = {
      transcript_path(dir, file_hash),      instrumental_mp3_path(dir, file_hash),
      vocals_mp3_path(dir, file_hash),      named(dir, file_hash, "_instrumental.ogg"),
      named(dir, file_hash, "_vocals.ogg"), named(dir, file_hash, "_lyrics.json"),
      playable_video_path(dir, file_hash),
  };
  for (const fs::path& path : fixed) {
    // For a link to a file, the link is deleted and its target stays.
    if (is_file_followed(path)) unlink_entry(path);
  }

  const std::string instrumental = std::string(file_hash) + "_instrumental_";
  const std::string vocals = std::string(file_hash) + "_vocals_";
  // The names are all collected before the first deletion, so no listing is open while the folder
  // changes.
  for (const std::string& name : entry_names(dir)) {
    if (!is_valid_utf8(name)) continue;
    // Shifted stems are matched by prefix alone, whatever their ending. The trailing underscore
    // sets them apart from the plain stems handled above.
    if (name.starts_with(instrumental) || name.starts_with(vocals) ||
        is_tempo_transcript_name(name, file_hash)) {
      unlink_entry(dir / name);
    }
  }
}

// Removes only the transcripts made for a tempo; the main transcript and the stems stay, so the
// song can still count as complete.
void remove_tempo_transcripts(const fs::path& dir, std::string_view file_hash) {
  if (!is_file_hash(file_hash)) return;
  for (const std::string& name : entry_names(dir)) {
    if (is_valid_utf8(name) && is_tempo_transcript_name(name, file_hash)) {
      unlink_entry(dir / name);
    }
  }
}

}  // namespace quill::core
