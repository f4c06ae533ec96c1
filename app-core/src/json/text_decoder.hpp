#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/decoder.hpp"

namespace quill::json {

// Reads JSON text held in memory. Whitespace is space, tab, line feed and carriage return
// only; arrays and objects that are decoded nest at most 127 levels.
class TextDecoder final : public Decoder {
 public:
  static constexpr int kNestingLimit = 128;

  explicit TextDecoder(std::string_view text);

  // After the top-level value only whitespace may follow ("trailing characters").
  void finish();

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
  bool at_end() const { return pos_ >= text_.size(); }
  int skip_whitespace();  // the next byte, or -1 at the end
  Error error_at(std::string message, std::size_t index) const;
  Error peek_error(std::string message) const;  // at the byte about to be read
  Error syntax_error_at_value();                // "expected value" / "EOF while parsing a value"

  void enter();  // one nesting level deeper, or "recursion limit exceeded"
  void parse_ident(std::string_view rest);
  Number parse_number();
  void parse_string_into(std::string& out);
  void parse_escape(std::string& out);
  std::uint16_t decode_hex_escape();
  bool has_next_element(bool& first);
  bool has_next_member(bool& first);
  void parse_colon();
  void close_array();
  void close_object();
  Value capture();

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kNestingLimit;
  std::size_t key_end_ = 0;
  std::string first_flags_;  // one byte per open container: 1 until its first item is read
  std::string scratch_;
  // The items of the containers being captured, innermost last: each container is made once at
  // its final size, and an object's members are put in key order once, not one insert at a time.
  std::vector<Value> open_elements_;
  std::vector<Object::Member> open_members_;
};

// Parses one JSON text into a Value; repeated keys keep the last value.
Value parse(std::string_view text);

// Decodes one JSON text with a reader function and requires the text to end after it.
template <class Fn>
auto decode_text(std::string_view text, Fn&& read) {
  TextDecoder decoder(text);
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&, Decoder&>>) {
    read(static_cast<Decoder&>(decoder));
    decoder.finish();
  } else {
    auto result = read(static_cast<Decoder&>(decoder));
    decoder.finish();
    return result;
  }
}

}  // namespace quill::json
