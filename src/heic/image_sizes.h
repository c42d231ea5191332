/*
 * The image sizes a HEIC file declares, read from its boxes without decoding anything: every
 * "ispe" property under meta / iprp / ipco. The walk is bounded (4,096 boxes, 8 levels), so a
 * crafted file cannot make it run long.
 */
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace heic {

inline constexpr int kMaxImageSide = 12'000;
inline constexpr std::int64_t kMaxImagePixels = 40'000'000;

struct ImageSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Every "ispe" size with both sides at least 1, in file order.
std::vector<ImageSize> declared_image_sizes(std::span<const std::uint8_t> bytes);

// At least 1 and at most 12,000 pixels a side, and at most 40 megapixels.
bool within_image_limits(std::int64_t width, std::int64_t height);

}  // namespace heic
