#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quill::mic {

// Samples per message on a capture's channel.
inline constexpr std::size_t kBlockSamples = 512;

// The message {"sample_rate":R,"samples":[...]} of one block: compact, keys in that order, each
// sample in the shortest text that reads back as the same 32-bit float, non-finite ones as null.
std::string sample_block_json(std::uint32_t sample_rate, std::span<const float> samples);

}  // namespace quill::mic
