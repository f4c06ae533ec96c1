#include "library_db/listing/song_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_error/core_error.hpp"
#include "library_db/listing/connection_listing.hpp"
#include "library_db/listing/folder_pages.hpp"
#include "library_db/listing/library_counts.hpp"
#include "library_db/listing/listing_index.hpp"
#include "library_db/listing/song_filters.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/song_keys.hpp"
#include "library_db/store/text.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

// A request may carry any unsigned 64-bit number; a value past the signed range would have
// turned negative as a bound LIMIT, which SQLite reads as "no limit".
std::uint64_t clamp_to_int64(std::uint64_t value) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return value > max ? max : value;
}

PlaylistPositions read_playlist_positions(SqliteDb& db, const std::string& playlist) {
  CachedStatement rows = db.cached(
      "SELECT `playlist_songs`.`song_id`, `playlist_songs`.`position` FROM `playlist_songs` "
      "WHERE (`playlist_songs`.`playlist_id` = ?)");
  rows->bind_text(1, playlist);
  PlaylistPositions positions;
  while (rows->step()) positions.emplace_back(rows->column_int64(0), rows->column_int64(1));
  std::sort(positions.begin(), positions.end());
  return positions;
}

struct Listing {
  std::vector<Song> page;
  FilteredCounts counts;
};

std::uint64_t count_songs(SqliteDb& db, const SongConditions& conditions) {
  CachedStatement statement =
      db.cached("SELECT COUNT(*) FROM `songs` " + conditions.where_clause());
  bind_sql_values(*statement, conditions.values());
  if (!statement->step()) return 0;  // COUNT(*) always gives a row
  const std::int64_t count = statement->column_int64(0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// A song's id and its rank in the status order.
struct RankedId {
  std::int64_t id = 0;
  std::int64_t rank = 0;
};

// The first `count` songs that `conditions` select, in `order`, with their rank by `rank`.
std::vector<RankedId> ranked_ids(SqliteDb& db, const SongConditions& conditions,
                                 const SqlOrder& order, std::string_view rank,
                                 std::uint64_t count) {
  CachedStatement rows =
      db.cached("SELECT `songs`.`id`, " + std::string(rank) + " FROM `songs` " +
                conditions.where_clause() + " ORDER BY " + order.terms + " LIMIT ?");
  int next = bind_sql_values(*rows, conditions.values());
  next = bind_sql_values(*rows, order.values, next);
  rows->bind_int64(next, static_cast<std::int64_t>(clamp_to_int64(count)));
  std::vector<RankedId> found;
  while (rows->step()) found.push_back({rows->column_int64(0), rows->column_int64(1)});
  return found;
}

// The page of a plan whose order begins with the status, without reading every song: the rank
// of a song without a queue row comes from its own columns, so those songs are read in the order
// of an index that holds it; the songs with a queue row, few as a rule, are read through the
// index of the songs' hashes. The two sets hold different ranks (0, 10, 30 and the rest), so the
// page is the two merged by rank; within one rank every song comes from one set, already in the
// plan's order.
std::vector<std::int64_t> status_page_ids(SqliteDb& db, const FilterPlan& plan,
                                          const SongConditions& conditions, std::uint64_t skip,
                                          std::uint64_t take) {
  constexpr QueueMask kRows = kAnyQueueStatus & ~queue_bit(QueueStatus::None);
  const std::uint64_t count = take > ~std::uint64_t{0} - skip ? ~std::uint64_t{0} : skip + take;
  SongConditions with_row = conditions;
  add_queue_membership(with_row, kRows);
  const std::vector<RankedId> queued =
      ranked_ids(db, with_row, song_order(plan), song_keys::status_rank_sql(), count);
  SongConditions without_row = conditions;
  add_queue_membership(without_row, kRows, false);
  const std::vector<RankedId> rest =
      ranked_ids(db, without_row, song_order(plan, StatusRank::WithoutQueueRow),
                 song_keys::rank_without_queue_row_sql(), count);
  const bool descending = plan.order.front().descending;
  const auto before = [&](const RankedId& a, const RankedId& b) {
    return descending ? a.rank > b.rank : a.rank < b.rank;
  };
  std::vector<std::int64_t> page;
  auto q = queued.begin();
  auto r = rest.begin();
  for (std::uint64_t at = 0; at < count && (q != queued.end() || r != rest.end()); ++at) {
    const bool from_rest = q == queued.end() || (r != rest.end() && before(*r, *q));
    const std::int64_t id = from_rest ? (r++)->id : (q++)->id;
    if (at >= skip) page.push_back(id);
  }
  return page;
}

// The page and counts of `plan` by the listing's statements: the page, SELECT songs.payload
// FROM songs WHERE <plan> ORDER BY <plan's order> LIMIT ? OFFSET ? (or status_page_ids), and one
// COUNT(*) for each count, so that each can be read from an index of its own.
Listing listing_by_statements(SqliteDb& db, const FilterPlan& plan, std::uint64_t skip,
                              std::uint64_t take) {
  const SongConditions conditions = apply_library_filters(plan, SongSelection::Any);
  Listing listing;
  if (take > 0 && !plan.order.empty() && plan.order.front().kind == SortKeyKind::Status) {
    CachedStatement row =
        db.cached("SELECT `songs`.`payload` FROM `songs` WHERE (`songs`.`id` = ?)");
    for (const std::int64_t id : status_page_ids(db, plan, conditions, skip, take)) {
      row->reset();
      row->bind_int64(1, id);
      if (row->step()) listing.page.push_back(library_detail::decode_payload(row->column_text(0)));
    }
  } else if (take > 0) {
    const SqlOrder order = song_order(plan);
    CachedStatement page =
        db.cached("SELECT `songs`.`payload` FROM `songs` " + conditions.where_clause() +
                  " ORDER BY " + order.terms + " LIMIT ? OFFSET ?");
    int next = bind_sql_values(*page, conditions.values());
    next = bind_sql_values(*page, order.values, next);
    page->bind_int64(next, static_cast<std::int64_t>(take));
    page->bind_int64(next + 1, static_cast<std::int64_t>(skip));
    while (page->step()) {
      listing.page.push_back(library_detail::decode_payload(page->column_text(0)));
    }
  }
  listing.counts.total = count_songs(db, conditions);
  if (listing.counts.total == 0) return listing;
  if (plan.analysed != false) {
    FilterPlan analysed = plan;
    analysed.analysed = true;
    listing.counts.analyzed = count_songs(db, apply_library_filters(analysed, SongSelection::Any));
  }
  if (plan.queue == kAnyQueueStatus) {
    SongConditions busy = apply_library_filters(plan, SongSelection::Any);
    add_queue_membership(busy, kBusy);
    listing.counts.busy = count_songs(db, busy);
  } else if ((plan.queue & kBusy) != 0) {
    FilterPlan busy = plan;
    busy.queue &= kBusy;
    listing.counts.busy = count_songs(db, apply_library_filters(busy, SongSelection::Any));
  }
  return listing;
}

// The songs of a selection's page (a song deleted since the selection is left out) with its
// counts.
Listing with_payloads(SqliteDb& db, const ListingSelection& selection) {
  Listing listing{{}, selection.counts};
  CachedStatement row = db.cached("SELECT `songs`.`payload` FROM `songs` WHERE (`songs`.`id` = ?)");
  for (const std::int64_t id : selection.page) {
    row->reset();
    row->bind_int64(1, id);
    if (row->step()) listing.page.push_back(library_detail::decode_payload(row->column_text(0)));
  }
  return listing;
}

// The songs of `ids`, in that order; `complete` turns false when one of them is gone.
std::vector<Song> read_payloads(SqliteDb& db, const std::vector<std::int64_t>& ids,
                                bool& complete) {
  CachedStatement row = db.cached("SELECT `songs`.`payload` FROM `songs` WHERE (`songs`.`id` = ?)");
  std::vector<Song> songs;
  songs.reserve(ids.size());
  for (const std::int64_t id : ids) {
    row->reset();
    row->bind_int64(1, id);
    if (!row->step()) {
      complete = false;
      continue;
    }
    songs.push_back(library_detail::decode_payload(row->column_text(0)));
  }
  return songs;
}

// Whether the songs are stored without the default order's index, as a first scan's store
// stores them until it ends.
bool default_order_deferred(SqliteDb& db) {
  return !schema_holds(db, "idx_songs_artist_title");
}

// The page and counts of a request during a long store, from the listing index the store keeps
// in line with its commits; the payloads, the playlist and `meta` come from reader connections.
// The index shows a commit no later than the one the payloads are read from, so only a song
// deleted meanwhile leaves a gap in the page; none when the index may not be used.
std::optional<Listing> page_from_kept_listing(LibraryConnectionCell& cell, const FilterPlan& plan,
                                              std::uint64_t skip, std::uint64_t take,
                                              LibraryMeta* meta) {
  for (int attempt = 0;; ++attempt) {
    const std::shared_ptr<ListingIndex> index = listing_kept_by_store(cell);
    if (!index) return std::nullopt;
    PlaylistPositions playlist;
    if (plan.playlist) {
      playlist =
          cell.read([&](SqliteDb& db) { return read_playlist_positions(db, *plan.playlist); });
    }
    const ListingSelection selection =
        index->select(plan, skip, take, plan.playlist ? &playlist : nullptr);
    Listing listing{{}, selection.counts};
    bool complete = true;
    cell.read([&](SqliteDb& db) {
      if (meta != nullptr) *meta = read_library_meta(db);
      if (!selection.page.empty()) listing.page = read_payloads(db, selection.page, complete);
    });
    if (complete || attempt >= 2) return listing;
  }
}

// The page and counts of a request: the listing index selects, and the library lock is held
// only to bring the index up to date and to read the payloads of the page. Before the index is
// built, a request without search words is answered by the statements (a folder's through the
// range of its paths, folder_pages.hpp, where that is quick): a search, which normalises every
// text of every song, is slower by them than by building the index (which the start has set
// going already). While a scan's long store holds the library, the statements answer on a
// reader connection, from the last commit (with the meta row into `meta`, when given), but for a
// search, a folder, or a page while a first store defers the default order's index, which the
// listing index that the store keeps in line with its commits answers; catching the index up
// here would wait for the store's transaction.
Listing run_listing(const LoadSongsParams& params, const std::optional<SearchTerms>& terms,
                    bool with_page, LibraryMeta* meta = nullptr) {
  LibraryConnectionCell& cell = library_connection();
  const FilterPlan plan = plan_listing(params.filters, terms.value_or(SearchTerms{}), params.sort);
  const std::uint64_t take = with_page ? clamp_to_int64(params.take) : 0;
  const std::uint64_t skip = clamp_to_int64(params.skip);
  const auto during_long_store = [&] {
    // A first scan's store makes the default order's index only as it ends (defer_indexes):
    // the statements would sort every song stored so far for a page. The counts alone have
    // their indexes.
    if (!plan.terms.empty() || plan.folder ||
        (take > 0 && cell.read([](SqliteDb& db) { return default_order_deferred(db); }))) {
      if (std::optional<Listing> listing = page_from_kept_listing(cell, plan, skip, take, meta)) {
        return std::move(*listing);
      }
    }
    return cell.read([&](SqliteDb& db) {
      if (meta != nullptr) *meta = read_library_meta(db);
      return listing_by_statements(db, plan, skip, take);
    });
  };
  if (meta != nullptr) {
    const std::optional<LibraryMeta> read =
        cell.with_unless_long_store([](SqliteDb& db) { return read_library_meta(db); });
    if (!read) return during_long_store();
    *meta = *read;
  }
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<ListingIndex> index;
    PlaylistPositions playlist;
    std::optional<Listing> answered;
    const std::optional<bool> current = with_listing_unless_long_store(
        cell, [&](SqliteDb& db, const std::shared_ptr<ListingIndex>& listing) {
          index = listing;
          if (!listing->refresh(db)) {
            if (plan.terms.empty() && !plan.folder) {
              answered = listing_by_statements(db, plan, skip, take);
            }
            return false;
          }
          if (plan.playlist) playlist = read_playlist_positions(db, *plan.playlist);
          return true;
        });
    if (!current) return during_long_store();
    if (answered) return std::move(*answered);
    if (!*current && plan.folder && plan.terms.empty()) {
      // On a reader: the folder's range may be long, and neither the library lock nor the
      // library connection's page cache are held for it.
      answered = cell.read([&](SqliteDb& db) -> std::optional<Listing> {
        const std::optional<ListingSelection> selection =
            select_folder_by_statements(db, plan, skip, take);
        if (!selection) return std::nullopt;
        return with_payloads(db, *selection);
      });
      if (answered) return std::move(*answered);
    }
    if (!*current) {
      index->build([&](FunctionRef<void(SqliteDb&)> step) {
        return with_listing_of(cell, index.get(), step);
      });
      continue;
    }
    const ListingSelection selection =
        index->select(plan, skip, take, plan.playlist ? &playlist : nullptr);
    Listing listing{{}, selection.counts};
    if (selection.page.empty()) return listing;
    bool complete = true;
    // A song deleted since the selection leaves a gap. The index shows the last commit, or one
    // before while a long store runs, so a reader finds the page too.
    const auto read = [&](SqliteDb& db) { return read_payloads(db, selection.page, complete); };
    std::optional<std::vector<Song>> songs = cell.with_unless_long_store(read);
    listing.page = songs ? std::move(*songs) : cell.read(read);
    // A song deleted between the selection and the read leaves a gap: select again.
    if (complete || attempt >= 2) return listing;
  }
}

}  // namespace

std::vector<Song> load_song_page(const LoadSongsParams& params,
                                 const std::optional<SearchTerms>& terms) {
  return run_listing(params, terms, true).page;
}

FilteredCounts count_filtered_songs(const LoadSongsParams& params,
                                    const std::optional<SearchTerms>& terms) {
  return run_listing(params, terms, false).counts;
}

std::optional<SearchTerms> request_search_terms(const LoadSongsParams& params) {
  if (!params.search) return std::nullopt;
  const std::string_view search = trim_unicode_white_space(*params.search);
  if (search.empty()) return std::nullopt;
  SearchTerms terms = split_search_terms(search);
  if (terms.empty()) return std::nullopt;
  return terms;
}

SongsStore load_song_listing(const LoadSongsParams& params) {
  const std::optional<SearchTerms> terms = request_search_terms(params);
  // The page and its counts come from one selection.
  LibraryMeta meta;
  Listing listing = run_listing(params, terms, true, &meta);
  return SongsStore{
      .count = static_cast<std::uint64_t>(meta.scan_count < 0 ? 0 : meta.scan_count),
      .folder = meta.folder,
      .processed = std::move(listing.page),
      .processed_count = listing.counts.total,
      .analyzed_count = listing.counts.analyzed,
      .analysis_busy_count = listing.counts.busy,
  };
}

SongsStore load_songs_page_or_empty(const LoadSongsParams& params) {
  try {
    return load_song_listing(params);
  } catch (const CoreError& error) {
    log_library(std::string("Failed to load songs: ") + error.what());
    return SongsStore{};
  }
}

}  // namespace quill::core
