/*
 * Implements a JSON value tree in which an object is one vector of members sorted by key, so a
 * lookup is a binary search and comparing two objects is a plain comparison of their vectors.
 * Single puts and bulk building both keep the keys ascending and unique, which the searches rely
 * on. A value wraps a variant whose default state is null.
 */
#include "json/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>

namespace quill::json {

namespace {

auto lower_bound_key(const std::vector<Object::Member>& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Object::Member& m, std::string_view k) { return m.first < k; });
}

}  // namespace

// A key above the last one is appended without a search. With b and d held, putting c finds d and
// goes in before it, while putting b overwrites the value in place.
void Object::insert_or_assign(std::string key, Value value) {
  // Members usually arrive in order (parsed or built from sorted data): append fast.
  if (members_.empty() || members_.back().first < key) {
    members_.emplace_back(std::move(key), std::move(value));
    return;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, std::move(key), std::move(value));
  }
}

Object Object::from_members(std::span<Member> members) {
  Object object;
  object.members_.reserve(members.size());
  const auto ascending = [](const Member& a, const Member& b) { return a.first < b.first; };
  // Looks for neighbours that are not strictly ascending. Equal keys count too: a, b, b is in
  // order but still takes the sorting path, because one b has to go.
  if (std::adjacent_find(members.begin(), members.end(), std::not_fn(ascending)) == members.end()) {
    for (Member& member : members) object.members_.push_back(std::move(member));
    return object;
  }
  // Sorted by key and then by place, so that the last of equal keys comes last; the members
  // themselves are moved once.
  std::vector<std::uint32_t> order(members.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int by_key = members[a].first.compare(members[b].first);
    return by_key < 0 || (by_key == 0 && a < b);
  });
  // For b=1, a=2, b=3 the order is 1, 0, 2: a=2 and b=1 are pushed, then 3 replaces the 1.
  for (const std::uint32_t i : order) {
    if (!object.members_.empty() && object.members_.back().first == members[i].first) {
      object.members_.back().second = std::move(members[i].second);
    } else {
      object.members_.push_back(std::move(members[i]));
    }
  }
  return object;
}

const Value* Object::find(std::string_view key) const {
  auto it = lower_bound_key(members_, key);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  // Only as_const added the constness removed here, so both overloads can share one search.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

bool Object::erase(std::string_view key) {
  auto it = lower_bound_key(members_, key);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}

Value::Value(double d) noexcept {
  // Otherwise data_ keeps its initial null, which is how NaN and the infinities end up.
  if (std::isfinite(d)) data_ = d;
}

// Integers beyond 2^53 may be rounded. A value that is no number throws std::bad_variant_access
// from as_float.
double Value::as_number() const {
  switch (type()) {
    case Type::UInt:
      return static_cast<double>(as_uint());
    case Type::Int:
      return static_cast<double>(as_int());
    default:
      return as_float();
  }
}

const Value* Value::find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&data_);
  return object ? object->find(key) : nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // The kinds must match as well: an unsigned 1 and a float 1.0 are unequal.
  return a.data_ == b.data_;
}

}  // namespace quill::json
