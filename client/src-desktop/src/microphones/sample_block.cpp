#include "microphones/sample_block.hpp"

#include <charconv>
#include <cmath>

namespace quill::mic {

std::string sample_block_json(std::uint32_t sample_rate, std::span<const float> samples) {
  std::string out;
  out.reserve(40 + samples.size() * 12);
  out += "{\"sample_rate\":";
  out += std::to_string(sample_rate);
  out += ",\"samples\":[";
  char buffer[32];
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) out.push_back(',');
    const float x = samples[i];
    if (!std::isfinite(x)) {
      out += "null";
      continue;
    }
    // to_chars of a float gives the shortest text that reads back as the same float.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    out.append(buffer, ec == std::errc{} ? end : buffer);
  }
  out += "]}";
  return out;
}

}  // namespace quill::mic
