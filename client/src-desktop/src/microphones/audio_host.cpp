/*
 * Finds a sample format's name by its enum value, so kNames must follow SampleFormat's order: F32
 * is 10.
 */
#include "microphones/audio_host.hpp"

#include <array>

namespace quill::mic {

std::string_view sample_format_name(SampleFormat format) {
  static constexpr std::array<std::string_view, 15> kNames{
      "I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
      "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  return kNames.at(static_cast<std::size_t>(format));
}

}  // namespace quill::mic
