#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quill::core {

// The moods of the stock videos, each with a cache folder of its own.
enum class StockVideoFlavor : std::uint8_t { Nature, Underwater, Space, City, Countryside };

inline constexpr std::array<std::string_view, 5> kStockVideoFlavorNames = {
    "nature", "underwater", "space", "city", "countryside"};
inline constexpr std::array<StockVideoFlavor, 5> kStockVideoFlavors = {
    StockVideoFlavor::Nature, StockVideoFlavor::Underwater, StockVideoFlavor::Space,
    StockVideoFlavor::City, StockVideoFlavor::Countryside};

inline constexpr std::size_t kStockVideoCacheLimit = 6;

// Only the five names, compared byte for byte: nothing else ever names a folder.
constexpr std::optional<StockVideoFlavor> stock_video_flavor_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStockVideoFlavorNames.size(); ++i) {
    if (kStockVideoFlavorNames[i] == name) return kStockVideoFlavors[i];
  }
  return std::nullopt;
}

constexpr std::string_view stock_video_flavor_name(StockVideoFlavor flavor) {
  return kStockVideoFlavorNames[static_cast<std::size_t>(flavor)];
}

}  // namespace quill::core
