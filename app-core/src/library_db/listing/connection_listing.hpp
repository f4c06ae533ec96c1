#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "common/function_ref.hpp"
#include "library_db/listing/listing_index.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/held_part.hpp"

namespace quill::core {

// The listing index as a part of each connection of `cell` (ConnectionPart): attached to the
// connection before any statement runs on it, and brought up to date after each transaction of a
// long store, which keeps it meanwhile for the searches (listing_kept_by_store). Before the cell
// is filled. Any thread.
void register_listing(LibraryConnectionCell& cell);

namespace listing_detail {
// The key of the listing's part, and the index of a part of that key. Throws CoreError when the
// cell keeps no listing (register_listing was not called for it).
extern const char kPartKey;
const std::shared_ptr<ListingIndex>& index_of(const std::shared_ptr<ConnectionPart>& part);
inline constexpr HeldPart<ListingIndex> kPart{&kPartKey, &index_of};
}  // namespace listing_detail

// `cell.with`, with the listing index of the connection as well. The index outlives the call for
// as long as the caller keeps the pointer, also when the connection is replaced meanwhile.
template <class Fn>
decltype(auto) with_listing(LibraryConnectionCell& cell, Fn&& fn) {
  return with_held_part(cell, listing_detail::kPart, std::forward<Fn>(fn));
}

// `with_listing`, unless a long store runs: then none, without waiting for the library lock
// (LibraryConnectionCell::with_unless_long_store).
template <class Fn>
auto with_listing_unless_long_store(LibraryConnectionCell& cell, Fn&& fn) {
  return with_held_part_unless_long_store(cell, listing_detail::kPart, std::forward<Fn>(fn));
}

// Runs `fn` under the lock when `index` is still the connection's listing index; false, with
// nothing run, when the connection has been replaced. Throws as `with`. Any thread.
bool with_listing_of(LibraryConnectionCell& cell, const ListingIndex* index,
                     FunctionRef<void(SqliteDb&)> fn);

// The listing index that a long store brings up to date after each of its transactions
// (store_row_batches), for the searches asked meanwhile: it shows a commit of the store, never
// rows of a transaction still open, and may lag behind another writer's commit made between two
// of the store's transactions. Null when the store keeps none (the index was not built, or could
// not follow). Any thread.
std::shared_ptr<ListingIndex> listing_kept_by_store(LibraryConnectionCell& cell);

}  // namespace quill::core
