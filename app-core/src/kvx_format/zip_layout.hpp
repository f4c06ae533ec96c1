#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::core::kvx {

// Sizes and ids of the zip format (APPNOTE 4.3) that both the reader and the writer use.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

}  // namespace quill::core::kvx
