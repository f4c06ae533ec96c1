#include "json/value.hpp"

#include <algorithm>
#include <cmath>

namespace quill::json {

namespace {

auto lower_bound_key(const std::vector<Object::Member>& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Object::Member& m, std::string_view k) { return m.first < k; });
}

}  // namespace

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

const Value* Object::find(std::string_view key) const {
  auto it = lower_bound_key(members_, key);
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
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
  if (std::isfinite(d)) data_ = d;
}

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
  return a.data_ == b.data_;
}

}  // namespace quill::json
