#pragma once

#include <string>

#include "json/decoder.hpp"
#include "json/record.hpp"

namespace quill::core {

// A file hash in a record read from outside: 32 lower-case hex digits, checked before it can
// become part of a path. Anything else fails with "invalid value: string \"…\", expected a file
// hash of 32 lower-case hex digits".
std::string read_file_hash(json::Decoder& d);

// The codec of a field that holds a file hash, for field tables.
inline constexpr auto kFileHashCodec = json::codec::reader(&read_file_hash);

}  // namespace quill::core
