#pragma once

#include <string>
#include <string_view>

namespace quill::core {

// The text of a song or lyrics file, as UTF-8. Never fails. In order:
// - a UTF-8 byte-order mark is dropped; a UTF-16 one (either byte order) makes the rest UTF-16;
// - bytes that are valid UTF-8 are the text;
// - otherwise an encoding that an UltraStar header declares ("#ENCODING:CP1250") decodes them,
//   when the system knows it;
// - otherwise every byte is one character of windows-1252 as web browsers decode it (the five
//   bytes that code page leaves undefined stand for the code point of the same value).
// Sequences that a UTF-16 or declared decoding cannot read become U+FFFD. Any thread.
std::string decode_song_text(std::string_view bytes);

}  // namespace quill::core
