/*
 * Lets reader functions written for the Decoder interface run on a Value in memory. The decoder
 * keeps pointers into the tree instead of a copy, so the tree must outlive it and stay unchanged
 * while it reads.
 */
#pragma once

#include <vector>

#include "json/decoder.hpp"

namespace quill::json {

// Reads a parsed JSON value. Errors carry no position.
class ValueDecoder final : public Decoder {
 public:
  explicit ValueDecoder(const Value& root);

  Kind peek() override;
  void read_null() override;
  bool read_bool() override;
  Number read_number() override;
  std::string read_string() override;
  void begin_array() override;
  bool next_element() override;
  void end_array() override;
  void begin_object() override;
  bool next_key(std::string& key) override;
  void end_object() override;
  void skip_value() override;
  Value capture_value() override;
  std::size_t read_unit_variant(std::span<const std::string_view> names) override;
  Error error(std::string message) const override;
  Error invalid_type(std::string_view expected) override;
  Error duplicate_field(std::string_view key) const override;
  Error locate(const Error& error) const override;

 private:
  struct Frame {
    const Value* container;
    // Index of the next child to hand out; equals the container's size once all are read.
    std::size_t next;
  };
  const Value* current_;
  std::vector<Frame> stack_;
};

// Needs no closing check like the one in decode_text, as no text can trail a value.
template <class Fn>
auto decode_value(const Value& value, Fn&& read) {
  ValueDecoder decoder(value);
  return read(static_cast<Decoder&>(decoder));
}

}  // namespace quill::json
