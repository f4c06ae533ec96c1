/*
 * Answers the decoder calls from a value tree already in memory. current_ points at the value the
 * next read applies to: next_element and next_key move it to a child, and the end calls move it
 * back to the container. The stack has one frame per open container, so begin and end calls must
 * balance. A typed read such as read_bool on another kind throws std::bad_variant_access instead
 * of Error, so callers should peek first.
 */
#include "json/value_decoder.hpp"

#include "json/format.hpp"

namespace quill::json {

ValueDecoder::ValueDecoder(const Value& root) : current_(&root) {}

Kind ValueDecoder::peek() {
  switch (current_->type()) {
    case Value::Type::Null:
      return Kind::Null;
    case Value::Type::Bool:
      return Kind::Bool;
    case Value::Type::UInt:
    case Value::Type::Int:
    case Value::Type::Float:
      return Kind::Number;
    case Value::Type::String:
      return Kind::String;
    case Value::Type::Array:
      return Kind::Array;
    case Value::Type::Object:
      return Kind::Object;
  }
  return Kind::Invalid;
}

// Nothing is consumed here, since only the container calls move current_.
void ValueDecoder::read_null() {}
bool ValueDecoder::read_bool() {
  return current_->as_bool();
}

Number ValueDecoder::read_number() {
  // The unsigned case below sets no type and so relies on the default of Number.
  Number n;
  switch (current_->type()) {
    case Value::Type::UInt:
      n.u = current_->as_uint();
      break;
    case Value::Type::Int:
      n.type = Number::Type::Int;
      n.i = current_->as_int();
      break;
    default:
      n.type = Number::Type::Float;
      n.f = current_->as_float();
      break;
  }
  return n;
}

std::string ValueDecoder::read_string() {
  return current_->as_string();
}

void ValueDecoder::begin_array() {
  stack_.push_back(Frame{current_, 0});
}

bool ValueDecoder::next_element() {
  Frame& top = stack_.back();
  const Array& array = top.container->as_array();
  if (top.next == array.size()) return false;
  // next thus counts the elements handed out so far, which end_array compares with the length.
  current_ = &array[top.next++];
  return true;
}

void ValueDecoder::end_array() {
  const Frame top = stack_.back();
  stack_.pop_back();
  current_ = top.container;
  const std::size_t length = top.container->as_array().size();
  // Stopping early is an error: after two of three elements next is 2, and the message reports
  // length 3.
  if (top.next < length) throw Error(invalid_length_message(length, "fewer elements in array"));
}

void ValueDecoder::begin_object() {
  stack_.push_back(Frame{current_, 0});
}

bool ValueDecoder::next_key(std::string& key) {
  Frame& top = stack_.back();
  const Object& object = top.container->as_object();
  if (top.next == object.size()) return false;
  // Keys arrive in ascending order and once each, because that is how Object stores them.
  const Object::Member& member = object[top.next++];
  key = member.first;
  current_ = &member.second;
  return true;
}

void ValueDecoder::end_object() {
  // Read before the pop destroys the frame. Unlike end_array, members left unread are accepted.
  current_ = stack_.back().container;
  stack_.pop_back();
}

// An unread child needs no work, as the next next_key or next_element call simply moves past it.
void ValueDecoder::skip_value() {}
Value ValueDecoder::capture_value() {
  return *current_;
}

// Accepts "a" or {"a": null} and returns the position of a in names. An object with no member or
// with several is refused before any name is compared.
std::size_t ValueDecoder::read_unit_variant(std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  if (current_->is_string()) {
    name = &current_->as_string();
  } else if (current_->is_object()) {
    const Object& object = current_->as_object();
    if (object.size() != 1) throw Error(invalid_value_message("map", "map with a single key"));
    name = &object[0].first;
  } else {
    throw Error(invalid_type_message(describe(*current_), "string or map"));
  }
  std::size_t index = 0;
  while (index < names.size() && names[index] != *name) ++index;
  if (index == names.size()) throw Error(unknown_variant_message(*name, names));
  // Checked after the name, so {"x": 1} with an unknown x is reported as an unknown variant and
  // not as a wrong type.
  if (current_->is_object() && !current_->as_object()[0].second.is_null()) {
    throw Error(invalid_type_message(describe(current_->as_object()[0].second), "unit"));
  }
  return index;
}

Error ValueDecoder::error(std::string message) const {
  return Error(std::move(message));
}

Error ValueDecoder::invalid_type(std::string_view expected) {
  return Error(invalid_type_message(describe(*current_), expected));
}

Error ValueDecoder::duplicate_field(std::string_view key) const {
  return Error(duplicate_field_message(key));
}

Error ValueDecoder::locate(const Error& e) const {
  return e;
}

}  // namespace quill::json
