#include "library_db/listing/connection_listing.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "core_error/core_error.hpp"
#include "library_db/store/text.hpp"

namespace quill::core {

namespace {

class ListingPart final : public ConnectionPart {
 public:
  explicit ListingPart(SqliteDb& db) : index(std::make_shared<ListingIndex>()) {
    index->attach(db.handle());
  }

  void store_began(SqliteDb& db, std::size_t transaction_rows) {
    rows_ = transaction_rows;
    // Room for a transaction's changes left noted while a menu counts (catch_up) beside the
    // next one's.
    index->expect_changes(2 * rows_ + rows_ / 4);
    catch_up(db);
  }
  // The searches asked meanwhile see what was just committed (or, rolled back, read the noted
  // rows back as gone).
  void store_stepped(SqliteDb& db) { catch_up(db); }
  void store_ended() { index->expect_changes(0); }
  // Last, so that searches asked until the store is over find the index it kept (the index
  // shows its last commit).
  void store_left() { keep(nullptr); }

  std::shared_ptr<ListingIndex> kept() const {
    const std::lock_guard lock(kept_mutex_);
    return kept_;
  }

  // Shared with the listings that read it without the library lock (see ListingIndex).
  const std::shared_ptr<ListingIndex> index;

 private:
  // Brings the listing index up to date with what the store has committed (or leaves it at an
  // earlier commit while a menu counts from it, refresh_unless_held), and keeps it for the
  // searches asked meanwhile when it could. A failure leaves them to the statements.
  void catch_up(SqliteDb& db) {
    bool current = false;
    try {
      current = index->refresh_unless_held(db, rows_);
    } catch (const CoreError& error) {
      log_library(std::string("Failed to bring the song listing up to date: ") + error.what());
    }
    keep(current ? index : nullptr);
  }
  void keep(std::shared_ptr<ListingIndex> listing) {
    const std::lock_guard lock(kept_mutex_);
    kept_ = std::move(listing);
  }

  std::size_t rows_ = 0;
  mutable std::mutex kept_mutex_;
  std::shared_ptr<ListingIndex> kept_;
};

}  // namespace

namespace listing_detail {

const char kPartKey = 0;

const std::shared_ptr<ListingIndex>& index_of(const std::shared_ptr<ConnectionPart>& part) {
  if (!part) throw CoreError::message("the library connection keeps no song listing");
  return static_cast<const ListingPart&>(*part).index;
}

}  // namespace listing_detail

void register_listing(LibraryConnectionCell& cell) {
  const auto listing = [](ConnectionPart& part) -> ListingPart& {
    return static_cast<ListingPart&>(part);
  };
  ConnectionPartKind kind;
  kind.key = &listing_detail::kPartKey;
  kind.made_for = [](SqliteDb& db, const std::string&) {
    return std::make_shared<ListingPart>(db);
  };
  kind.on_store_begin = [=](ConnectionPart& part, SqliteDb& db, std::size_t rows) {
    listing(part).store_began(db, rows);
  };
  kind.on_store_step = [=](ConnectionPart& part, SqliteDb& db) { listing(part).store_stepped(db); };
  kind.on_store_end = [=](ConnectionPart& part, SqliteDb&) { listing(part).store_ended(); };
  kind.on_store_left = [=](ConnectionPart& part) { listing(part).store_left(); };
  cell.register_part(std::move(kind));
}

bool with_listing_of(LibraryConnectionCell& cell, const ListingIndex* index,
                     FunctionRef<void(SqliteDb&)> fn) {
  return with_listing(cell, [&](SqliteDb& db, const std::shared_ptr<ListingIndex>& listing) {
    if (listing.get() != index) return false;
    fn(db);
    return true;
  });
}

std::shared_ptr<ListingIndex> listing_kept_by_store(LibraryConnectionCell& cell) {
  const std::shared_ptr<ConnectionPart> part = cell.part(&listing_detail::kPartKey);
  if (!part) return nullptr;
  return static_cast<const ListingPart&>(*part).kept();
}

}  // namespace quill::core
