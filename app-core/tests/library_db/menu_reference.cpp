/*
 * Works out the library menu by reading joined rows and tallying them in memory, and fills a
 * library with random data. library_menu_by_statement reads the queue, then the songs, then the
 * playlist members. FirstSeen keeps the row order of the SQL for artists, albums and playlists,
 * while folders grow into a tree that list_folders sorts and flattens. fill_random_library stores
 * songs before playlists, because playlist members are looked up by path.
 */
#include "library_db/menu_reference.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "library_db/menu/library_menu.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/sqlite.hpp"
#include "text/case_mapping.hpp"

namespace quill::test {

namespace {

using core::LibraryMenuItem;

struct Counts {
  std::uint64_t count = 0;
  std::uint64_t analysed = 0;
  std::uint64_t queued = 0;
  std::uint64_t analysing = 0;

  // Called once per joined row. The status is empty for a song without a queue row, and a status
  // such as "failed" raises neither queue number.
  void add(bool is_analyzed, const std::string& status) {
    ++count;
    if (is_analyzed) ++analysed;
    if (status == "queued") ++queued;
    if (status == "analyzing") ++analysing;
  }
};

// The total comes first in Counts but after the other three numbers in the menu item, so the order
// here matters.
LibraryMenuItem entry(std::string value, std::string label, const Counts& c) {
  return LibraryMenuItem{std::move(value), std::move(label), c.analysed,  c.queued,
                         c.analysing,      c.count,          std::nullopt};
}

// Keys listed in the order of their first appearance, each with its counts.
template <class Key>
class FirstSeen {
 public:
  // The size of order_ is the index a new key will get; try_emplace ignores it if the key is
  // known. Keys b, a, b give b index 0 with the same counts returned twice, and a index 1. Use the
  // reference at once: a later call that adds a key can reallocate order_ and leave it dangling.
  Counts& at(const Key& key) {
    const auto [it, added] = index_.try_emplace(key, order_.size());
    if (added) order_.emplace_back(key, Counts{});
    return order_[it->second].second;
  }
  const std::vector<std::pair<Key, Counts>>& entries() const { return order_; }

 private:
  std::map<Key, std::size_t> index_;
  std::vector<std::pair<Key, Counts>> order_;
};

// A node of the folder tree, owned by its parent through children. Its counts take in the songs of
// all folders below it. The root only holds the top level and is not listed itself.
struct Folder {
  std::string name;
  std::string value;  // the prefix of its first row
  std::uint32_t depth = 0;
  Counts counts;
  // The key is the exact name, so "Rock" and "rock" stay separate folders.
  std::map<std::string, std::unique_ptr<Folder>> children;  // by name
};

void list_folders(const Folder& parent, std::vector<LibraryMenuItem>& out) {
  std::vector<const Folder*> children;
  for (const auto& [name, child] : parent.children) children.push_back(child.get());
  // The map gives byte order, in which "Z" comes before "a b"; comparing lower-case names puts "a
  // b" first. Names that differ only in case fall back to byte order, as in "ROCK", "Rock",
  // "rock", which keeps the result fixed.
  std::sort(children.begin(), children.end(), [](const Folder* a, const Folder* b) {
    const std::string lower_a = core::unicode_lower(a->name);
    const std::string lower_b = core::unicode_lower(b->name);
    if (lower_a != lower_b) return lower_a < lower_b;
    return a->name < b->name;
  });
  for (const Folder* child : children) {
    LibraryMenuItem item = entry(child->value, child->name, child->counts);
    item.depth = child->depth;
    out.push_back(std::move(item));
    // Recursing right after the push places a folder directly before its own subtree, so the flat
    // list and the depths together describe the tree.
    list_folders(*child, out);
  }
}

}  // namespace

core::LibraryMenuItems library_menu_by_statement() {
  return core::with_library_connection([](core::SqliteDb& db) {
    std::string library_folder;
    {
      core::Statement meta = db.prepare("SELECT folder FROM library_meta WHERE id = 1");
      // Without a meta row the library folder stays empty, and folder_components gets that empty
      // text.
      if (meta.step()) library_folder = meta.column_text(0);
    }
    Counts all, videos, usdx, no_artist, no_album;
    {
      // The queue numbers for "All" and "Queued" come from the queue table alone. A queue row
      // whose hash matches no song is counted here, though it appears in no artist, album or
      // folder.
      core::Statement queue = db.prepare("SELECT status FROM analysis_queue");
      while (queue.step()) {
        const std::string status = queue.column_text(0);
        if (status == "queued") ++all.queued;
        if (status == "analyzing") ++all.analysing;
      }
    }
    FirstSeen<std::string> artists;
    FirstSeen<std::pair<std::string, std::string>> albums;
    Folder root;
    // The outer join keeps songs without a queue row, with a NULL status. Songs that share a hash
    // each get the status of its queue row. NOCASE folds ASCII letters only, so "BJÖRK" and
    // "björk" do not compare as equal.
    core::Statement rows = db.prepare(
        "SELECT songs.path, songs.artist, songs.album, songs.is_analyzed, songs.is_video, "
        "songs.transcript_source, analysis_queue.status FROM (songs LEFT OUTER JOIN "
        "analysis_queue ON (analysis_queue.file_hash = songs.file_hash)) "
        "ORDER BY songs.artist COLLATE NOCASE, songs.album COLLATE NOCASE");
    while (rows.step()) {
      const std::string path = rows.column_text(0);
      const std::string artist = rows.column_text(1);
      const std::string album = rows.column_text(2);
      const bool analysed = rows.column_int64(3) != 0;
      const bool video = rows.column_int64(4) != 0;
      const bool is_usdx = !rows.column_is_null(5) && rows.column_text(5) == "usdx";
      const std::string status = rows.column_is_null(6) ? std::string() : rows.column_text(6);
      // all.add would be wrong here: the queue numbers were already taken from the queue table and
      // would be counted twice.
      ++all.count;
      if (analysed) ++all.analysed;
      if (video) videos.add(analysed, status);
      if (is_usdx) usdx.add(analysed, status);
      if (artist == "Unknown Artist") no_artist.add(analysed, status);
      if (album == "Unknown Album") no_album.add(analysed, status);
      artists.at(artist).add(analysed, status);
      albums.at({artist, album}).add(analysed, status);
      // Walks down from the root and counts the song in every folder on its way. For components
      // "Rock" and "a b", it counts in "Rock" at depth 0 and in "a b" at depth 1. A folder's value
      // is set on creation and stays, even if a later path has another prefix.
      Folder* folder = &root;
      std::uint32_t depth = 0;
      for (const core::FolderComponent& component : core::folder_components(path, library_folder)) {
        std::unique_ptr<Folder>& child = folder->children[component.name];
        if (!child) {
          child = std::make_unique<Folder>();
          child->name = component.name;
          child->value = component.prefix;
          child->depth = depth;
        }
        child->counts.add(analysed, status);
        folder = child.get();
        ++depth;
      }
    }

    core::LibraryMenuItems menu;
    // The braces fill Counts in the order total, analysed, queued, analysing. With 3 rows queued
    // and 1 analysing, "Queued" shows a total of 4.
    menu.hot = {
        entry("all", "All", all),
        entry("queued", "Queued", {all.queued + all.analysing, 0, all.queued, all.analysing}),
        entry("analysed", "Analysed", {all.analysed, all.analysed, 0, 0}),
        entry("videos", "Videos", videos), entry("usdx", "USDX", usdx)};
    menu.no_metadata = {entry("unknown_artist", "Unknown Artist", no_artist),
                        entry("unknown_album", "Unknown Album", no_album)};
    for (const auto& [artist, counts] : artists.entries()) {
      menu.artists.push_back(entry(artist, artist, counts));
    }
    for (const auto& [key, counts] : albums.entries()) {
      // The value puts a control character between artist and album, so the pairs "a", "bc" and
      // "ab", "c" give different values. The label shows the album first.
      menu.albums.push_back(entry(key.first + '\x1F' + key.second,
                                  key.second + " \xE2\x80\x94 " + key.first, counts));
    }
    list_folders(root, menu.folders);

    FirstSeen<std::string> playlist_order;
    std::map<std::string, std::string> playlist_names;
    // The inner joins drop a playlist without songs, so it gets no menu entry.
    core::Statement playlists = db.prepare(
        "SELECT playlists.id, playlists.name, songs.is_analyzed, analysis_queue.status FROM "
        "(((playlists INNER JOIN playlist_songs ON (playlist_songs.playlist_id = playlists.id)) "
        "INNER JOIN songs ON (songs.id = playlist_songs.song_id)) LEFT OUTER JOIN "
        "analysis_queue ON (analysis_queue.file_hash = songs.file_hash)) "
        "ORDER BY playlists.name COLLATE NOCASE");
    while (playlists.step()) {
      // Grouping goes by id, since two playlists may share a name and their rows may then come
      // mixed.
      const std::string id = playlists.column_text(0);
      playlist_names.try_emplace(id, playlists.column_text(1));
      playlist_order.at(id).add(playlists.column_int64(2) != 0, playlists.column_is_null(3)
                                                                    ? std::string()
                                                                    : playlists.column_text(3));
    }
    for (const auto& [id, counts] : playlist_order.entries()) {
      menu.playlists.push_back(entry(id, playlist_names.at(id), counts));
    }
    return menu;
  });
}

// The same seed gives the same library again in the same build. Each draw advances the one
// generator, so adding, removing or moving a draw changes the data that follows for every seed.
void fill_random_library(ListingLibrary& library, std::uint64_t seed, std::size_t max_songs) {
  std::mt19937_64 rng(seed);
  // n must not be 0, as the remainder would be undefined; callers check for empty lists first.
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto pick = [&](const auto& items) { return std::string(items[below(std::size(items))]); };
  auto chance = [&](std::size_t percent) { return below(100) < percent; };

  static constexpr std::array<std::string_view, 16> kArtists = {
      "ABBA", "abba", "Abba",           "Björk",        "BJÖRK", "björk", "Queen", "queen",
      "Ädam", "adam", "Unknown Artist", "宇多田ヒカル", "Кино",  "кино",  "",      "Zed"};
  static constexpr std::array<std::string_view, 12> kAlbums = {
      "Gold", "gold",          "GOLD", "Arrival",      "Ágætis byrjun", "ágætis byrjun",
      "初恋", "Unknown Album", "",     "Группа крови", "группа крови",  "Zoo"};
  static constexpr std::array<std::string_view, 13> kTitles = {
      "a", "A", "b",    "Ünder",    "ünder",    "夜に駆ける", "Звезда",
      "x", "",  "Song", "ΟΔΥΣΣΕΥΣ", "Οδυσσέας", "ΣΑΣ"};
  static constexpr std::array<std::string_view, 12> kFolders = {
      "Rock", "rock", "ROCK", "Ärzte", "ärzte", "日本", "Кино", "кино", "a b", "Z", "z", "Éa"};
  static constexpr std::array<std::string_view, 4> kLibraryFolders = {"/lib", "/lib/", "/lib//",
                                                                      "C:\\Music"};
  static constexpr std::array<std::string_view, 3> kStatuses = {"queued", "analyzing", "failed"};

  const std::string folder = pick(kLibraryFolders);
  if (chance(90)) library.set_meta(folder, 1);
  // Paths start from the folder without its trailing slashes, so a stored "/lib//" meets paths
  // such as "/lib/Rock/3.mp3".
  const std::string root = folder.starts_with("C:") ? "C:\\Music" : "/lib";

  const std::size_t count = below(max_songs + 1);
  std::vector<core::Song> songs;
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = chance(5) ? "/elsewhere" : root;
    const std::size_t depth = below(4);
    for (std::size_t d = 0; d < depth; ++d) {
      const std::string separator = chance(15) ? (chance(50) ? "//" : "\\") : "/";
      path += separator + pick(kFolders);
    }
    // The index makes each path unique, and so each derived hash, until the reuse below.
    path += "/" + std::to_string(i) + ".mp3";
    core::Song song = make_song(path, pick(kTitles), pick(kArtists), pick(kAlbums));
    // About one song in ten takes an earlier song's hash, so that several songs can share one
    // queue row.
    if (!hashes.empty() && chance(10)) song.file_hash = hashes[below(hashes.size())];
    hashes.push_back(song.file_hash);
    song.is_analyzed = chance(40);
    song.is_video = chance(10);
    if (chance(40)) {
      static constexpr std::array<core::TranscriptSource, 4> kSources = {
          core::TranscriptSource::Usdx, core::TranscriptSource::Lrc, core::TranscriptSource::Lyrics,
          core::TranscriptSource::Generated};
      song.transcript_source = kSources[below(kSources.size())];
    }
    // Durations that are equal in whole seconds, and some below zero.
    static constexpr std::array<double, 6> kDurations = {59.9, 60.0, 60.5, 61.0, -1.5, 0.0};
    song.duration_secs = kDurations[below(kDurations.size())];
    songs.push_back(std::move(song));
  }
  // Stored in random order, so that table order and menu order differ.
  std::shuffle(songs.begin(), songs.end(), rng);
  library.add(songs);

  for (const std::string& hash : hashes) {
    if (chance(30)) library.queue(hash, pick(kStatuses));
  }
  for (int i = 0; i < 3; ++i) {
    // Room for 32 hex digits and the closing null. The number fills at most 16 digits and zeros
    // pad the rest, giving a queue row that is all but certain to match no song.
    char orphan[33];
    std::snprintf(orphan, sizeof orphan, "%032llx", static_cast<unsigned long long>(rng()));
    if (chance(50)) library.queue(orphan, pick(kStatuses));
  }
  static constexpr std::array<std::string_view, 5> kPlaylists = {"Party", "party", "Éte", "été",
                                                                 "Z"};
  // Without songs there are no playlists; otherwise there are 0 to 3. A playlist may still draw no
  // paths and stay empty.
  const std::size_t playlists = songs.empty() ? 0 : below(4);
  for (std::size_t p = 0; p < playlists; ++p) {
    std::vector<std::string> paths;
    for (const core::Song& song : songs) {
      if (chance(20)) paths.push_back(song.path.string());
    }
    library.playlist("p" + std::to_string(p), pick(kPlaylists), paths);
  }
}

}  // namespace quill::test
