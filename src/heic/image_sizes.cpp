/*
 * Finds the image sizes an HEIC file declares, without decoding it, by walking its nested boxes
 * and collecting the dimensions in the ispe boxes it reaches. The walk calls itself for the
 * containers it knows, with one box count and one result list shared across all depths. A
 * malformed box ends only its own level, so sizes already found are kept. A separate check judges
 * one size against the limits.
 */
#include "heic/image_sizes.h"

#include <cstring>
#include <string_view>

namespace heic {
namespace {

constexpr int kMaxBoxes = 4096;
constexpr int kMaxDepth = 8;
constexpr std::uint64_t kMaxSafeSize = (std::uint64_t{1} << 53) - 1;

std::uint64_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint64_t{b[at]} << 24) | (std::uint64_t{b[at + 1]} << 16) |
         (std::uint64_t{b[at + 2]} << 8) | std::uint64_t{b[at + 3]};
}

struct Walk {
  std::span<const std::uint8_t> bytes;
  int visited = 0;
  std::vector<ImageSize> sizes;

  // The boxes from `begin` to `end`; stops at the first box whose size does not fit.
  void level(std::size_t begin, std::size_t end, int depth) {
    std::size_t at = begin;
    while (at + 8 <= end && visited < kMaxBoxes) {
      ++visited;
      std::uint64_t size = be32(bytes, at);
      const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
      std::size_t header = 8;
      if (size == 1) {
        if (at + 16 > end) return;
        size = (be32(bytes, at + 8) << 32) | be32(bytes, at + 12);
        if (size > kMaxSafeSize) return;
        header = 16;
      } else if (size == 0) {
        // Size 0 means the box runs to the end of its enclosing range.
        size = end - at;
      }
      // Guarantees progress and containment: a size of 4 would put the next box inside this one's
      // header. Subtracting avoids overflow in at + size.
      if (size < header || size > end - at) return;
      const std::size_t content = at + header;
      const std::size_t box_end = at + static_cast<std::size_t>(size);
      if (depth < kMaxDepth) {
        if (type == "meta") {
          // meta has four bytes of version and flags before its child boxes; iprp and ipco have
          // none.
          if (content + 4 <= box_end) level(content + 4, box_end, depth + 1);
        } else if (type == "iprp" || type == "ipco") {
          level(content, box_end, depth + 1);
        }
      }
      if (type == "ispe" && box_end - content >= 12) {
        const ImageSize found{static_cast<std::int64_t>(be32(bytes, content + 4)),
                              static_cast<std::int64_t>(be32(bytes, content + 8))};
        if (found.width >= 1 && found.height >= 1) sizes.push_back(found);
      }
      at = box_end;
    }
  }
};

}  // namespace

std::vector<ImageSize> declared_image_sizes(std::span<const std::uint8_t> bytes) {
  Walk walk{bytes, 0, {}};
  walk.level(0, bytes.size(), 1);
  return std::move(walk.sizes);
}

bool within_image_limits(std::int64_t width, std::int64_t height) {
  // Both sides are bounded before multiplying, so the product cannot overflow. 12,000 by 4,000
  // passes the side test but fails on its 48 million pixels.
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

}  // namespace heic
