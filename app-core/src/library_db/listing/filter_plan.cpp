/*
 * Turns a library request into a FilterPlan: the conditions a song must meet and the keys that
 * order the result. plan_listing and plan_selection each fill a fresh PlanBuilder through
 * read_filters, so both select the same songs for the same filters, and then append their own sort
 * keys. Several filters can set the same condition, so those go through the builder, which marks
 * the plan as selecting nothing when two disagree. No database is touched here.
 */
#include "library_db/listing/filter_plan.hpp"

#include <utility>

#include "library_db/store/search_normalize.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

bool counts(const std::optional<std::string>& field) {
  return field && !field->empty();
}

// Reads the conditions of the filters into a plan, noting contradictions.
class PlanBuilder {
 public:
  // A repeated equal value is no contradiction. After a differing one the slot holds the later
  // text, which no longer matters since selects_nothing stays set.
  void equal(std::optional<std::string>& slot, std::string text) {
    if (slot && *slot != text) plan_.selects_nothing = true;
    slot = std::move(text);
  }
  void analysed(bool value) {
    if (plan_.analysed && *plan_.analysed != value) plan_.selects_nothing = true;
    plan_.analysed = value;
  }
  // Masks intersect, so conditions only narrow: the query "queued" allows Queued and Analysing,
  // the status "queued" then leaves Queued alone, while the status "failed" would leave 0.
  void queue(QueueMask allowed) {
    plan_.queue &= allowed;
    if (plan_.queue == 0) plan_.selects_nothing = true;
  }

  FilterPlan& plan() { return plan_; }

 private:
  FilterPlan plan_;
};

void read_filters(PlanBuilder& b, const LibraryMenuFilters& filters) {
  FilterPlan& plan = b.plan();
  if (counts(filters.playlist)) plan.playlist = *filters.playlist;
  if (counts(filters.artist)) {
    b.equal(plan.artist, *filters.artist == "unknown_artist" ? "Unknown Artist" : *filters.artist);
  }
  if (counts(filters.album)) {
    const std::string& album = *filters.album;
    // An album may carry its artist in front of a 0x1F byte: "A\x1FB" sets artist A and album B,
    // and contradicts an artist filter other than A.
    const auto separator = album.find('\x1F');
    if (album == "unknown_album") {
      b.equal(plan.album, "Unknown Album");
    } else if (separator != std::string::npos) {
      b.equal(plan.artist, album.substr(0, separator));
      b.equal(plan.album, album.substr(separator + 1));
    } else {
      b.equal(plan.album, album);
    }
  }
  if (counts(filters.folder)) plan.folder = *filters.folder;
  if (filters.query) {
    const std::string& query = *filters.query;
    if (query == "usdx") {
      b.equal(plan.transcript_source, "usdx");
    } else if (query == "queued") {
      b.queue(kBusy);
    } else if (query == "videos") {
      plan.video = true;
    } else if (query == "analysed") {
      b.analysed(true);
    }
  }
  if (filters.status) {
    const std::string& status = *filters.status;
    if (status == "queued" || status == "analyzing" || status == "failed") {
      b.queue(queue_bit(queue_status_of(status)));
    } else if (status == "analyzed") {
      b.analysed(true);
    } else if (status == "not_analyzed") {
      b.analysed(false);
      // A song that is not analysed but has a queued, analysing or failed queue row belongs to
      // that status instead, so it is kept out here.
      b.queue(queue_bit(QueueStatus::None));
    }
  }
  if (counts(filters.transcript_source)) {
    b.equal(plan.transcript_source, *filters.transcript_source);
  }
  if (filters.search) plan.terms = split_search_terms(*filters.search);
}

SortKeyKind key_of(SongSortColumn column) {
  switch (column) {
    case SongSortColumn::Title:
      return SortKeyKind::Title;
    case SongSortColumn::Artist:
      return SortKeyKind::Artist;
    case SongSortColumn::Album:
      return SortKeyKind::Album;
    case SongSortColumn::Duration:
      return SortKeyKind::Duration;
    case SongSortColumn::Status:
      break;
  }
  return SortKeyKind::Status;
}

}  // namespace

SearchTerms split_search_terms(std::string_view text) {
  SearchTerms terms;
  for (const std::string_view word : split_unicode_white_space(text)) {
    std::string term = search_normalize(word);
    if (!term.empty()) terms.push_back(std::move(term));
  }
  return terms;
}

QueueStatus queue_status_of(std::string_view text) {
  if (text == "queued") return QueueStatus::Queued;
  if (text == "analyzing") return QueueStatus::Analysing;
  if (text == "failed") return QueueStatus::Failed;
  return QueueStatus::None;
}

FilterPlan plan_listing(const LibraryMenuFilters& filters, const SearchTerms& extra_terms,
                        const std::optional<SongSortList>& sort) {
  PlanBuilder b;
  read_filters(b, filters);
  FilterPlan& plan = b.plan();
  plan.terms.insert(plan.terms.end(), extra_terms.begin(), extra_terms.end());
  if (sort && !sort->empty()) {
    for (const SongSort& s : *sort) {
      plan.order.push_back({key_of(s.column), s.direction == SortDirection::Descending});
    }
    // The id breaks ties in the last key's direction: Title descending gives Title, Id, both
    // descending, which order_has_index accepts because all keys run one way.
    plan.order.push_back({SortKeyKind::Id, sort->back().direction == SortDirection::Descending});
    // `plan` is a reference into the builder, so without the move the return would copy.
    return std::move(plan);
  }
  // These keys must precede the playlist position, which then only orders songs with equal queue
  // positions.
  if (filters.query && *filters.query == "queued") {
    plan.order.push_back({SortKeyKind::BusyFirst});
    plan.order.push_back({SortKeyKind::QueuePosition});
  }
  if (plan.playlist) plan.order.push_back({SortKeyKind::PlaylistPosition});
  plan.order.push_back({SortKeyKind::Artist});
  plan.order.push_back({SortKeyKind::Title});
  return std::move(plan);
}

// The "queued" query still limits the songs here but adds no queue order.
FilterPlan plan_selection(const LibraryMenuFilters& filters) {
  PlanBuilder b;
  read_filters(b, filters);
  FilterPlan& plan = b.plan();
  if (plan.playlist) plan.order.push_back({SortKeyKind::PlaylistPosition});
  plan.order.push_back({SortKeyKind::Artist});
  plan.order.push_back({SortKeyKind::Title});
  return std::move(plan);
}

}  // namespace quill::core
