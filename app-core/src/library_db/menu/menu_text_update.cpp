#include "library_db/menu/menu_text_update.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

#include "common/dense_index.hpp"
#include "common/text_hasher.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "library_db/listing/nocase.hpp"
#include "library_db/menu/menu_counting.hpp"

namespace quill::core {

namespace {

constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

// Counters that a change may take below zero on the way, as the changes come.
struct Signed {
  std::int64_t count = 0;
  std::int64_t analysed = 0;
  std::int64_t queued = 0;
  std::int64_t analysing = 0;

  static Signed of(const LibraryMenuItem& item) {
    return {static_cast<std::int64_t>(item.count), static_cast<std::int64_t>(item.analysed_count),
            static_cast<std::int64_t>(item.queued_count),
            static_cast<std::int64_t>(item.analysing_count)};
  }
  void add(int sign, bool analysed_song, QueueState status) {
    count += sign;
    if (analysed_song) analysed += sign;
    if (status == QueueState::Queued) queued += sign;
    if (status == QueueState::Analysing) analysing += sign;
  }
  void clear_queue() { queued = analysing = 0; }
  bool valid() const { return count >= 0 && analysed >= 0 && queued >= 0 && analysing >= 0; }
  bool empty() const { return count == 0 && analysed == 0 && queued == 0 && analysing == 0; }
  friend bool operator==(const Signed&, const Signed&) = default;
};

QueueState queue_state_of(const std::optional<std::string>& status) {
  return status ? queue_state(*status) : QueueState::None;
}

// A kept menu text brought up to date change by change (menu_changes.hpp), giving exactly the
// text a count would give, or nothing when it cannot tell: then the menu is counted. The text
// is not decoded: its entries are read as views into it, their texts kept as escaped there, and
// written again with their new counts; a text is decoded only where the order needs it. The
// fixed entries and the counts follow each change; the albums keep the text's order, which for
// albums that share a rank (artist and album equal but for ASCII case) depends on their songs'
// titles and ids, so a change to such an album is not followed; new albums take their place by
// rank; the artists follow from the albums as when counted; the folders keep their one prefix
// each (a kept menu of several is not brought up to date) and new ones take their place among
// their siblings; the playlists are read anew.
class MenuTextUpdate {
 public:
  // False when `text` is not of the form load_library_menu_json gives.
  bool load(std::string_view text, std::string_view library_folder) {
    library_folder_ = library_folder;
    if (!parse(text)) return false;
    static constexpr std::string_view kHot[] = {"all", "queued", "analysed", "videos", "usdx"};
    static constexpr std::string_view kNoMetadata[] = {"unknown_artist", "unknown_album"};
    if (sections_[0].size() != std::size(kHot) || sections_[1].size() != std::size(kNoMetadata)) {
      return false;
    }
    for (std::size_t i = 0; i < std::size(kHot); ++i) {
      if (sections_[0][i].value != kHot[i]) return false;
    }
    for (std::size_t i = 0; i < std::size(kNoMetadata); ++i) {
      if (sections_[1][i].value != kNoMetadata[i]) return false;
    }
    // Folders come depth first.
    std::uint32_t depth_limit = 0;
    for (const Entry& folder : sections_[5]) {
      if (!folder.depth || *folder.depth > depth_limit) return false;
      depth_limit = *folder.depth + 1;
    }
    return true;
  }

  // False when the change cannot be followed.
  bool apply(const MenuChange& change) {
    switch (change.kind) {
      case MenuChangeKind::Song:
        return song(change);
      case MenuChangeKind::QueueRow: {
        const QueueState status = queue_state_of(change.status);
        // "All" and "Queued" count the queue's rows as queued and analysing, also those of
        // songs no longer there.
        if (status == QueueState::Queued) hot(0).queued += change.sign;
        if (status == QueueState::Analysing) hot(0).analysing += change.sign;
        if (status != QueueState::None) hot(1).add(change.sign, false, status);
        return true;
      }
      case MenuChangeKind::QueueEmptied:
        // The artists follow from their albums.
        for (std::size_t section = 0; section < sections_.size(); ++section) {
          if (section == 2) continue;
          for (Entry& entry : sections_[section]) entry.counters.clear_queue();
        }
        sections_[0][1].counters.count = 0;
        for (Added& album : new_albums_) album.counters.clear_queue();
        for (Added& folder : new_folders_) folder.counters.clear_queue();
        return true;
      default:
        return false;
    }
  }

  // The text brought up to date, with `playlists` as its playlists; none when it cannot be.
  std::optional<std::string> finish(const std::vector<LibraryMenuItem>& playlists) {
    std::string out;
    out.reserve(text_size_ + text_size_ / 16 + 4096);
    std::vector<Place> albums;
    if (!album_order(albums)) return std::nullopt;
    bool opened = false;
    for (const MenuSection section : kMenuTextOrder) {
      out += opened ? "],\"" : "{\"";
      opened = true;
      out += menu_section_key(section);
      out += "\":[";
      if (!section_text(out, section, albums, playlists)) return std::nullopt;
    }
    out += "]}";
    return out;
  }

 private:
  struct Entry {
    std::string_view text;   // the whole entry, written again as it is while its counts stay
    std::string_view value;  // as escaped in the text
    std::string_view label;
    Signed counters;
    Signed read;  // the counts in the text
    std::optional<std::uint32_t> depth;
    bool changed = false;
  };
  // An album or folder the changes added: its texts escaped, and decoded for the order.
  struct Added {
    std::string value;
    std::string label;
    std::string artist;  // albums: the artist as escaped
    std::string first;   // albums: the artist; folders: the name
    std::string second;  // albums: the album
    std::uint32_t depth = 0;
    std::size_t parent = kNoEntry;  // folders: an entry, or kAddedFolder + an added one
    Signed counters;
  };
  struct Place {
    bool added = false;
    std::size_t index = 0;
  };
  static constexpr std::size_t kAddedFolder = std::size_t{1} << 62;

  Signed& hot(std::size_t i) { return sections_[0][i].counters; }

  static std::string escaped(std::string_view text) {
    std::string out;
    json::TextWriter(out).string(text);
    return out.substr(1, out.size() - 2);
  }
  static std::optional<std::string> unescaped(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    try {
      std::string quoted = "\"" + std::string(text) + "\"";
      return json::decode_text(quoted, [](json::Decoder& in) { return in.read_string(); });
    } catch (const json::Error&) {
      return std::nullopt;
    }
  }
  // Where the separator of an album's value (artist, U+001F, album) starts in its escaped text;
  // npos unless there is exactly one.
  static std::size_t separator_at(std::string_view value) {
    constexpr std::string_view kSeparator = "\\u001f";
    std::size_t found = std::string_view::npos;
    for (std::size_t i = value.find('\\'); i != std::string_view::npos;
         i = value.find('\\', i + 2)) {
      if (value.substr(i).starts_with(kSeparator)) {
        if (found != std::string_view::npos) return std::string_view::npos;
        found = i;
      }
    }
    return found;
  }

  static void append_entry(std::string& out, std::string_view value, std::string_view label,
                           const Signed& c, std::optional<std::uint32_t> depth) {
    append_menu_item_text(out, value, label, {c.count, c.analysed, c.queued, c.analysing}, depth);
  }
  static void append_entry(std::string& out, const Entry& entry) {
    if (entry.counters == entry.read) {
      out += entry.text;
    } else {
      append_entry(out, entry.value, entry.label, entry.counters, entry.depth);
    }
  }
  // The entries of one section; false when they cannot be told.
  bool section_text(std::string& out, MenuSection section, const std::vector<Place>& albums,
                    const std::vector<LibraryMenuItem>& playlists) {
    switch (section) {
      case MenuSection::Hot:
      case MenuSection::NoMetadata:
        return entries(out, sections_[static_cast<std::size_t>(section)]);
      case MenuSection::Artists:
        return artists(out, albums);
      case MenuSection::Albums: {
        bool first = true;
        for (const Place& place : albums) {
          if (!first) out += ',';
          first = false;
          if (place.added) {
            const Added& album = new_albums_[place.index];
            append_entry(out, album.value, album.label, album.counters, std::nullopt);
          } else {
            append_entry(out, sections_[3][place.index]);
          }
        }
        return true;
      }
      case MenuSection::Playlists: {
        bool first = true;
        for (const LibraryMenuItem& playlist : playlists) {
          if (!first) out += ',';
          first = false;
          append_menu_item_text(out, playlist);
        }
        return true;
      }
      case MenuSection::Folders:
        return folders(out);
    }
    return false;
  }

  static bool entries(std::string& out, const std::vector<Entry>& list) {
    bool first = true;
    for (const Entry& entry : list) {
      if (!entry.counters.valid()) return false;
      if (!first) out += ',';
      first = false;
      append_entry(out, entry);
    }
    return true;
  }

  // Reads the text's six sections; false when it is not of the form the menu is written in.
  bool parse(std::string_view text) {
    text_size_ = text.size();
    std::size_t at = 0;
    const auto literal = [&](std::string_view expected) {
      if (text.substr(at, expected.size()) != expected) return false;
      at += expected.size();
      return true;
    };
    const auto string_rest = [&](std::string_view& out) {
      std::size_t end = at;
      for (;;) {
        const void* quote = std::memchr(text.data() + end, '"', text.size() - end);
        if (quote == nullptr) return false;
        end = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
        // A quote after an odd number of backslashes is part of the string.
        std::size_t backslashes = 0;
        while (end - backslashes > at && text[end - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;
        ++end;
      }
      out = text.substr(at, end - at);
      at = end + 1;
      return true;
    };
    const auto number = [&](std::int64_t& out) {
      const char* begin = text.data() + at;
      const auto [end, error] = std::from_chars(begin, text.data() + text.size(), out);
      if (error != std::errc() || end == begin || out < 0) return false;
      at += static_cast<std::size_t>(end - begin);
      return true;
    };
    bool opened = false;
    for (const MenuSection section : kMenuTextOrder) {
      if (!literal(opened ? ",\"" : "{\"") || !literal(menu_section_key(section)) ||
          !literal("\":[")) {
        return false;
      }
      opened = true;
      std::vector<Entry>& list = sections_[static_cast<std::size_t>(section)];
      if (literal("]")) continue;
      for (;;) {
        Entry entry;
        std::int64_t depth = 0;
        const std::size_t start = at;
        if (!literal("{\"analysedCount\":") || !number(entry.counters.analysed) ||
            !literal(",\"analysingCount\":") || !number(entry.counters.analysing) ||
            !literal(",\"count\":") || !number(entry.counters.count)) {
          return false;
        }
        if (literal(",\"depth\":")) {
          if (!number(depth) || depth > std::numeric_limits<std::uint32_t>::max()) return false;
          entry.depth = static_cast<std::uint32_t>(depth);
        }
        if (!literal(",\"label\":\"") || !string_rest(entry.label) ||
            !literal(",\"queuedCount\":") || !number(entry.counters.queued) ||
            !literal(",\"value\":\"") || !string_rest(entry.value) || !literal("}")) {
          return false;
        }
        entry.text = text.substr(start, at - start);
        entry.read = entry.counters;
        list.push_back(entry);
        if (literal("]")) break;
        if (!literal(",")) return false;
      }
    }
    return literal("}") && at == text.size();
  }

  bool song(const MenuChange& change) {
    const QueueState status = queue_state_of(change.status);
    const int sign = change.sign;
    hot(0).count += sign;
    if (change.analyzed) hot(0).analysed += sign;
    if (change.analyzed) {
      hot(2).count += sign;
      hot(2).analysed += sign;
    }
    if (change.video) hot(3).add(sign, change.analyzed, status);
    if (change.usdx) hot(4).add(sign, change.analyzed, status);
    if (change.artist == "Unknown Artist") {
      sections_[1][0].counters.add(sign, change.analyzed, status);
    }
    if (change.album == "Unknown Album")
      sections_[1][1].counters.add(sign, change.analyzed, status);

    std::string value = escaped(change.artist + '\x1F' + change.album);
    if (const std::optional<std::size_t> found = album_index_.find(sections_[3], value)) {
      Entry& album = sections_[3][*found];
      album.counters.add(sign, change.analyzed, status);
      album.changed = true;
    } else {
      const auto [at, added] = new_album_index_.try_emplace(value, new_albums_.size());
      if (added) {
        Added album;
        album.artist = escaped(change.artist);
        // An artist or album with the separator in its text could not be told apart.
        if (separator_at(value) != album.artist.size()) return false;
        album.value = std::move(value);
        album.label = escaped(change.album + " \xE2\x80\x94 " + change.artist);  // " — "
        album.first = change.artist;
        album.second = change.album;
        new_albums_.push_back(std::move(album));
      }
      new_albums_[at->second].counters.add(sign, change.analyzed, status);
    }

    component_views(change.path, library_folder_, components_);
    std::size_t parent = kNoEntry;
    for (std::size_t depth = 0; depth < components_.size(); ++depth) {
      const ComponentView& component = components_[depth];
      std::string prefix = escaped(component.prefix);
      std::string name = escaped(component.name);
      std::size_t folder = kNoEntry;
      if (const std::optional<std::size_t> found = folder_index_.find(sections_[5], prefix)) {
        folder = *found;
        if (*sections_[5][folder].depth != depth || sections_[5][folder].label != name) {
          return false;
        }
        sections_[5][folder].counters.add(sign, change.analyzed, status);
      } else if (const auto known = new_folder_index_.find(prefix);
                 known != new_folder_index_.end()) {
        folder = kAddedFolder + known->second;
        if (new_folders_[known->second].parent != parent ||
            new_folders_[known->second].label != name) {
          return false;
        }
        new_folders_[known->second].counters.add(sign, change.analyzed, status);
      } else {
        // A folder already known by another prefix would have several.
        if (parent == kNoEntry || parent < kAddedFolder) {
          make_tree();
          for (const std::size_t sibling : children_[parent == kNoEntry ? top_ : parent]) {
            if (sections_[5][sibling].label == name) return false;
          }
        }
        for (const Added& other : new_folders_) {
          if (other.parent == parent && other.label == name) return false;
        }
        Added made;
        made.value = prefix;
        made.label = std::move(name);
        made.first = std::string(component.name);
        made.depth = static_cast<std::uint32_t>(depth);
        made.parent = parent;
        made.counters.add(sign, change.analyzed, status);
        folder = kAddedFolder + new_folders_.size();
        new_folder_index_.emplace(std::move(prefix), new_folders_.size());
        new_folders_.push_back(std::move(made));
      }
      parent = folder;
    }
    return true;
  }

  // The decoded artist and album of an album entry of the text.
  const std::pair<std::string, std::string>* decoded_album(std::size_t i) {
    const auto found = decoded_albums_.find(i);
    if (found != decoded_albums_.end()) return &found->second;
    const std::string_view value = sections_[3][i].value;
    const std::size_t separator = separator_at(value);
    std::optional<std::string> artist = unescaped(value.substr(0, separator));
    std::optional<std::string> album = unescaped(value.substr(separator + 6));
    if (!artist || !album) return nullptr;
    return &decoded_albums_.emplace(i, std::pair{std::move(*artist), std::move(*album)})
                .first->second;
  }

  // Appends to `out` the places in `list` of the entries that have songs; false when an entry's
  // counts cannot be right (below zero, or songs queued or analysed where none are left).
  template <typename List>
  static bool with_songs(const List& list, std::vector<std::size_t>& out) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Signed& counters = list[i].counters;
      if (!counters.valid()) return false;
      if (counters.count == 0) {
        if (!counters.empty()) return false;
        continue;
      }
      out.push_back(i);
    }
    return true;
  }

  // The albums in the menu's order: the text's, without those that lost their songs, and the
  // added ones in their place by rank.
  bool album_order(std::vector<Place>& out) {
    const std::vector<Entry>& albums = sections_[3];
    std::vector<std::size_t> kept;
    kept.reserve(albums.size());
    if (!with_songs(albums, kept)) return false;
    const auto rank = [](const std::string& artist_a, const std::string& album_a,
                         const std::string& artist_b, const std::string& album_b) {
      const int artist = nocase_compare(artist_a, artist_b);
      return artist != 0 ? artist : nocase_compare(album_a, album_b);
    };
    // A changed album beside one of the same rank: their order depends on their first songs.
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (!albums[kept[k]].changed) continue;
      const auto* self = decoded_album(kept[k]);
      if (self == nullptr) return false;
      for (const std::size_t n : {k - 1, k + 1}) {
        if (n >= kept.size()) continue;  // k - 1 wraps at 0
        const auto* other = decoded_album(kept[n]);
        if (other == nullptr) return false;
        if (rank(self->first, self->second, other->first, other->second) == 0) return false;
      }
    }
    std::vector<std::size_t> added;
    if (!with_songs(new_albums_, added)) return false;
    const auto added_rank = [&](std::size_t a, std::size_t b) {
      return rank(new_albums_[a].first, new_albums_[a].second, new_albums_[b].first,
                  new_albums_[b].second);
    };
    std::sort(added.begin(), added.end(),
              [&](std::size_t a, std::size_t b) { return added_rank(a, b) < 0; });
    for (std::size_t i = 1; i < added.size(); ++i) {
      if (added_rank(added[i - 1], added[i]) == 0) return false;
    }
    // Each added album goes before the first kept one of a higher rank.
    out.reserve(kept.size() + added.size());
    std::size_t next = 0;
    for (const std::size_t a : added) {
      const Added& album = new_albums_[a];
      bool failed = false;
      const auto place = std::partition_point(
          kept.begin() + static_cast<std::ptrdiff_t>(next), kept.end(), [&](std::size_t k) {
            const auto* other = decoded_album(k);
            if (other == nullptr) {
              failed = true;
              return false;
            }
            return rank(other->first, other->second, album.first, album.second) < 0;
          });
      if (failed) return false;
      const std::size_t at = static_cast<std::size_t>(place - kept.begin());
      if (at < kept.size()) {
        const auto* other = decoded_album(kept[at]);
        if (other == nullptr) return false;
        if (rank(other->first, other->second, album.first, album.second) == 0) return false;
      }
      for (; next < at; ++next) out.push_back({false, kept[next]});
      out.push_back({true, a});
    }
    for (; next < kept.size(); ++next) out.push_back({false, kept[next]});
    return true;
  }

  // The artists in the order of their first albums, with the sums of their albums.
  bool artists(std::string& out, const std::vector<Place>& albums) {
    const bool same_albums =
        albums.size() == sections_[3].size() &&
        std::none_of(albums.begin(), albums.end(), [](const Place& place) { return place.added; });
    if (same_albums) return artists_in_text_order(out);
    return artists_from_albums(out, albums);
  }

  // The same albums as in the text: the artists keep their order, and the changed albums'
  // artists move by their albums' changes.
  bool artists_in_text_order(std::string& out) {
    std::unordered_map<std::string_view, Signed> moved;
    for (const Entry& album : sections_[3]) {
      if (album.counters == album.read) continue;
      const std::size_t separator = separator_at(album.value);
      if (separator == std::string_view::npos) return false;
      Signed& by = moved[album.value.substr(0, separator)];
      by.count += album.counters.count - album.read.count;
      by.analysed += album.counters.analysed - album.read.analysed;
      by.queued += album.counters.queued - album.read.queued;
      by.analysing += album.counters.analysing - album.read.analysing;
    }
    std::size_t found = 0;
    bool first = true;
    for (Entry& artist : sections_[2]) {
      if (const auto it = moved.find(artist.value); it != moved.end()) {
        artist.counters.count += it->second.count;
        artist.counters.analysed += it->second.analysed;
        artist.counters.queued += it->second.queued;
        artist.counters.analysing += it->second.analysing;
        ++found;
      }
      if (!artist.counters.valid()) return false;
      if (!first) out += ',';
      first = false;
      append_entry(out, artist);
    }
    return found == moved.size();
  }

  // The artists in the order of their first albums, with the sums of their albums.
  bool artists_from_albums(std::string& out, const std::vector<Place>& albums) {
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::pair<std::string_view, Signed>> list;
    for (const Place& place : albums) {
      std::string_view artist;
      if (place.added) {
        artist = new_albums_[place.index].artist;
      } else {
        const std::string_view value = sections_[3][place.index].value;
        const std::size_t separator = separator_at(value);
        if (separator == std::string_view::npos) return false;
        artist = value.substr(0, separator);
      }
      const Signed& counters =
          place.added ? new_albums_[place.index].counters : sections_[3][place.index].counters;
      const auto [at, added] = index.try_emplace(artist, list.size());
      if (added) list.emplace_back(artist, Signed{});
      Signed& sum = list[at->second].second;
      sum.count += counters.count;
      sum.analysed += counters.analysed;
      sum.queued += counters.queued;
      sum.analysing += counters.analysing;
    }
    bool first = true;
    for (const auto& [artist, counters] : list) {
      if (!first) out += ',';
      first = false;
      append_entry(out, artist, artist, counters, std::nullopt);
    }
    return true;
  }

  // The folders depth first, the children of each in their order with the added ones in their
  // place; a folder without songs goes with every folder below it, which have none either.
  bool folders(std::string& out) {
    if (new_folders_.empty()) return folders_in_text_order(out);
    make_tree();
    std::vector<std::vector<std::size_t>> added_children(new_folders_.size() + 1);
    for (std::size_t a = 0; a < new_folders_.size(); ++a) {
      const std::size_t parent = new_folders_[a].parent;
      if (parent == kNoEntry) {
        added_children[new_folders_.size()].push_back(a);
      } else if (parent >= kAddedFolder) {
        added_children[parent - kAddedFolder].push_back(a);
      }
    }
    // Added folders below a folder of the text, by that folder.
    std::unordered_map<std::size_t, std::vector<std::size_t>> added_below;
    for (std::size_t a = 0; a < new_folders_.size(); ++a) {
      const std::size_t parent = new_folders_[a].parent;
      if (parent != kNoEntry && parent < kAddedFolder) added_below[parent].push_back(a);
    }
    std::vector<std::string> lower(new_folders_.size());
    for (std::size_t a = 0; a < new_folders_.size(); ++a)
      lower[a] = lower_name(new_folders_[a].first);
    bool failed = false;
    bool first = true;
    const auto emit = [&](std::string_view value, std::string_view label, const Signed& counters,
                          std::uint32_t depth) {
      if (!first) out += ',';
      first = false;
      append_entry(out, value, label, counters, depth);
    };
    // A folder's children: the text's (`existing`, sorted) and the added ones merged by name.
    std::function<void(const std::vector<std::size_t>*, std::vector<std::size_t>)> children;
    std::function<void(Place)> folder = [&](Place place) {
      if (failed) return;
      const Signed& counters =
          place.added ? new_folders_[place.index].counters : sections_[5][place.index].counters;
      if (!counters.valid()) {
        failed = true;
        return;
      }
      if (counters.count == 0) {
        if (!counters.empty() || !without_songs(place)) failed = true;
        return;
      }
      if (place.added) {
        const Added& made = new_folders_[place.index];
        emit(made.value, made.label, made.counters, made.depth);
        children(nullptr, added_children[place.index]);
      } else {
        const Entry& entry = sections_[5][place.index];
        if (!first) out += ',';
        first = false;
        append_entry(out, entry);
        const auto below = added_below.find(place.index);
        children(&children_[place.index],
                 below == added_below.end() ? std::vector<std::size_t>{} : below->second);
      }
    };
    children = [&](const std::vector<std::size_t>* existing, std::vector<std::size_t> added) {
      const auto before = [&](const std::string& lower_a, std::string_view name_a,
                              const std::string& lower_b, std::string_view name_b) {
        if (lower_a != lower_b) return lower_a < lower_b;
        return name_a < name_b;
      };
      std::sort(added.begin(), added.end(), [&](std::size_t a, std::size_t b) {
        return before(lower[a], new_folders_[a].first, lower[b], new_folders_[b].first);
      });
      std::size_t next = 0;
      const std::size_t count = existing != nullptr ? existing->size() : 0;
      for (std::size_t e = 0; e <= count && !failed; ++e) {
        // The added children that come before the text's child `e`.
        if (next < added.size()) {
          std::string name_e;
          std::string lower_e;
          if (e < count) {
            std::optional<std::string> decoded = unescaped(sections_[5][(*existing)[e]].label);
            if (!decoded) {
              failed = true;
              return;
            }
            name_e = std::move(*decoded);
            lower_e = lower_name(name_e);
          }
          while (next < added.size() &&
                 (e == count ||
                  before(lower[added[next]], new_folders_[added[next]].first, lower_e, name_e))) {
            folder({true, added[next++]});
          }
        }
        if (e < count) folder({false, (*existing)[e]});
      }
    };
    children(&children_[top_], added_children[new_folders_.size()]);
    return !failed;
  }

  // The folders of the text in its order, when none was added: a folder without songs goes with
  // the folders below it, which come right after it and have none either.
  bool folders_in_text_order(std::string& out) const {
    const std::vector<Entry>& folders = sections_[5];
    bool first = true;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const Entry& folder = folders[i];
      if (!folder.counters.valid()) return false;
      if (folder.counters.count == 0) {
        if (!folder.counters.empty()) return false;
        while (i + 1 < folders.size() && *folders[i + 1].depth > *folder.depth) {
          if (!folders[++i].counters.empty()) return false;
        }
        continue;
      }
      if (!first) out += ',';
      first = false;
      append_entry(out, folder);
    }
    return true;
  }

  // The folders of the text as a tree.
  void make_tree() {
    if (tree_made_) return;
    tree_made_ = true;
    const std::vector<Entry>& folders = sections_[5];
    children_.resize(folders.size() + 1);  // the last: the folders at the top
    top_ = folders.size();
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      open.resize(*folders[i].depth);
      children_[open.empty() ? top_ : open.back()].push_back(i);
      open.push_back(i);
    }
  }

  // Whether no folder below `place` has songs.
  bool without_songs(Place place) const {
    if (place.added) {
      for (const Added& other : new_folders_) {
        if (other.parent == kAddedFolder + place.index && !other.counters.empty()) return false;
      }
      return true;
    }
    for (const std::size_t child : children_[place.index]) {
      if (!sections_[5][child].counters.empty() || !without_songs({false, child})) return false;
    }
    for (const Added& other : new_folders_) {
      if (other.parent == place.index && !other.counters.empty()) return false;
    }
    return true;
  }

  std::string_view library_folder_;
  std::size_t text_size_ = 0;
  std::array<std::vector<Entry>, 6> sections_;
  // The entries of a section by their value (the first of several with one value): a few are
  // found by reading the section, more through an index made at the first lookup beyond those.
  // The index is one flat table: at a million songs a section holds some 250,000 entries, which
  // a table of a node per entry took tens of milliseconds to make.
  class Lookup {
   public:
    std::optional<std::size_t> find(const std::vector<Entry>& entries, std::string_view value) {
      const auto same = [&](std::string_view candidate) {
        return [&, candidate](std::uint32_t number) {
          return entries[entry_of_[number]].value == candidate;
        };
      };
      if (!made_ && ++lookups_ > kScans) {
        made_ = true;
        entry_of_.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const std::string_view key = entries[i].value;
          if (index_.find_or_add(TextHasher().add(key).value(), same(key)).second) {
            entry_of_.push_back(static_cast<std::uint32_t>(i));
          }
        }
      }
      if (made_) {
        const std::optional<std::uint32_t> found =
            index_.find(TextHasher().add(value).value(), same(value));
        if (!found) return std::nullopt;
        return entry_of_[*found];
      }
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].value == value) return i;
      }
      return std::nullopt;
    }

   private:
    static constexpr std::size_t kScans = 16;
    DenseIndex index_;
    std::vector<std::uint32_t> entry_of_;  // by number in index_
    std::size_t lookups_ = 0;
    bool made_ = false;
  };

  Lookup album_index_;
  std::unordered_map<std::size_t, std::pair<std::string, std::string>> decoded_albums_;
  std::vector<Added> new_albums_;
  std::unordered_map<std::string, std::size_t> new_album_index_;
  Lookup folder_index_;
  bool tree_made_ = false;
  std::vector<std::vector<std::size_t>> children_;  // by folder of the text; [top_]: the top
  std::size_t top_ = 0;
  std::vector<Added> new_folders_;
  std::unordered_map<std::string, std::size_t> new_folder_index_;
  std::vector<ComponentView> components_;
};

}  // namespace

std::optional<std::string> menu_text_brought_up_to_date(
    std::string_view text, std::string_view library_folder, std::span<const MenuChange> changes,
    const std::vector<LibraryMenuItem>& playlists) {
  MenuTextUpdate update;
  if (!update.load(text, library_folder)) return std::nullopt;
  for (const MenuChange& change : changes) {
    if (!update.apply(change)) return std::nullopt;
  }
  return update.finish(playlists);
}

}  // namespace quill::core
