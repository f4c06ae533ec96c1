/*
 * Provides two sinks for the same encoder calls: one appends JSON text to the caller's string, the
 * other builds a Value tree. Both rely on balanced begin and end calls and, inside an object, on a
 * key before each value. The text writer settles commas and line breaks in before_value, which
 * runs ahead of every key and value passed to it. The builder keeps open containers on a stack and
 * hands each finished value to put.
 */
#include "json/writer.hpp"

#include "common/utf8.hpp"
#include "json/error.hpp"
#include "json/format.hpp"

namespace quill::json {

void Encoder::path(const std::filesystem::path& p) {
  const std::string& text = p.native();
  // Checked before anything is written, so a refused path adds nothing to the output.
  if (!core::is_valid_utf8(text)) throw Error("path contains invalid UTF-8 characters");
  string(text);
}

void Encoder::optional_string(const std::optional<std::string>& s) {
  s ? string(*s) : null();
}
void Encoder::optional_bool(const std::optional<bool>& b) {
  b ? boolean(*b) : null();
}

// --- TextWriter ---

TextWriter::TextWriter(std::string& out, Layout layout) : out_(out), layout_(layout) {}

void TextWriter::newline_indent() {
  out_.push_back('\n');
  // The number of open containers is the depth: with two open, the line starts with four spaces.
  out_.append(has_items_.size() * 2, ' ');
}

// A value after a key stays on the key's line, and key() has already dealt with the comma. In
// {"a":1,"b":2} the call for a finds the flag at 0 and sets it, 1 only clears after_key_, and the
// call for b finds the flag set and writes the comma.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back() != 0) out_.push_back(',');
  has_items_.back() = 1;
  if (layout_ == Layout::Pretty) newline_indent();
}

void TextWriter::open(char bracket) {
  // Must run before the push below, because the comma and the flag belong to the parent container.
  before_value();
  out_.push_back(bracket);
  has_items_.push_back(0);
}

void TextWriter::close(char bracket) {
  const bool had_items = has_items_.back() != 0;
  // Popped before indenting, so that the closing bracket lines up with the parent's level. An
  // empty container gets no line break and stays [] or {}.
  has_items_.pop_back();
  if (layout_ == Layout::Pretty && had_items) newline_indent();
  out_.push_back(bracket);
}

void TextWriter::begin_object() {
  open('{');
}
void TextWriter::end_object() {
  close('}');
}
void TextWriter::begin_array() {
  open('[');
}
void TextWriter::end_array() {
  close(']');
}

void TextWriter::key(std::string_view key) {
  before_value();
  write_json_escaped_str(out_, key);
  if (layout_ == Layout::Pretty) {
    append_literal(out_, ": ");
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void TextWriter::null() {
  before_value();
  append_literal(out_, "null");
}
void TextWriter::boolean(bool b) {
  before_value();
  b ? append_literal(out_, "true") : append_literal(out_, "false");
}
void TextWriter::u64(std::uint64_t n) {
  before_value();
  write_u64(out_, n);
}
void TextWriter::i64(std::int64_t n) {
  before_value();
  write_i64(out_, n);
}
void TextWriter::f64(double x) {
  before_value();
  write_f64(out_, x);
}
void TextWriter::string(std::string_view text) {
  before_value();
  write_json_escaped_str(out_, text);
}

void TextWriter::value(const Value& v) {
  // Scalars look the same in both layouts.
  if (layout_ == Layout::Compact || !(v.is_array() || v.is_object())) {
    // One call covers the whole value: however deep it is, it counts as a single item of its
    // parent.
    before_value();
    compact_value(v);
    return;
  }
  if (v.is_array()) {
    begin_array();
    for (const Value& element : v.as_array()) value(element);
    return end_array();
  }
  begin_object();
  for (const auto& [k, member] : v.as_object()) {
    key(k);
    value(member);
  }
  end_object();
}

// Straight to the text, without the bookkeeping of items that the encoder calls need: values
// written whole are most of what answers cost.
void TextWriter::compact_value(const Value& v) {
  // Commas are tracked by a local flag at each level, so has_items_ stays untouched during the
  // recursion.
  switch (v.type()) {
    case Value::Type::Null:
      return append_literal(out_, "null");
    case Value::Type::Bool:
      return v.as_bool() ? append_literal(out_, "true") : append_literal(out_, "false");
    case Value::Type::UInt:
      return write_u64(out_, v.as_uint());
    case Value::Type::Int:
      return write_i64(out_, v.as_int());
    case Value::Type::Float:
      return write_f64(out_, v.as_float());
    case Value::Type::String:
      return write_json_escaped_str(out_, v.as_string());
    case Value::Type::Array: {
      out_.push_back('[');
      bool first = true;
      for (const Value& element : v.as_array()) {
        if (!first) out_.push_back(',');
        first = false;
        compact_value(element);
      }
      out_.push_back(']');
      return;
    }
    case Value::Type::Object: {
      out_.push_back('{');
      bool first = true;
      for (const auto& [k, member] : v.as_object()) {
        if (!first) out_.push_back(',');
        first = false;
        write_json_escaped_str(out_, k);
        out_.push_back(':');
        compact_value(member);
      }
      out_.push_back('}');
      return;
    }
  }
}

std::string to_text(const Value& value, Layout layout) {
  std::string out;
  TextWriter writer(out, layout);
  writer.value(value);
  return out;
}

// --- ValueBuilder ---

void ValueBuilder::put(Value v) {
  // With no container open, the value is the whole result and replaces any earlier one.
  if (stack_.empty()) {
    result_ = std::move(v);
    return;
  }
  Frame& top = stack_.back();
  if (top.container.is_array()) {
    top.container.as_array().push_back(std::move(v));
  } else {
    top.container.as_object().insert_or_assign(std::move(top.pending_key), std::move(v));
    // A moved-from string has unspecified content, so it is emptied explicitly.
    top.pending_key.clear();
  }
}

// The new container is built apart from its parent and joins it only when closed. Until then the
// parent's frame holds on to the key it will go under.
void ValueBuilder::begin_object() {
  stack_.push_back(Frame{Value(Object{}), {}});
}
void ValueBuilder::begin_array() {
  stack_.push_back(Frame{Value(Array{}), {}});
}
void ValueBuilder::key(std::string_view key) {
  stack_.back().pending_key.assign(key);
}

void ValueBuilder::end_object() {
  // Taken out before the pop destroys the frame; put then finds the parent on top, or an empty
  // stack for the outermost container.
  Value done = std::move(stack_.back().container);
  stack_.pop_back();
  put(std::move(done));
}
void ValueBuilder::end_array() {
  // Closing does not depend on the kind of container, so arrays share the same steps.
  end_object();
}

void ValueBuilder::null() {
  put(Value());
}
void ValueBuilder::boolean(bool b) {
  put(Value(b));
}
void ValueBuilder::u64(std::uint64_t n) {
  put(Value(n));
}
void ValueBuilder::i64(std::int64_t n) {
  put(Value(n));
}
void ValueBuilder::f64(double x) {
  // The Value constructor turns a non-finite number into null.
  put(Value(x));
}
void ValueBuilder::string(std::string_view text) {
  put(Value(text));
}
void ValueBuilder::value(const Value& v) {
  put(v);
}

Value ValueBuilder::take() {
  // Leaves result_ moved from, so the result can be taken once per build.
  return std::move(result_);
}

}  // namespace quill::json
