#pragma once

#include <memory>
#include <optional>
#include <type_traits>

#include "library_db/store/connection.hpp"

namespace quill::core {

// What a module keeps in its part of each connection (ConnectionPart), reached by its type: the
// key of the part's kind, and the module's own way to what a part of that kind holds, which
// throws CoreError when given none (the cell keeps no such part).
template <class T>
struct HeldPart {
  const void* key = nullptr;
  const std::shared_ptr<T>& (*held)(const std::shared_ptr<ConnectionPart>& part) = nullptr;
};

// `cell.with`, with what the connection's part holds as well. It outlives the call for as long as
// the caller keeps the pointer, also when the connection is replaced meanwhile.
template <class T, class Fn>
auto with_held_part(LibraryConnectionCell& cell, HeldPart<T> part, Fn&& fn)
    -> std::invoke_result_t<Fn&, SqliteDb&, const std::shared_ptr<T>&> {
  return cell.with_part(
      part.key, [&](SqliteDb& db, const std::shared_ptr<ConnectionPart>& p) -> decltype(auto) {
        return fn(db, part.held(p));
      });
}

// `with_held_part`, unless a long store runs: then none, without waiting for the library lock
// (LibraryConnectionCell::with_unless_long_store).
template <class T, class Fn>
auto with_held_part_unless_long_store(LibraryConnectionCell& cell, HeldPart<T> part, Fn&& fn)
    -> std::optional<std::invoke_result_t<Fn&, SqliteDb&, const std::shared_ptr<T>&>> {
  return cell.with_part_unless_long_store(
      part.key,
      [&](SqliteDb& db, const std::shared_ptr<ConnectionPart>& p) { return fn(db, part.held(p)); });
}

}  // namespace quill::core
