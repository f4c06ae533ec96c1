#include "library_db/library_menu.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <string_view>
#include <utility>

#include "library_db/connection.hpp"
#include "text/case_mapping.hpp"

namespace quill::core {

namespace {

struct Counters {
  std::uint64_t count = 0;
  std::uint64_t analysed = 0;
  std::uint64_t queued = 0;
  std::uint64_t analysing = 0;

  void add(bool is_analyzed, const std::optional<std::string>& status) {
    ++count;
    if (is_analyzed) ++analysed;
    if (status == "queued") ++queued;
    if (status == "analyzing") ++analysing;
  }
};

LibraryMenuItem item(std::string value, std::string label, const Counters& c) {
  return LibraryMenuItem{.value = std::move(value),
                         .label = std::move(label),
                         .analysed_count = c.analysed,
                         .queued_count = c.queued,
                         .analysing_count = c.analysing,
                         .count = c.count,
                         .depth = std::nullopt};
}

// Entries keyed by a text, listed in the order of their first appearance. The keys are views
// into the rows read for the menu, which outlive the counting.
template <class Key, class Hash = std::hash<Key>>
class OrderedCounters {
 public:
  Counters& at(const Key& key) {
    const auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) entries_.emplace_back(key, Counters{});
    return entries_[it->second].second;
  }
  const std::vector<std::pair<Key, Counters>>& entries() const { return entries_; }

 private:
  std::unordered_map<Key, std::size_t, Hash> index_;
  std::vector<std::pair<Key, Counters>> entries_;
};

using ArtistAlbum = std::pair<std::string_view, std::string_view>;

struct ArtistAlbumHash {
  std::size_t operator()(const ArtistAlbum& key) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(key.first);
    return a ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

struct ComponentView {
  std::string_view prefix;
  std::string_view name;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// folder_components without copies: views into `path`.
void component_views(std::string_view path, std::string_view folder,
                     std::vector<ComponentView>& out) {
  out.clear();
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
  if (folder.empty() || folder.size() >= path.size() || !path.starts_with(folder)) return;
  if (!is_separator(path[folder.size()])) return;
  std::size_t start = folder.size() + 1;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (!is_separator(path[i])) continue;
    if (i > start) out.push_back({path.substr(0, i + 1), path.substr(start, i - start)});
    start = i + 1;
  }
}

// A folder's place in the tree: (lower-cased name, name) for each level down to it. The
// ordering of vectors of pairs of byte strings is the menu's depth-first order.
using FolderKey = std::vector<std::pair<std::string, std::string>>;

struct FolderEntry {
  std::string value;
  std::string label;
  std::uint32_t depth = 0;
  Counters counters;
};

class FolderTree {
 public:
  void add(const std::vector<ComponentView>& components, bool is_analyzed,
           const std::optional<std::string>& status) {
    FolderKey key;
    for (std::size_t depth = 0; depth < components.size(); ++depth) {
      const ComponentView& component = components[depth];
      // Most songs share their folders with others: the prefix finds the entry without
      // lower-casing and comparing keys again.
      FolderEntry*& entry = by_prefix_[component.prefix];
      if (entry == nullptr) {
        while (key.size() <= depth) {
          const ComponentView& level = components[key.size()];
          key.emplace_back(unicode_lower(level.name), std::string(level.name));
        }
        const auto [it, inserted] = tree_.try_emplace(key);
        if (inserted) {
          it->second = FolderEntry{std::string(component.prefix), std::string(component.name),
                                   static_cast<std::uint32_t>(depth), {}};
        }
        entry = &it->second;
      }
      entry->counters.add(is_analyzed, status);
    }
  }

  std::vector<LibraryMenuItem> items() const {
    std::vector<LibraryMenuItem> out;
    out.reserve(tree_.size());
    for (const auto& [key, entry] : tree_) {
      LibraryMenuItem folder = item(entry.value, entry.label, entry.counters);
      folder.depth = entry.depth;
      out.push_back(std::move(folder));
    }
    return out;
  }

 private:
  std::map<FolderKey, FolderEntry> tree_;
  std::unordered_map<std::string_view, FolderEntry*> by_prefix_;
};

}  // namespace

std::vector<FolderComponent> folder_components(std::string_view path, std::string_view folder) {
  std::vector<ComponentView> views;
  component_views(path, folder, views);
  std::vector<FolderComponent> components;
  components.reserve(views.size());
  for (const auto& view : views) {
    components.push_back({std::string(view.prefix), std::string(view.name)});
  }
  return components;
}

LibraryMenuItems load_library_menu_items() {
  return with_library_connection([](SqliteDb& db) {
    CachedStatement songs = db.cached(
        "SELECT `songs`.`path`, `songs`.`artist`, `songs`.`album`, `songs`.`is_analyzed`, "
        "`songs`.`is_video`, `songs`.`transcript_source`, `analysis_queue`.`status` FROM "
        "(`songs` LEFT OUTER JOIN `analysis_queue` ON (`analysis_queue`.`file_hash` = "
        "`songs`.`file_hash`)) ORDER BY `songs`.`artist` COLLATE NOCASE, `songs`.`album` "
        "COLLATE NOCASE");
    struct Row {
      std::string path, artist, album;
      bool is_analyzed, is_video;
      std::optional<std::string> transcript_source, status;
    };
    std::vector<Row> rows;
    while (songs->step()) {
      rows.push_back(Row{songs->column_text(0), songs->column_text(1), songs->column_text(2),
                         songs->column_int64(3) != 0, songs->column_int64(4) != 0,
                         songs->column_optional_text(5), songs->column_optional_text(6)});
    }

    std::uint64_t queued_rows = 0;
    std::uint64_t analysing_rows = 0;
    {
      CachedStatement statuses =
          db.cached("SELECT `analysis_queue`.`status` FROM `analysis_queue`");
      while (statuses->step()) {
        const std::string status = statuses->column_text(0);
        if (status == "queued") ++queued_rows;
        if (status == "analyzing") ++analysing_rows;
      }
    }

    std::string library_folder;
    {
      CachedStatement meta = db.cached(
          "SELECT `library_meta`.`folder` FROM `library_meta` WHERE (`library_meta`.`id` = ?) "
          "LIMIT ?");
      meta->bind_int64(1, 1);
      meta->bind_int64(2, 1);
      if (meta->step()) library_folder = meta->column_text(0);
    }

    FolderTree folders;
    Counters videos, usdx, no_artist, no_album;
    OrderedCounters<std::string_view> artists;
    OrderedCounters<ArtistAlbum, ArtistAlbumHash> albums;
    std::vector<ComponentView> components;
    std::uint64_t total = 0;
    std::uint64_t analysed = 0;
    for (const Row& row : rows) {
      component_views(row.path, library_folder, components);
      folders.add(components, row.is_analyzed, row.status);
      if (row.is_video) videos.add(row.is_analyzed, row.status);
      if (row.transcript_source == "usdx") usdx.add(row.is_analyzed, row.status);
      if (row.artist == "Unknown Artist") no_artist.add(row.is_analyzed, row.status);
      if (row.album == "Unknown Album") no_album.add(row.is_analyzed, row.status);
      artists.at(row.artist).add(row.is_analyzed, row.status);
      albums.at({row.artist, row.album}).add(row.is_analyzed, row.status);
      ++total;
      if (row.is_analyzed) ++analysed;
    }

    LibraryMenuItems menu;
    menu.hot.push_back(item("all", "All", {total, analysed, queued_rows, analysing_rows}));
    menu.hot.push_back(
        item("queued", "Queued", {queued_rows + analysing_rows, 0, queued_rows, analysing_rows}));
    menu.hot.push_back(item("analysed", "Analysed", {analysed, analysed, 0, 0}));
    menu.hot.push_back(item("videos", "Videos", videos));
    menu.hot.push_back(item("usdx", "USDX", usdx));
    menu.no_metadata.push_back(item("unknown_artist", "Unknown Artist", no_artist));
    menu.no_metadata.push_back(item("unknown_album", "Unknown Album", no_album));
    for (const auto& [artist, counters] : artists.entries()) {
      menu.artists.push_back(item(std::string(artist), std::string(artist), counters));
    }
    for (const auto& [key, counters] : albums.entries()) {
      const auto [artist, album] = key;
      std::string value = std::string(artist) + '\x1F';
      value += album;
      std::string label = std::string(album) + " \xE2\x80\x94 ";  // " — "
      label += artist;
      menu.albums.push_back(item(std::move(value), std::move(label), counters));
    }

    CachedStatement playlist_songs = db.cached(
        "SELECT `playlists`.`id`, `playlists`.`name`, `songs`.`is_analyzed`, "
        "`analysis_queue`.`status` FROM (((`playlists` INNER JOIN `playlist_songs` ON "
        "(`playlist_songs`.`playlist_id` = `playlists`.`id`)) INNER JOIN `songs` ON "
        "(`songs`.`id` = `playlist_songs`.`song_id`)) LEFT OUTER JOIN `analysis_queue` ON "
        "(`analysis_queue`.`file_hash` = `songs`.`file_hash`)) ORDER BY `playlists`.`name` "
        "COLLATE NOCASE");
    // Playlist rows are few: keyed by their own copies of the id.
    std::vector<std::pair<std::string, std::string>> playlist_rows;
    std::unordered_map<std::string, std::size_t> playlist_index;
    std::vector<Counters> playlist_counters;
    while (playlist_songs->step()) {
      std::string id = playlist_songs->column_text(0);
      const auto [it, inserted] = playlist_index.try_emplace(id, playlist_rows.size());
      if (inserted) {
        playlist_rows.emplace_back(std::move(id), playlist_songs->column_text(1));
        playlist_counters.emplace_back();
      }
      playlist_counters[it->second].add(playlist_songs->column_int64(2) != 0,
                                        playlist_songs->column_optional_text(3));
    }
    for (std::size_t i = 0; i < playlist_rows.size(); ++i) {
      menu.playlists.push_back(
          item(playlist_rows[i].first, playlist_rows[i].second, playlist_counters[i]));
    }

    menu.folders = folders.items();
    return menu;
  });
}

}  // namespace quill::core
