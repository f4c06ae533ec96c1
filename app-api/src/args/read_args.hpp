#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "facade/api_error.hpp"
#include "json/decoder.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "json/value_decoder.hpp"

namespace quill::api {

namespace detail {
template <class Reader>
auto read_with(json::Decoder& d, const Reader& reader) {
  if constexpr (requires { reader.read(d); }) {
    return reader.read(d);  // a field table
  } else {
    return reader(d);  // a decode function
  }
}
}  // namespace detail

// A command's payload as its argument record, read by `reader` (a field table or a decode
// function), or the 400 error "invalid args: " followed by the reader's text. The payload is read
// where it lies. Any thread.
template <class Reader>
auto read_args(const json::Value& payload, const Reader& reader) -> std::variant<
    std::remove_cvref_t<decltype(detail::read_with(std::declval<json::Decoder&>(), reader))>,
    ApiError> {
  try {
    json::ValueDecoder decoder(payload);
    return detail::read_with(decoder, reader);
  } catch (const json::Error& error) {
    return invalid_args_error(error.message());
  }
}

}  // namespace quill::api
