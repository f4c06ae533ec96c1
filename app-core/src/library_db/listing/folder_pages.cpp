#include "library_db/listing/folder_pages.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library_db/listing/song_filters.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/song_keys.hpp"

namespace quill::core {

namespace {

// The paths that begin with a folder, as bounds of the path index's order (BINARY: bytes, then
// length): from the folder itself up to, not including, the folder with its trailing 0xFF bytes
// dropped and its last byte raised by one. A folder of no bytes but 0xFF has no upper bound.
// instr(path, folder) = 1 holds for exactly these paths.
struct PathRange {
  std::string low;
  std::optional<std::string> high;

  explicit PathRange(std::string_view folder) : low(folder) {
    std::string past(folder);
    while (!past.empty() && static_cast<unsigned char>(past.back()) == 0xFF) past.pop_back();
    if (past.empty()) return;
    past.back() = static_cast<char>(static_cast<unsigned char>(past.back()) + 1);
    high = std::move(past);
  }

  void add_to(SongConditions& conditions) const {
    if (high) {
      conditions.add("((`songs`.`path` >= ?) AND (`songs`.`path` < ?))", {low, *high});
    } else {
      conditions.add("(`songs`.`path` >= ?)", {low});
    }
  }
};

// The plan's order, ending with the id as the listing index's does.
SqlOrder order_ending_with_id(const FilterPlan& plan) {
  SqlOrder order = song_order(plan);
  if (plan.order.empty() || plan.order.back().kind != SortKeyKind::Id) {
    if (!order.terms.empty()) order.terms += ", ";
    order.terms += "`songs`.`id` ASC";
  }
  return order;
}

bool only_the_folder(const FilterPlan& plan) {
  return !plan.selects_nothing && !plan.playlist && !plan.artist && !plan.album &&
         !plan.transcript_source && !plan.analysed && !plan.video &&
         plan.queue == kAnyQueueStatus && plan.terms.empty();
}

// A set of song ids, or with `others` every id but those: bits over the span of the ids when that
// is at most a word per id, else the ids sorted.
class IdSet {
 public:
  IdSet(std::vector<std::int64_t> ids, bool others) : ids_(std::move(ids)), others_(others) {
    if (ids_.empty()) return;
    const auto [low, high] = std::minmax_element(ids_.begin(), ids_.end());
    low_ = *low;
    const auto span = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low);
    if (span / 64 <= ids_.size()) {
      bits_.assign(span / 64 + 1, 0);
      for (const std::int64_t id : ids_) {
        const std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
        bits_[at / 64] |= std::uint64_t{1} << (at % 64);
      }
      ids_ = {};
    } else {
      std::sort(ids_.begin(), ids_.end());
    }
  }

  bool contains(std::int64_t id) const { return listed(id) != others_; }

 private:
  bool listed(std::int64_t id) const {
    if (bits_.empty()) return std::binary_search(ids_.begin(), ids_.end(), id);
    if (id < low_) return false;
    const std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
    return at / 64 < bits_.size() && (bits_[at / 64] >> (at % 64) & 1) != 0;
  }

  std::vector<std::int64_t> ids_;
  bool others_;
  std::int64_t low_ = 0;
  std::vector<std::uint64_t> bits_;
};

// How many songs of `songs` the statement's rows (ids) name.
std::uint64_t count_members(SqliteDb& db, const SongConditions& conditions, const IdSet& songs) {
  CachedStatement rows = db.cached("SELECT `songs`.`id` FROM `songs` " + conditions.where_clause());
  bind_sql_values(*rows, conditions.values());
  std::uint64_t count = 0;
  while (rows->step()) count += songs.contains(rows->column_int64(0)) ? 1 : 0;
  return count;
}

ListingSelection select_small(SqliteDb& db, const SongConditions& conditions,
                              const FilterPlan& plan, std::uint64_t skip, std::uint64_t take) {
  // Through the path's index where there is one: a first store goes without it for a while.
  const std::optional<std::string> path_index = songs_path_index(db);
  const std::string from =
      path_index ? "FROM `songs` INDEXED BY `" + *path_index + "` " : std::string("FROM `songs` ");
  ListingSelection out;
  CachedStatement counts = db.cached(
      "SELECT COUNT(*), COUNT(CASE WHEN (`songs`.`is_analyzed` = 1) THEN 1 END), COUNT(CASE WHEN " +
      sql::queue_row_busy() + " THEN 1 END) " + from + conditions.where_clause());
  const int next = bind_sql_values(*counts, std::vector<SqlValue>{"queued", "analyzing"});
  bind_sql_values(*counts, conditions.values(), next);
  if (counts->step()) {
    out.counts.total = static_cast<std::uint64_t>(counts->column_int64(0));
    out.counts.analyzed = static_cast<std::uint64_t>(counts->column_int64(1));
    out.counts.busy = static_cast<std::uint64_t>(counts->column_int64(2));
  }
  if (take == 0 || skip >= out.counts.total) return out;
  const SqlOrder order = order_ending_with_id(plan);
  CachedStatement page = db.cached("SELECT `songs`.`id` " + from + conditions.where_clause() +
                                   " ORDER BY " + order.terms + " LIMIT ? OFFSET ?");
  int at = bind_sql_values(*page, conditions.values());
  at = bind_sql_values(*page, order.values, at);
  page->bind_int64(at, static_cast<std::int64_t>(std::min<std::uint64_t>(take, out.counts.total)));
  page->bind_int64(at + 1, static_cast<std::int64_t>(skip));
  while (page->step()) out.page.push_back(page->column_int64(0));
  return out;
}

// A large folder's page in the status order. The songs with a queue row (few as a rule) are read
// whole, sorted by SQLite; their ranks are the queue's own, which no song without a row has. The
// others are read from the index of their rank in stretches between those ranks, only as far as
// the page needs, so that each song of the page comes from one stretch or one queue rank, in
// the plan's order.
std::vector<std::int64_t> status_page(SqliteDb& db, const IdSet& songs, const FilterPlan& plan,
                                      std::uint64_t skip, std::uint64_t take) {
  constexpr QueueMask kRows = kAnyQueueStatus & ~queue_bit(QueueStatus::None);
  struct Queued {
    std::int64_t id;
    std::int64_t rank;
  };
  std::vector<Queued> queued;  // of the folder
  std::vector<std::int64_t> with_row;
  {
    SongConditions conditions;
    add_queue_membership(conditions, kRows);
    const SqlOrder order = song_order(plan);
    CachedStatement rows =
        db.cached("SELECT `songs`.`id`, " + song_keys::status_rank_sql() + " FROM `songs` " +
                  conditions.where_clause() + " ORDER BY " + order.terms);
    const int next = bind_sql_values(*rows, conditions.values());
    bind_sql_values(*rows, order.values, next);
    while (rows->step()) {
      const std::int64_t id = rows->column_int64(0);
      with_row.push_back(id);
      if (songs.contains(id)) queued.push_back({id, rows->column_int64(1)});
    }
  }
  const IdSet has_row(std::move(with_row), false);

  // The queue's ranks ascending, and the stretches of the other ranks around them: stretch i
  // lies below queue rank i, the last above every one.
  std::vector<std::int64_t> ranks;
  for (const song_keys::QueueRank& row : song_keys::kQueueRanks) ranks.push_back(row.rank);
  std::sort(ranks.begin(), ranks.end());
  const bool descending = plan.order.front().descending;
  const SqlOrder order = song_order(plan, StatusRank::WithoutQueueRow);
  CachedStatement stretch = db.cached(folder_walk_statement(plan));

  const std::uint64_t count = take > ~std::uint64_t{0} - skip ? ~std::uint64_t{0} : skip + take;
  std::vector<std::int64_t> page;
  std::uint64_t met = 0;
  const auto meet = [&](std::int64_t id) {
    if (met++ >= skip) page.push_back(id);
    return met < count;
  };
  const auto walk_stretch = [&](std::size_t i) {
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
    stretch->reset();
    stretch->bind_int64(1, i == 0 ? kLowest : ranks[i - 1]);
    stretch->bind_int64(2, i == ranks.size() ? kHighest : ranks[i]);
    bind_sql_values(*stretch, order.values, 3);
    while (stretch->step()) {
      const std::int64_t id = stretch->column_int64(0);
      if (songs.contains(id) && !has_row.contains(id) && !meet(id)) return false;
    }
    return true;
  };
  const auto take_queued = [&](std::int64_t queue_rank) {
    for (const Queued& row : queued) {
      if (row.rank == queue_rank && !meet(row.id)) return false;
    }
    return true;
  };
  // Ascending: stretch 0, queue rank 0, stretch 1, ..., the last stretch; descending, the reverse.
  const std::size_t parts = 2 * ranks.size() + 1;
  for (std::size_t n = 0; n < parts; ++n) {
    const std::size_t part = descending ? parts - 1 - n : n;
    const bool more = part % 2 == 0 ? walk_stretch(part / 2) : take_queued(ranks[part / 2]);
    if (!more) break;
  }
  return page;
}

ListingSelection select_large(SqliteDb& db, const IdSet& songs, std::uint64_t total,
                              const FilterPlan& plan, std::uint64_t skip, std::uint64_t take) {
  ListingSelection out;
  out.counts.total = total;
  SongConditions analysed;
  analysed.add("(`songs`.`is_analyzed` = ?)", {std::int64_t{1}});
  out.counts.analyzed = count_members(db, analysed, songs);
  SongConditions busy;
  add_queue_membership(busy, kBusy);
  out.counts.busy = count_members(db, busy, songs);
  if (take == 0 || skip >= out.counts.total) return out;
  if (plan.order.front().kind == SortKeyKind::Status) {
    out.page = status_page(db, songs, plan, skip, take);
    return out;
  }
  const SqlOrder order = order_ending_with_id(plan);
  CachedStatement walk = db.cached(folder_walk_statement(plan));
  bind_sql_values(*walk, order.values);
  std::uint64_t met = 0;
  while (out.page.size() < take && walk->step()) {
    const std::int64_t id = walk->column_int64(0);
    if (songs.contains(id) && met++ >= skip) out.page.push_back(id);
  }
  return out;
}

}  // namespace

std::string folder_walk_statement(const FilterPlan& plan) {
  if (!plan.order.empty() && plan.order.front().kind == SortKeyKind::Status) {
    const std::string& rank = song_keys::rank_without_queue_row_sql();
    return "SELECT `songs`.`id` FROM `songs` WHERE (" + rank + " > ?) AND (" + rank +
           " < ?) ORDER BY " + song_order(plan, StatusRank::WithoutQueueRow).terms;
  }
  return "SELECT `songs`.`id` FROM `songs` ORDER BY " + order_ending_with_id(plan).terms;
}

bool order_has_index(const FilterPlan& plan) {
  std::vector<SortKey> keys = plan.order;
  if (keys.empty() || keys.back().kind != SortKeyKind::Id) keys.push_back({SortKeyKind::Id});
  const bool one_direction = std::all_of(keys.begin(), keys.end(), [&](const SortKey& key) {
    return key.descending == keys.front().descending;
  });
  if (!one_direction) return false;
  if (keys.size() == 3) {
    return keys[0].kind == SortKeyKind::Artist && keys[1].kind == SortKeyKind::Title;
  }
  if (keys.size() != 2) return false;
  switch (keys[0].kind) {
    case SortKeyKind::Title:
    case SortKeyKind::Artist:
    case SortKeyKind::Album:
    case SortKeyKind::Duration:
    case SortKeyKind::Status:
      return true;
    default:
      return false;
  }
}

std::optional<ListingSelection> select_folder_by_statements(SqliteDb& db, const FilterPlan& plan,
                                                            std::uint64_t skip, std::uint64_t take,
                                                            std::uint64_t small_folder) {
  if (!plan.folder || !plan.terms.empty()) return std::nullopt;
  const PathRange range(*plan.folder);
  // The ids of the folder's songs and of the others, read by turns through the path index: the
  // list that ends first is whole, and it is the shorter one (a folder near the top holds most
  // songs).
  const std::optional<std::string> path_index = songs_path_index(db);
  if (!path_index) return std::nullopt;
  const std::string ids = "SELECT `songs`.`id` FROM `songs` INDEXED BY `" + *path_index + "`";
  SongConditions inside;
  range.add_to(inside);
  CachedStatement in = db.cached(ids + ' ' + inside.where_clause());
  bind_sql_values(*in, inside.values());
  std::string others = ids + " WHERE (`songs`.`path` < ?)";
  if (range.high) others += " UNION ALL " + ids + " WHERE (`songs`.`path` >= ?)";
  CachedStatement out = db.cached(others);
  out->bind_text(1, range.low);
  if (range.high) out->bind_text(2, *range.high);
  std::vector<std::int64_t> in_ids, out_ids;
  bool in_whole = false;
  for (;;) {
    if (!in->step()) {
      in_whole = true;
      break;
    }
    in_ids.push_back(in->column_int64(0));
    if (!out->step()) break;
    out_ids.push_back(out->column_int64(0));
  }
  in->reset();
  out->reset();
  std::uint64_t total = in_ids.size();
  if (!in_whole) {
    CachedStatement all = db.cached("SELECT COUNT(*) FROM `songs`");
    const std::uint64_t songs = all->step() ? static_cast<std::uint64_t>(all->column_int64(0)) : 0;
    total = songs - std::min<std::uint64_t>(songs, out_ids.size());
  }

  if (total <= small_folder) {
    FilterPlan others_plan = plan;
    others_plan.folder.reset();
    SongConditions conditions = apply_library_filters(others_plan, SongSelection::Any);
    range.add_to(conditions);
    return select_small(db, conditions, plan, skip, take);
  }
  if (!only_the_folder(plan) || !order_has_index(plan)) return std::nullopt;
  const IdSet songs = in_whole ? IdSet(std::move(in_ids), false) : IdSet(std::move(out_ids), true);
  return select_large(db, songs, total, plan, skip, take);
}

}  // namespace quill::core
