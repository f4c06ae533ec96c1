/*
 * Finds the LRC text lying beside a local song and returns it with its file name and kind. In
 * find_sidecar_lrc, match_of filters the folder's entries, better keeps one winner, and
 * is_directly_inside resolves that winner's links before the file is read, decoded and given
 * uniform line ends. load_sidecar_lrc puts a library lookup in front, and kSidecarLrc gives both
 * JSON functions the same format. Failed checks and file errors end as an empty result.
 */
#include "lyrics/sidecar_lrc.hpp"

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "json/record.hpp"
#include "library_db/records/song_records.hpp"
#include "platform/file_io.hpp"
#include "text/white_space.hpp"
#include "usdx/song_text.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

using P = json::Presence;

// Compared with the size on disk, before decoding; exactly 1,048,576 bytes still pass.
constexpr std::uintmax_t kMaxSidecarBytes = 1'048'576;
// Keep these in the order of the SidecarLrcKind members: unit_enum is given nothing else that ties
// a name to its member.
constexpr std::array<std::string_view, 2> kKindNames = {"lrc", "elrc"};

constexpr auto kSidecarLrc =
    json::record("SidecarLrc", json::field("text", P::Required, &SidecarLrc::text),
                 json::field("file_name", P::Required, &SidecarLrc::file_name),
                 json::field("kind", P::Required, &SidecarLrc::kind,
                             json::codec::unit_enum<SidecarLrcKind>(kKindNames)));

struct Match {
  std::string file_name;
  SidecarLrcKind kind;
  // True when stem and extension match byte for byte: for the stem "Song", "Song.lrc" is exact,
  // "song.lrc" and "Song.LRC" are not.
  bool exact;
};

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 letters stay intact;
// names differing in the case of such a letter do not match.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The listed name as a sidecar of the song's stem, or none.
std::optional<Match> match_of(const std::string& name, const std::string& stem) {
  if (!is_valid_utf8(name)) return std::nullopt;
  // The last dot counts, as it does for path::stem(): "a.b.mp3" has the stem "a.b" and so matches
  // "a.b.lrc".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  const std::string_view name_stem = std::string_view(name).substr(0, dot);
  const std::string lowered = ascii_lowered(extension);
  if (lowered != "lrc" && lowered != "elrc") return std::nullopt;
  if (ascii_lowered(name_stem) != ascii_lowered(stem)) return std::nullopt;
  return Match{name, lowered == "lrc" ? SidecarLrcKind::Lrc : SidecarLrcKind::Elrc,
               name_stem == stem && extension == lowered};
}

// Whether `candidate` is to be preferred to `chosen`; the outcome does not depend on the order
// of the listing.
bool better(const Match& candidate, const Match& chosen) {
  // Exactness outranks kind: for the stem "Song", "Song.elrc" beats "song.lrc".
  if (candidate.exact != chosen.exact) return candidate.exact;
  if (candidate.kind != chosen.kind) return candidate.kind == SidecarLrcKind::Lrc;
  return candidate.file_name < chosen.file_name;
}

// Fills real_file with the link-free path, which the caller must use from then on; a link to a
// file in a subfolder fails the parent comparison.
bool is_directly_inside(const fs::path& folder, const fs::path& file, fs::path& real_file) {
  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) return false;
  real_file = fs::canonical(file, error);
  if (error) return false;
  return real_file.parent_path() == real_folder;
}

// CR LF pairs, then lone CRs, become LF.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    // Skips the LF of a pair already written as one: "a\r\n\rb" becomes "a\n\nb".
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

void encode_sidecar_lrc(json::Encoder& out, const SidecarLrc& sidecar) {
  kSidecarLrc.write(out, sidecar);
}

json::Value sidecar_lrc_to_value(const SidecarLrc& sidecar) {
  return json::encode_value([&](json::Encoder& out) { encode_sidecar_lrc(out, sidecar); });
}

std::optional<SidecarLrc> find_sidecar_lrc(const Song& song) {
  if (song.origin.is_remote() || song.usdx) return std::nullopt;
  const fs::path folder = song.path.parent_path();
  const std::string stem = song.path.stem().string();
  if (folder.empty() || stem.empty() || !is_valid_utf8(stem)) return std::nullopt;

  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::optional<Match> chosen;
  // A failed increment turns the iterator into the end iterator, so the error check after the loop
  // is needed to reject a partly read listing.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return std::nullopt;
    std::optional<Match> match = match_of(entries->path().filename().string(), stem);
    if (!match) continue;
    std::error_code status_error;
    // Tested before the comparison, so that a folder named "Song.lrc" cannot displace a real file.
    if (!fs::is_regular_file(entries->path(), status_error)) continue;
    if (!chosen || better(*match, *chosen)) chosen = std::move(match);
  }
  if (error || !chosen) return std::nullopt;

  fs::path real_file;
  if (!is_directly_inside(folder, folder / chosen->file_name, real_file)) return std::nullopt;
  // Does not follow links, so a link put at the resolved path in the meantime is refused.
  const fs::file_status status = fs::symlink_status(real_file, error);
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(real_file, error);
  if (error || size > kMaxSidecarBytes) return std::nullopt;
  const std::optional<std::string> bytes = read_file(real_file);
  if (!bytes) return std::nullopt;
  std::string text = normalize_newlines(decode_song_text(*bytes));
  if (trim_unicode_white_space(text).empty()) return std::nullopt;
  return SidecarLrc{std::move(text), std::move(chosen->file_name), chosen->kind};
}

std::optional<SidecarLrc> load_sidecar_lrc(std::string_view file_hash) {
  std::optional<Song> song;
  try {
    song = get_song_by_hash(file_hash);
  } catch (const CoreError&) {
  }
  if (!song) return std::nullopt;
  return find_sidecar_lrc(*song);
}

}  // namespace quill::core
