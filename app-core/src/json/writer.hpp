#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quill::json {

// The sink that record encoders write to. One encoder function per record serves every form:
// compact text, pretty text (both in declaration order) and a JSON value (keys sorted).
class Encoder {
 public:
  virtual ~Encoder() = default;

  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;

  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(std::uint64_t n) = 0;
  virtual void i64(std::int64_t n) = 0;
  // A non-finite value is written as null.
  virtual void f64(double x) = 0;
  virtual void string(std::string_view text) = 0;
  virtual void value(const Value& v) = 0;

  // A path as its text; throws Error("path contains invalid UTF-8 characters") for a path
  // without a Unicode text form.
  void path(const std::filesystem::path& p);

  // Optional values: null when absent.
  void optional_string(const std::optional<std::string>& s);
  void optional_bool(const std::optional<bool>& b);
};

enum class Layout : std::uint8_t {
  Compact,  // no whitespace at all
  Pretty,   // two spaces per level, one member or element per line, [] and {} when empty
};

// Writes JSON text by appending to one growing buffer.
class TextWriter final : public Encoder {
 public:
  explicit TextWriter(std::string& out, Layout layout = Layout::Compact);

  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void u64(std::uint64_t n) override;
  void i64(std::int64_t n) override;
  void f64(double x) override;
  void string(std::string_view text) override;
  void value(const Value& v) override;

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent();
  void compact_value(const Value& v);

  std::string& out_;
  Layout layout_;
  // One byte per open container: 1 once it has a member or element.
  std::string has_items_;
  bool after_key_ = false;
};

// Builds a Value; take() hands it over once the outermost container is closed.
class ValueBuilder final : public Encoder {
 public:
  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void u64(std::uint64_t n) override;
  void i64(std::int64_t n) override;
  void f64(double x) override;
  void string(std::string_view text) override;
  void value(const Value& v) override;

  Value take();

 private:
  void put(Value v);

  struct Frame {
    Value container;
    std::string pending_key;
  };
  std::vector<Frame> stack_;
  Value result_;
};

// A JSON text written already, for an answer too large to hold as a tree of values first. Shared,
// so that a text kept between answers is not copied for each.
struct Encoded {
  std::shared_ptr<const std::string> text;

  friend bool operator==(const Encoded& a, const Encoded& b) {
    return a.text == b.text || (a.text && b.text && *a.text == *b.text);
  }
};

// Runs an encoder function and returns its text; on an encoding error nothing is kept.
template <class Fn>
std::string encode_text(Fn&& encode, Layout layout = Layout::Compact) {
  std::string out;
  TextWriter writer(out, layout);
  encode(static_cast<Encoder&>(writer));
  return out;
}

// Appends the compact text of an encoder function to a buffer; on an encoding error the buffer
// is restored to what it held before and the error propagates.
template <class Fn>
void append_encoded(std::string& buffer, Fn&& encode) {
  const std::size_t mark = buffer.size();
  try {
    TextWriter writer(buffer);
    encode(static_cast<Encoder&>(writer));
  } catch (...) {
    buffer.resize(mark);
    throw;
  }
}

template <class Fn>
Value encode_value(Fn&& encode) {
  ValueBuilder builder;
  encode(static_cast<Encoder&>(builder));
  return builder.take();
}

// Text of a value: keys in ascending order, as the value holds them.
std::string to_text(const Value& value, Layout layout = Layout::Compact);

}  // namespace quill::json
