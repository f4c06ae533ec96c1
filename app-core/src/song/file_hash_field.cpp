/*
 * Reads a JSON string and returns it only if is_file_hash accepts it; otherwise the decoder's
 * error quotes the rejected text.
 */
#include "song/file_hash_field.hpp"

#include "blake3/blake3.hpp"
#include "json/fields.hpp"
#include "json/format.hpp"

namespace quill::core {

std::string read_file_hash(json::Decoder& d) {
  std::string hash = json::read_text(d);
  if (!is_file_hash(hash)) {
    throw d.error(json::invalid_value_message(json::describe_string(hash),
                                              "a file hash of 32 lower-case hex digits"));
  }
  return hash;
}

}  // namespace quill::core
